// The process heap, on the C allocator.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"
#include "platform/kernel/faults.h"

namespace {
// A fixed value outside every handle table and never a canonical address.
const HANDLE kProcessHeap = reinterpret_cast<HANDLE>(uintptr_t{0x0048'0000'0000'0001});

// From this size on, the C allocator maps a block on its own (main sets its threshold there).
constexpr size_t kLargeBlock = 64 << 10;
// Blocks below this stay in the C allocator's heap once large blocks are asked for: the
// one-second buffers of every format up to 96 kHz, 16-bit stereo (384,000 bytes), and what
// a recording is converted through. Larger ones (a tone's tables, a long tone) are still
// mapped on their own and given back when freed, so that they are not kept resident in
// the heap beside the buffers.
constexpr int kHeapBlockLimit = 512 << 10;

// Sound buffers of a second are allocated, filled and freed again and again. A block
// mapped on its own is faulted in page by page every time it is filled and thrown away
// when it is freed, and a fault costs more than writing the page; and the C allocator
// trims the heap's top when such a block is freed there. From the first large block on,
// blocks under kHeapBlockLimit stay in the heap and its top is kept, so that their pages
// are faulted in once. Start-up's own large allocations (a profile's tables) come before
// and keep the defaults, which give their pages back.
void keep_large_blocks_in_heap() {
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
        mallopt(M_TRIM_THRESHOLD, 2 * kHeapBlockLimit);
        return true;
    }();
    (void)kept;
}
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
    if (size >= kLargeBlock) keep_large_blocks_in_heap();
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
