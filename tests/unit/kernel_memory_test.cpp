// Pages, the process heap and system information.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel.h"

#if defined(__SANITIZE_ADDRESS__)
// The heap test asks for an impossible block and expects null, not a sanitizer report.
extern "C" const char* __asan_default_options() {
    // AddressSanitizer normally aborts on a request above its size limit. With this option its
    // allocator returns null, so the oversized HeapAlloc can come back and have its error code
    // checked.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Block sizes and offsets in these tests are multiples of this value, not of a fixed 4096, so they
// hold on systems with larger pages too.
DWORD page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

TEST(KernelSystemInfo, ReportsTheRealPageSizeAndProcessors) {
    SYSTEM_INFO info;
    // The garbage fill shows up a page size that was never written: it would read 0xABABABAB and
    // not match sysconf.
    std::memset(&info, 0xAB, sizeof info);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_NE(info.dwActiveProcessorMask, 0u);
    EXPECT_GE(info.dwAllocationGranularity, info.dwPageSize);
    EXPECT_LT(info.lpMinimumApplicationAddress, info.lpMaximumApplicationAddress);
}

// The guarded-record layout: two read-write pages, the second made inaccessible.
TEST(KernelVirtualMemory, ProtectReportsThePreviousProtection) {
    const DWORD page = page_size();
    auto* block = static_cast<BYTE*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
    block[0] = 1;
    block[2 * page - 1] = 2;  // committed pages are writable to the end

    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(block + page, page, PAGE_NOACCESS, &old));
    EXPECT_EQ(old, PAGE_READWRITE);
    // Protection works on whole pages, so a length of 1 must change the full second page. `old`
    // now has to name the state set by the call before it.
    ASSERT_TRUE(VirtualProtect(block + page, 1, PAGE_READONLY, &old));
    EXPECT_EQ(old, PAGE_NOACCESS);
    // With 4096-byte pages this reads byte 8191, the far end of the second page. It would fault if
    // the one-byte request had not been widened to the page.
    EXPECT_EQ(block[2 * page - 1], 2);  // the contents survive protection changes
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

TEST(KernelVirtualMemory, BadArgumentsFailWithTheirErrors) {
    const DWORD page = page_size();
    auto* block =
        static_cast<BYTE*>(VirtualAlloc(nullptr, page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    DWORD old = 0;
    int local = 0;
    struct Case {
        const char* what;
        // Each lambda returns true when its call succeeded, so every row must yield false. The
        // lambdas capture nothing, which lets them convert to plain function pointers; the block
        // and locals arrive as parameters instead.
        bool (*call)(BYTE* block, DWORD page, DWORD* old, int* local);
        DWORD error;
    };
    const Case cases[] = {
        {"alloc of 0 bytes",
         [](BYTE*, DWORD, DWORD*, int*) {
             return VirtualAlloc(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) != nullptr;
         },
         ERROR_INVALID_PARAMETER},
        {"alloc with unknown protection",
         [](BYTE*, DWORD page, DWORD*, int*) {
             return VirtualAlloc(nullptr, page, MEM_COMMIT | MEM_RESERVE, 0x40) != nullptr;
         },
         ERROR_INVALID_PARAMETER},
        {"alloc with no type",
         [](BYTE*, DWORD page, DWORD*, int*) {
             return VirtualAlloc(nullptr, page, 0, PAGE_READWRITE) != nullptr;
         },
         ERROR_INVALID_PARAMETER},
        {"protect past the block",
         [](BYTE* b, DWORD page, DWORD* old, int*) {
             // The block is one page long, so the second page of this range lies outside it and
             // the whole request must be refused.
             return VirtualProtect(b, 2 * page, PAGE_NOACCESS, old) != FALSE;
         },
         ERROR_INVALID_ADDRESS},
        {"protect of foreign memory",
         [](BYTE*, DWORD, DWORD* old, int* local) {
             // `local` points at a stack variable, which never came from VirtualAlloc.
             return VirtualProtect(local, 1, PAGE_NOACCESS, old) != FALSE;
         },
         ERROR_INVALID_ADDRESS},
        {"protect without old protection",
         [](BYTE* b, DWORD page, DWORD*, int*) {
             return VirtualProtect(b, page, PAGE_READONLY, nullptr) != FALSE;
         },
         ERROR_INVALID_PARAMETER},
        {"release with a size",
         [](BYTE* b, DWORD page, DWORD*, int*) {
             // MEM_RELEASE gives back a whole reservation and takes size 0; even the block's exact
             // size is an error.
             return VirtualFree(b, page, MEM_RELEASE) != FALSE;
         },
         ERROR_INVALID_PARAMETER},
        {"release inside the block",
         [](BYTE* b, DWORD, DWORD*, int*) { return VirtualFree(b + 1, 0, MEM_RELEASE) != FALSE; },
         ERROR_INVALID_ADDRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring rows often expect the same code, so without this reset a stale error from
        // the row before could pass for a fresh one.
        SetLastError(0);
        EXPECT_FALSE(c.call(block, page, &old, &local));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // This write would fault if a refused call had released the page or taken away its write
    // access.
    block[page - 1] = 7;  // still whole after the failed calls
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    SetLastError(0);
    // The first release ended the block, so the same address no longer names one.
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(KernelVirtualMemory, ReservedPagesCommitLaterAndDecommitToZero) {
    const DWORD page = page_size();
    // Reserving only claims the address range; neither page can be used until it is committed.
    auto* block = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(block, nullptr);
    DWORD old = 0;
    EXPECT_FALSE(VirtualProtect(block, page, PAGE_READWRITE, &old));  // not committed yet
    // Only the second page is committed. The address is already page-aligned, so the call returns
    // it unchanged.
    ASSERT_EQ(VirtualAlloc(block + page, page, MEM_COMMIT, PAGE_READWRITE), block + page);
    block[page] = 9;
    ASSERT_TRUE(VirtualFree(block + page, page, MEM_DECOMMIT));
    // Decommitting dropped the contents but kept the reservation, so the same address can be
    // committed again. The 9 written before must now read as 0.
    ASSERT_EQ(VirtualAlloc(block + page, page, MEM_COMMIT, PAGE_READWRITE), block + page);
    EXPECT_EQ(block[page], 0);
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

using KernelVirtualMemoryDeathTest = ::testing::Test;

TEST_F(KernelVirtualMemoryDeathTest, NoAccessPageFaultsOnRead) {
    // In this style the child process runs the test again from its start, so it sets up its own
    // block before reaching the fatal read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DWORD page = page_size();
    auto* block = static_cast<BYTE*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(block + page, page, PAGE_NOACCESS, &old));
    // `volatile` keeps the compiler from dropping the reads. With 4096-byte pages this is byte
    // 4095, and last_readable[1] is byte 4096, the first one that faults.
    volatile BYTE* last_readable = block + page - 1;
    EXPECT_EQ(*last_readable, 0);
    EXPECT_DEATH(
        {
            volatile BYTE value = last_readable[1];
            (void)value;
        },
        "");
    // Only the child died, so the parent still owns its block and has to release it.
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

TEST(KernelHeap, ZeroFillsOnRequestAndFreesNull) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(GetProcessHeap(), heap);
    auto* zeroed = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4096));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0) << "byte " << i;
    EXPECT_TRUE(HeapFree(heap, 0, zeroed));
    // A zero-byte request still yields a real block, distinct from failure, and it must be freed
    // like any other.
    void* empty = HeapAlloc(heap, 0, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, empty));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// Large blocks come back to the heap and are handed out again: a zeroed block of a size
// that was filled and freed before is zero all the same, whatever the size.
TEST(KernelHeap, ReusedLargeBlocksAreZeroedAgain) {
    HANDLE heap = GetProcessHeap();
    for (SIZE_T bytes : {SIZE_T{96000}, SIZE_T{192000}, SIZE_T{384000}, SIZE_T{1536000}}) {
        for (int round = 0; round < 3; ++round) {
            auto* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes));
            ASSERT_NE(block, nullptr);
            for (SIZE_T i = 0; i < bytes; ++i)
                ASSERT_EQ(block[i], 0) << bytes << " bytes, round " << round << ", byte " << i;
            // Dirtying the block before the free makes the later rounds count: a recycled block
            // handed out without clearing would show 0xA5.
            std::memset(block, 0xA5, bytes);
            EXPECT_TRUE(HeapFree(heap, 0, block));
        }
    }
}

}  // namespace
