// Counting the uses of the faulty calls and failing the ones a profile names.
#include "platform/kernel/faults.h"

#include <atomic>
#include <mutex>

namespace kernel {
namespace {

constexpr size_t kCalls = 4;

struct Faults {
    std::atomic<bool> armed{false};
    std::mutex mutex;  // guards faults and uses
    std::vector<PlatformFault> faults;
    uint32_t uses[kCalls] = {};
};

Faults& faults() {
    static auto* f = new Faults;  // outlives every static user
    return *f;
}

}  // namespace

void set_platform_faults(std::vector<PlatformFault> list) {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.faults = std::move(list);
    for (uint32_t& uses : f.uses) uses = 0;
    f.armed.store(!f.faults.empty());
}

bool platform_fault_due(FaultyCall call, DWORD* error) {
    Faults& f = faults();
    if (!f.armed.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(f.mutex);
    const uint32_t use = ++f.uses[static_cast<size_t>(call)];
    for (const PlatformFault& fault : f.faults)
        if (fault.call == call && fault.use == use) {
            *error = fault.error;
            return true;
        }
    return false;
}

}  // namespace kernel
