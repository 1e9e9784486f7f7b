// Per-thread state and atomics: last error, TLS slots, interlocked counts.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

// Checks that the last error and TLS values belong to one thread, and that interlocked counts lose
// nothing when shared. Worker threads record results in plain variables, and the main thread joins
// them before reading, so no lock is needed. The TLS tests also follow a slot through free and
// reuse.
TEST(KernelLastError, BelongsToTheThread) {
    SetLastError(1234);
    DWORD other = 0;
    std::thread([&] {
        other = GetLastError();
        SetLastError(5);
    }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(KernelTls, ValuesArePerThreadAndFreshSlotsReadNull) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 0;
    ASSERT_TRUE(TlsSetValue(slot, &mine));

    constexpr int kThreads = 4;
    // Only the addresses matter, as a distinct value for each thread; the ints are never read.
    int theirs[kThreads];
    bool ok[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            bool starts_null = TlsGetValue(slot) == nullptr;
            TlsSetValue(slot, &theirs[i]);
            // Gives the other threads a chance to store into the same slot before this one reads
            // back.
            std::this_thread::yield();
            ok[i] = starts_null && TlsGetValue(slot) == &theirs[i];
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << "thread " << i;

    // A successful read clears the last error, so a stored null is told from a failure.
    SetLastError(99);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // After free and a new allocation of the same slot, the old value is gone.
    ASSERT_TRUE(TlsFree(slot));
    SetLastError(0);
    // Null here comes with an error, unlike the null of an empty but valid slot.
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD again = TlsAlloc();
    ASSERT_NE(again, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(again, slot);  // the lowest free slot is handed out again
    // Null although &mine was still stored when the slot was freed.
    EXPECT_EQ(TlsGetValue(again), nullptr);
    EXPECT_TRUE(TlsFree(again));
}

TEST(KernelTls, RunsOutOfSlotsAndRefusesBadIndices) {
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
    // Must be read straight after the failed TlsAlloc that ended the loop.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_GE(taken.size(), 64u);
    for (DWORD slot : taken) ASSERT_TRUE(TlsFree(slot));

    // A slot valid until just now, the failure marker itself, and an index beyond the range.
    for (DWORD bad : {taken.front(), TLS_OUT_OF_INDEXES, DWORD{100000}}) {
        SCOPED_TRACE(bad);
        SetLastError(0);
        EXPECT_FALSE(TlsSetValue(bad, &bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        SetLastError(0);
        EXPECT_FALSE(TlsFree(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(KernelInterlocked, ManyThreadsCountExactly) {
    constexpr int kThreads = 8;
    constexpr int kEach = 20000;
    LONG volatile up = 0;
    LONG volatile down = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < kEach; ++k) {
                InterlockedIncrement(&up);
                InterlockedDecrement(&down);
            }
        });
    }
    for (auto& t : threads) t.join();
    // 8 * 20000 = 160000; a single lost update would leave the count short.
    EXPECT_EQ(up, kThreads * kEach);
    EXPECT_EQ(down, -kThreads * kEach);
    LONG volatile value = 41;
    // Both calls return the new value, not the one before.
    EXPECT_EQ(InterlockedIncrement(&value), 42);
    EXPECT_EQ(InterlockedDecrement(&value), 41);
}

}  // namespace
