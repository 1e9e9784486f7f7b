// Platform faults: a call of the kernel stand-in that fails on its Nth use, as a system
// short of memory or handles would, so that a caller's handling of the failure can be seen.
// The device selection installs them from a profile; none are set otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace kernel {

// The calls that can be made to fail.
enum class FaultyCall { create_event, virtual_alloc, virtual_protect, heap_alloc };

struct PlatformFault {
    FaultyCall call = FaultyCall::heap_alloc;
    uint32_t use = 1;  // the use that fails, counting from 1 since the faults were set
    DWORD error = 0;   // the last error the failed call sets
};

// Replaces the faults and starts every count again from 0.
void set_platform_faults(std::vector<PlatformFault> faults);

// Called first by each faulty call: counts this use and tells whether it is to fail, with
// the error to set. Costs one atomic load while no fault is set.
bool platform_fault_due(FaultyCall call, DWORD* error);

}  // namespace kernel
