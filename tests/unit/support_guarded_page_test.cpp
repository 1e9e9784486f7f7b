/*
 * Tests a pair of memory pages, the first readable and the second not, with a PCM record placed
 * against the boundary so that reading past it faults. Callables are run under a SIGSEGV trap that
 * reports the fault address instead of crashing. The tests cover where the record lies, what is
 * trapped, when the active guard applies, and that the earlier signal handler returns. Faults
 * outside the guarded pages must still end the process or reach the earlier handler, which is
 * checked in child processes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel.h"
#include "support/guarded_page.h"

namespace {

DWORD page_size() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// The volatile access keeps the compiler from dropping a load whose result the callers ignore.
BYTE read_byte(const void* address) {
    return *static_cast<const volatile BYTE*>(address);
}

// Gives each test its own pair of pages. When an assertion in SetUp fails, googletest skips the
// test body but still runs TearDown, so the release also has to cope with a failed allocation.
class GuardedPage : public ::testing::Test {
  protected:
    void SetUp() override {
        pages = support::guarded_pages_allocate(page_size());
        ASSERT_NE(pages.base, nullptr);
        ASSERT_TRUE(pages.protected_ok);
    }
    void TearDown() override { support::guarded_pages_release(pages); }

    const BYTE* no_access_page() const { return pages.base + pages.page_size; }

    support::GuardedPages pages = {};
};

TEST_F(GuardedPage, RecordEndsAtTheLastReadableByte) {
    PCMWAVEFORMAT* record = support::guarded_pages_record(pages);
    // With 4096-byte pages the 16-byte record starts at offset 4080, so the next address after it
    // is the first one that faults.
    EXPECT_EQ(reinterpret_cast<BYTE*>(record) + sizeof(PCMWAVEFORMAT), no_access_page());
    record->wf.wFormatTag = WAVE_FORMAT_PCM;
    record->wBitsPerSample = 16;  // the last two bytes of the readable page
    EXPECT_EQ(record->wBitsPerSample, 16);
}

TEST_F(GuardedPage, ReadPastTheRecordIsCaughtWithItsAddress) {
    // Adding 1 to the record pointer steps over the whole 16-byte record, onto the first byte of
    // the no-access page.
    const BYTE* past_record =
        reinterpret_cast<const BYTE*>(support::guarded_pages_record(pages) + 1);
    // Twice, so a trap that left the signal blocked or the handler removed shows.
    for (int round = 0; round < 2; ++round) {
        const void* fault = nullptr;
        bool finished = false;
        EXPECT_FALSE(support::run_guarding_page(
            pages,
            [&] {
                read_byte(past_record);
                finished = true;
            },
            &fault))
            << "round " << round;
        // Still false because the faulting read abandons the callable midway; the statement after
        // the read does not run.
        EXPECT_FALSE(finished);
        EXPECT_EQ(fault, past_record);
    }
    const void* fault = nullptr;
    // The far end of the no-access page, to show that the trap covers the page as a whole and not
    // just its first bytes.
    const BYTE* last_byte = no_access_page() + pages.page_size - 1;
    EXPECT_FALSE(support::run_guarding_page(
        pages, [&] { read_byte(last_byte); }, &fault));
    EXPECT_EQ(fault, last_byte);
}

TEST_F(GuardedPage, CallThatDoesNotFaultRunsToItsEnd) {
    int runs = 0;
    const void* fault = &runs;
    EXPECT_TRUE(support::run_guarding_page(
        pages,
        [&] {
            read_byte(support::guarded_pages_record(pages));
            ++runs;
        },
        &fault));
    EXPECT_EQ(runs, 1);
}

TEST_F(GuardedPage, OpenOnARecordIsTrappedOnlyInsideTheActiveGuard) {
    const BYTE* record = reinterpret_cast<const BYTE*>(support::guarded_pages_record(pages));
    const BYTE* past_record = record + sizeof(PCMWAVEFORMAT);
    PCMWAVEFORMAT elsewhere = {};
    EXPECT_FALSE(support::in_active_guard(record));

    support::set_active_guard(&pages);
    EXPECT_TRUE(support::in_active_guard(record));
    EXPECT_TRUE(support::in_active_guard(no_access_page() + pages.page_size - 1));
    // The guarded range is half open: one past the last byte of the second page is already
    // outside.
    EXPECT_FALSE(support::in_active_guard(no_access_page() + pages.page_size));
    EXPECT_FALSE(support::in_active_guard(&elsewhere));
    const void* fault = nullptr;
    EXPECT_FALSE(support::run_open_on_record(
        record, [&] { read_byte(past_record); }, &fault));
    EXPECT_EQ(fault, past_record);
    int runs = 0;
    // Two calls that do not fault must both run to the end: a record outside the guard, then the
    // guarded record itself. Together they make runs 2.
    EXPECT_TRUE(support::run_open_on_record(
        &elsewhere, [&] { ++runs; }, &fault));
    EXPECT_TRUE(support::run_open_on_record(
        record, [&] { ++runs; }, &fault));
    EXPECT_EQ(runs, 2);

    // The active guard outlives a single call, so it is cleared before TearDown releases the pages
    // and before another test starts.
    support::set_active_guard(nullptr);
    EXPECT_FALSE(support::in_active_guard(record));
}

// Empty because it serves by its address, which the test compares with the installed handler.
void marker_handler(int, siginfo_t*, void*) {}

TEST_F(GuardedPage, PreviousHandlerIsBackAfterwards) {
    struct sigaction mine = {}, original = {}, now = {};
    mine.sa_sigaction = marker_handler;
    mine.sa_flags = SA_SIGINFO;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &mine, &original), 0);

    const void* fault = nullptr;
    support::run_guarding_page(
        pages, [] {}, &fault);
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_sigaction, marker_handler);
    // The handler must come back on this path too, where the callable is cut short by a fault
    // instead of returning.
    support::run_guarding_page(
        pages, [&] { read_byte(no_access_page()); }, &fault);
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_sigaction, marker_handler);

    // Signal handlers belong to the whole process, so the one found at the start is put back for
    // the tests that follow.
    sigaction(SIGSEGV, &original, nullptr);
}

// A fault on another no-access page: the trap must not swallow it.
void fault_outside_the_guard(const support::GuardedPages& pages) {
    support::GuardedPages other = support::guarded_pages_allocate(pages.page_size);
    // Exit code 3 sets a failed setup apart from 0, which means the fault was swallowed.
    // killed_by_fault rejects both.
    if (other.base == nullptr || !other.protected_ok) _exit(3);
    const void* fault = nullptr;
    support::run_guarding_page(
        pages, [&] { read_byte(other.base + other.page_size); }, &fault);
    _exit(0);  // reached only when the fault was wrongly caught
}

// Receives a raw wait status, as EXPECT_EXIT hands it over, hence the WIF and WTERMSIG macros.
bool killed_by_fault(int status) {
#if defined(__SANITIZE_ADDRESS__)
    // Without handle_segv=0 the sanitizer reports the fault and exits with an error.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3) return true;
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

using GuardedPageDeathTest = GuardedPage;

TEST_F(GuardedPageDeathTest, FaultElsewhereStaysACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fault_outside_the_guard(pages), killed_by_fault, "");
}

// Uses _exit, which may be called from a signal handler, unlike exit. 42 differs from the 0 and 3
// that fault_outside_the_guard can return.
void exit_42(int, siginfo_t*, void*) {
    _exit(42);
}

TEST_F(GuardedPageDeathTest, FaultElsewhereReachesThePreviousHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler is installed inside the death-test statement, so it takes effect in the child
    // process and leaves the parent's handler alone.
    EXPECT_EXIT(
        {
            struct sigaction action = {};
            action.sa_sigaction = exit_42;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGSEGV, &action, nullptr);
            fault_outside_the_guard(pages);
        },
        ::testing::ExitedWithCode(42), "");
}

// Works on a block of its own instead of the fixture, because it needs to look at the block after
// the release, which resets the caller's copy.
TEST(GuardedPagesRelease, ClearsTheBlock) {
    support::GuardedPages pages = support::guarded_pages_allocate(page_size());
    ASSERT_NE(pages.base, nullptr);
    support::guarded_pages_release(pages);
    EXPECT_EQ(pages.base, nullptr);
    EXPECT_FALSE(pages.protected_ok);
    support::guarded_pages_release(pages);  // a second release is harmless
}

}  // namespace
