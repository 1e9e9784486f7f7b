// Reserved and committed pages on mmap, mprotect and munmap.
//
// A table of regions records each page's state (reserved, or committed with a
// protection), which mprotect cannot tell back: VirtualProtect returns the old
// protection from it, and commit, protect and release check their ranges against it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/faults.h"

namespace {

// No accepted protection is 0, so a page committed with PAGE_NOACCESS stays distinct from a
// reserved one although both are PROT_NONE to the kernel.
constexpr DWORD kReserved = 0;  // page state: reserved, not committed

// size is in bytes and a whole number of pages; pages has one entry for each of them, in address
// order.
struct Region {
    size_t size;
    std::vector<DWORD> pages;  // kReserved or the page's protection
};

// Keyed by base address and ordered, which find_region relies on. The mutex is held across a
// change to existing pages and the matching table update, so the two cannot drift apart between
// threads.
struct Regions {
    std::mutex mutex;
    std::map<uintptr_t, Region> by_base;
};

// Never destroyed, so calls made while static objects are torn down still find the table.
Regions& regions() {
    static auto* r = new Regions;
    return *r;
}

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Only these three protections are supported. Any other value, including execute rights or added
// modifier bits, returns false and leaves *prot unset, so callers must check the result first.
bool posix_protection(DWORD protect, int* prot) {
    switch (protect) {
        case PAGE_NOACCESS:
            *prot = PROT_NONE;
            return true;
        case PAGE_READONLY:
            *prot = PROT_READ;
            return true;
        case PAGE_READWRITE:
            *prot = PROT_READ | PROT_WRITE;
            return true;
        default:
            return false;
    }
}

// The region holding [start, start + size), or null. Called with the lock held.
std::pair<const uintptr_t, Region>* find_region(Regions& r, uintptr_t start, size_t size) {
    // upper_bound finds the first region that begins after start, so the one before it is the only
    // candidate. With bases 0x10000 and 0x20000, a start of 0x12000 steps back to 0x10000. If
    // begin() comes back, no region starts at or below start.
    auto it = r.by_base.upper_bound(start);
    if (it == r.by_base.begin()) return nullptr;
    --it;
    // The range must end inside the same region: one that runs on into a neighbouring region is
    // refused, even if the two touch.
    if (start + size > it->first + it->second.size) return nullptr;
    return &*it;
}

// The pages touched by [address, address + size), as the platform rounds them.
void page_span(uintptr_t address, size_t size, uintptr_t* start, size_t* length) {
    size_t page = page_size();
    *start = address & ~(page - 1);
    // Rounds the end up as the start is rounded down. With 4096-byte pages, 2 bytes at 0x1FFF
    // touch two pages: start 0x1000, end 0x3000, length 0x2000.
    uintptr_t end = (address + size + page - 1) & ~(page - 1);
    *length = end - *start;
}

LPVOID fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// Expects an address and length already rounded to pages; a null address lets the kernel choose
// the place. prot and protect matter only when commit is true.
LPVOID reserve(LPVOID address, size_t length, bool commit, DWORD protect, int prot) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // Without this flag the address would be a mere hint, and plain MAP_FIXED would replace
    // whatever is mapped there.
    if (address) flags |= MAP_FIXED_NOREPLACE;
    void* block = mmap(address, length, commit ? prot : PROT_NONE, flags, -1, 0);
    if (block == MAP_FAILED) return fail(address ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
    if (address && block != address) {  // a kernel that ignores MAP_FIXED_NOREPLACE
        munmap(block, length);
        return fail(ERROR_INVALID_ADDRESS);
    }
    Regions& r = regions();
    std::lock_guard lock(r.mutex);
    r.by_base[reinterpret_cast<uintptr_t>(block)] =
        Region{length, std::vector<DWORD>(length / page_size(), commit ? protect : kReserved)};
    return block;
}

// Pages already committed are accepted too: they keep their contents and take the new protection.
// The table is changed only once mprotect has succeeded.
LPVOID commit_reserved(uintptr_t start, size_t length, DWORD protect, int prot) {
    Regions& r = regions();
    std::lock_guard lock(r.mutex);
    auto* region = find_region(r, start, length);
    if (!region) return fail(ERROR_INVALID_ADDRESS);
    if (mprotect(reinterpret_cast<void*>(start), length, prot) != 0)
        return fail(ERROR_INVALID_ADDRESS);
    // Index of the first page within its region: base 0x10000 and start 0x12000 give 2 with
    // 4096-byte pages.
    size_t first = (start - region->first) / page_size();
    for (size_t i = 0; i < length / page_size(); ++i) region->second.pages[first + i] = protect;
    return reinterpret_cast<LPVOID>(start);
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect) {
    DWORD fault = 0;
    // Comes before the argument checks, so a call with bad arguments also counts as a use.
    if (kernel::platform_fault_due(kernel::FaultyCall::virtual_alloc, &fault)) return fail(fault);
    int prot;
    if (size == 0 || !posix_protection(protect, &prot)) return fail(ERROR_INVALID_PARAMETER);
    const bool do_reserve = allocation_type & MEM_RESERVE;
    const bool do_commit = allocation_type & MEM_COMMIT;
    // At least one of the two flags is needed, and any other flag is refused.
    if ((!do_reserve && !do_commit) || (allocation_type & ~(MEM_RESERVE | MEM_COMMIT)))
        return fail(ERROR_INVALID_PARAMETER);
    uintptr_t start;
    size_t length;
    // A null address stays 0 and only the size is rounded: 5000 bytes become 8192 with 4096-byte
    // pages.
    page_span(reinterpret_cast<uintptr_t>(address), size, &start, &length);
    if (do_reserve)
        return reserve(reinterpret_cast<LPVOID>(start), length, do_commit, protect, prot);
    // Committing alone works on an existing reservation, which a null address cannot name.
    if (!address) return fail(ERROR_INVALID_ADDRESS);
    return commit_reserved(start, length, protect, prot);
}

BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect, DWORD* old_protect) {
    DWORD fault = 0;
    if (kernel::platform_fault_due(kernel::FaultyCall::virtual_protect, &fault)) {
        SetLastError(fault);
        return FALSE;
    }
    int prot;
    if (size == 0 || !old_protect || !posix_protection(new_protect, &prot)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uintptr_t start;
    size_t length;
    page_span(reinterpret_cast<uintptr_t>(address), size, &start, &length);
    Regions& r = regions();
    std::lock_guard lock(r.mutex);
    auto* region = find_region(r, start, length);
    // The 0 for a missing region is never used as an index, because committed is then false and
    // the loop and update are skipped.
    size_t first = region ? (start - region->first) / page_size() : 0;
    size_t count = length / page_size();
    bool committed = region != nullptr;
    // Every page is checked before mprotect runs, so a range with a single reserved page is
    // refused with no page changed.
    for (size_t i = 0; committed && i < count; ++i)
        committed = region->second.pages[first + i] != kReserved;
    if (!committed || mprotect(reinterpret_cast<void*>(start), length, prot) != 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    *old_protect = region->second.pages[first];
    // The old protection handed back is the first page's alone, so it has to be read before this
    // loop overwrites it.
    for (size_t i = 0; i < count; ++i) region->second.pages[first + i] = new_protect;
    return TRUE;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
    Regions& r = regions();
    std::lock_guard lock(r.mutex);
    const uintptr_t base = reinterpret_cast<uintptr_t>(address);
    // free_type must equal one of the two values exactly; both flags combined are refused below.
    if (free_type == MEM_RELEASE) {
        // Releasing takes the whole block, named by its base, with size 0.
        auto it = r.by_base.find(base);
        if (size != 0 || it == r.by_base.end()) {
            SetLastError(size != 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // Unmapping and erasing happen under one lock. If another thread's reserve gets the same
        // address at once, it can add its entry only after the old one is gone.
        munmap(address, it->second.size);
        r.by_base.erase(it);
        return TRUE;
    }
    if (free_type != MEM_DECOMMIT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uintptr_t start;
    size_t length;
    // An unknown base leaves length 0, which skips the lookup and ends in ERROR_INVALID_ADDRESS.
    if (size == 0) {  // the whole block, named by its base
        auto it = r.by_base.find(base);
        start = base;
        length = it == r.by_base.end() ? 0 : it->second.size;
    } else {
        // Rounds outwards, so a page touched by even one byte of the range loses all its contents.
        page_span(base, size, &start, &length);
    }
    auto* region = length ? find_region(r, start, length) : nullptr;
    if (!region) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // Fresh inaccessible pages in place drop the contents, as decommitting does.
    void* fresh = mmap(reinterpret_cast<void*>(start), length, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (fresh == MAP_FAILED) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // The pages stay part of the region, so a later MEM_COMMIT can bring them back, filled with
    // zeros.
    size_t first = (start - region->first) / page_size();
    for (size_t i = 0; i < length / page_size(); ++i) region->second.pages[first + i] = kReserved;
    return TRUE;
}
