// Loading libasound on demand: dlopen once, then dlsym every function of the table.
#include "platform/drivers/alsa/libasound.h"

#include <dlfcn.h>

#include <mutex>

namespace mmdrv::alsa {

namespace libasound {
#define MM_LIBASOUND_DEFINE(name) decltype(name##_fn) name##_fn = nullptr;
MM_LIBASOUND_FUNCTIONS(MM_LIBASOUND_DEFINE)
#undef MM_LIBASOUND_DEFINE
}  // namespace libasound

namespace {

// The soname, not the development symlink "libasound.so", which a machine that only runs
// programs does not have.
const char* library_name = "libasound.so.2";

std::once_flag loaded_once;
bool loaded = false;
std::string load_error;

void quiet(const char*, int, const char*, int, const char*, ...) {}

void load() {
    dlerror();
    // Kept for the life of the process: plugins and their threads live in it.
    void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        load_error = std::string("libasound is missing (") + (reason ? reason : library_name) + ")";
        return;
    }
#define MM_LIBASOUND_RESOLVE(name)                                                        \
    libasound::name##_fn =                                                                \
        reinterpret_cast<decltype(libasound::name##_fn)>(dlsym(library, #name));          \
    if (!libasound::name##_fn) {                                                          \
        load_error = std::string(library_name) + " has no " #name " (alsa-lib too old?)"; \
        return;                                                                           \
    }
    MM_LIBASOUND_FUNCTIONS(MM_LIBASOUND_RESOLVE)
#undef MM_LIBASOUND_RESOLVE
    // alsa-lib and its plugins print their errors on standard error, where mmtest's output
    // would get lines it did not write: the driver answers result codes instead.
    snd_lib_error_set_handler(quiet);
    loaded = true;
}

}  // namespace

bool load_libasound(std::string* reason) {
    std::call_once(loaded_once, load);
    if (!loaded && reason) *reason = load_error;
    return loaded;
}

void set_libasound_name_for_tests(const char* name) {
    library_name = name;
}

}  // namespace mmdrv::alsa
