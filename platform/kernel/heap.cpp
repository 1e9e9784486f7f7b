// The process heap, on the C allocator.
#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"
#include "platform/kernel/faults.h"

namespace {
// A fixed value outside every handle table and never a canonical address.
const HANDLE kProcessHeap = reinterpret_cast<HANDLE>(uintptr_t{0x0048'0000'0000'0001});
}  // namespace

HANDLE GetProcessHeap(void) {
    return kProcessHeap;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (heap != kProcessHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DWORD fault = 0;
    if (kernel::platform_fault_due(kernel::FaultyCall::heap_alloc, &fault)) {
        SetLastError(fault);
        return nullptr;
    }
    // A zero-byte block is still a distinct block that HeapFree takes.
    size_t size = bytes ? bytes : 1;
    void* memory = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
    if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
    if (heap != kProcessHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::free(memory);
    return TRUE;
}
