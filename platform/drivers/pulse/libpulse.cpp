// Loading libpulse on demand: dlopen once, then dlsym every function of the table.
#include "platform/drivers/pulse/libpulse.h"

#include <dlfcn.h>

#include <mutex>

namespace mmdrv::pulse {

namespace libpulse {
#define MM_LIBPULSE_DEFINE(name) decltype(name##_fn) name##_fn = nullptr;
MM_LIBPULSE_FUNCTIONS(MM_LIBPULSE_DEFINE)
#undef MM_LIBPULSE_DEFINE
}  // namespace libpulse

namespace {

// The soname, not the development symlink "libpulse.so", which a machine that only runs
// programs does not have.
const char* library_name = "libpulse.so.0";

std::once_flag loaded_once;
bool loaded = false;
std::string load_error;

void load() {
    dlerror();
    // Kept for the life of the process: the server's threads and callbacks live in it.
    void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        load_error = std::string("libpulse is missing (") + (reason ? reason : library_name) + ")";
        return;
    }
#define MM_LIBPULSE_RESOLVE(name)                                                                 \
    libpulse::name##_fn = reinterpret_cast<decltype(libpulse::name##_fn)>(dlsym(library, #name)); \
    if (!libpulse::name##_fn) {                                                                   \
        load_error = std::string(library_name) + " has no " #name " (libpulse too old?)";         \
        return;                                                                                   \
    }
    MM_LIBPULSE_FUNCTIONS(MM_LIBPULSE_RESOLVE)
#undef MM_LIBPULSE_RESOLVE
    loaded = true;
}

}  // namespace

bool load_libpulse(std::string* reason) {
    std::call_once(loaded_once, load);
    if (!loaded && reason) *reason = load_error;
    return loaded;
}

void set_libpulse_name_for_tests(const char* name) {
    library_name = name;
}

}  // namespace mmdrv::pulse
