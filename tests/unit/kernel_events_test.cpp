// Events, waits and handles, in both clock modes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/clock.h"

namespace {

// Checks events, waits and handle errors in realtime and in simulated mode. Each TEST_P body runs
// once per mode: SetUp applies the parameter and clears the clock, the body works through the
// Win32-style calls, and TearDown clears it again and restores realtime. The instantiation at the
// end of the file supplies the two modes. The refusal of named events does not depend on the
// clock, so it is a plain test outside the fixture.
class EventsTest : public ::testing::TestWithParam<kernel::ClockMode> {
  protected:
    void SetUp() override {
        kernel::clock_set_mode(GetParam());
        kernel::clock_reset_for_tests();
    }
    void TearDown() override {
        kernel::clock_reset_for_tests();
        kernel::clock_set_mode(kernel::ClockMode::realtime);
    }
};

TEST_P(EventsTest, AutoResetWaitConsumesOneSignal) {
    // The third argument creates the event already signalled, so the first wait succeeds without a
    // SetEvent and uses the signal up.
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Two signals before a wait are one signal.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_P(EventsTest, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Returns at once because the wait before it left the event signalled. If a wait consumed the
    // signal here, this one would never end.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_P(EventsTest, WaitTimesOutAfterItsTimeOnTheClock) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    // Unsigned subtraction gives the right distance even if the tick count wraps between the two
    // calls.
    DWORD elapsed = GetTickCount() - start;
    // Simulated time stops exactly at the deadline, while a real thread may wake later than asked.
    if (GetParam() == kernel::ClockMode::simulated)
        EXPECT_EQ(elapsed, 50u);
    else
        EXPECT_GE(elapsed, 50u);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_P(EventsTest, ClosedUnknownAndNullHandlesFailCleanly) {
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // A new event may reuse the slot; the stale handle must still name nothing.
    HANDLE reused = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(reused, nullptr);
    EXPECT_NE(reused, closed);

    int local = 0;
    // Covers a closed handle, null, the address of an ordinary variable, a real handle that is not
    // an event, and a small number. Every call must turn each of them down with the same error
    // code.
    const HANDLE bad[] = {closed, nullptr, reinterpret_cast<HANDLE>(&local), GetProcessHeap(),
                          reinterpret_cast<HANDLE>(uintptr_t{1})};
    for (HANDLE handle : bad) {
        SCOPED_TRACE(testing::Message() << "handle " << handle);
        // Cleared before each call, so that an error code left by the previous one cannot make the
        // next check pass.
        SetLastError(0);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ResetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // The live event is untouched by the failed calls.
    EXPECT_TRUE(SetEvent(reused));
    EXPECT_EQ(WaitForSingleObject(reused, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(reused));
}

TEST_P(EventsTest, SignalFromAnotherThreadWakesAnEndlessWait) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // The order of the threads does not matter: a signal set before the wait begins is kept until
    // the wait takes it.
    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_TRUE(CloseHandle(event));
}

// Several producers signal an auto-reset event as often as consumers take it; each
// successful wait takes exactly one signal, so the consumers see every hand-over.
TEST_P(EventsTest, ManyThreadsHandOverThroughEvents) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    HANDLE request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE reply = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(reply, nullptr);
    std::atomic<int> served{0};
    std::vector<std::thread> servers;
    for (int i = 0; i < kThreads; ++i) {
        servers.emplace_back([&] {
            for (;;) {
                if (WaitForSingleObject(request, INFINITE) != WAIT_OBJECT_0) return;
                // Looked at after every wake-up. The 800 requests are answered one at a time, so
                // the count reaches 800 only when all are served, and the next signal on request
                // can only mean stop.
                if (served.load() == kThreads * kRounds) {
                    SetEvent(request);  // pass the stop on to the next server
                    return;
                }
                // Counted before the reply goes out. The main thread continues on the reply, so in
                // the other order its final signal could find the count at 799 and be served as
                // one more request.
                served.fetch_add(1);
                SetEvent(reply);
            }
        });
    }
    // A simulated finite wait with no timer pending jumps to its deadline at once, so
    // there the hand-over from other threads needs an endless wait.
    const DWORD timeout = GetParam() == kernel::ClockMode::simulated ? INFINITE : 5000;
    int answered = 0;
    for (int i = 0; i < kThreads * kRounds; ++i) {
        SetEvent(request);
        if (WaitForSingleObject(reply, timeout) == WAIT_OBJECT_0) ++answered;
    }
    // One extra signal starts the shutdown: it wakes one server, and each server that leaves
    // signals again for the next.
    SetEvent(request);
    for (auto& t : servers) t.join();
    EXPECT_EQ(answered, kThreads * kRounds);
    EXPECT_EQ(served.load(), kThreads * kRounds);
    EXPECT_TRUE(CloseHandle(request));
    EXPECT_TRUE(CloseHandle(reply));
}

TEST_P(EventsTest, ClosingAnEventWhileAnotherThreadWaitsIsSafe) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Starts with a value other than the expected one, so the check cannot pass unless the waiter
    // has stored its result.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(event, 100); });
    // Gives the waiter time to begin, since a wait on a handle that is already closed returns
    // WAIT_FAILED. Closing neither signals nor fails a wait in progress; it still ends by its
    // time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST(EventsCreate, NamedEventsAreRefused) {
    // Cleared first, so the error code checked below must come from the refused call.
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "shared"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(BothClocks, EventsTest,
                         ::testing::Values(kernel::ClockMode::realtime,
                                           kernel::ClockMode::simulated),
                         [](const auto& info) {
                             // The returned text becomes part of the test name, so it has to be
                             // unique per mode and made of letters, digits or underscores.
                             return info.param == kernel::ClockMode::realtime ? "realtime"
                                                                              : "simulated";
                         });

}  // namespace
