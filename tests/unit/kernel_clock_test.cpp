// The platform clock: timers in both modes, and waits that move simulated time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel/clock.h"

namespace {

using kernel::ClockMode;
using WallClock = std::chrono::steady_clock;

// Checks the platform clock through event waits, timers and the tick count. In simulated mode a
// wait itself moves time, running due timers on the way to its deadline, so most expected times
// are exact; in realtime mode callbacks run on another thread and only lower bounds can be
// checked. Mode, time and pending timers are shared by all tests, so each test calls use() before
// it touches the clock. TearDown then drops leftover timers and goes back to realtime.
class ClockTest : public ::testing::Test {
  protected:
    // The mode is set before the reset, so the test starts in its own mode with no timers;
    // simulated time then begins at 0.
    void use(ClockMode mode) {
        kernel::clock_set_mode(mode);
        kernel::clock_reset_for_tests();
    }
    void TearDown() override {
        // Some tests end with a timer pending whose callback refers to locals that are gone by
        // now. It is dropped before the switch to realtime, where it could otherwise still fire.
        kernel::clock_reset_for_tests();
        kernel::clock_set_mode(ClockMode::realtime);
    }
};

// Reads the standard steady clock, not the kernel's, so it shows the time really spent even when
// simulated time has jumped.
long wall_ms_since(WallClock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now() - start).count());
}

TEST_F(ClockTest, SimulatedWaitEndsWhenATimerSignalsItsObject) {
    use(ClockMode::simulated);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    kernel::timer_schedule(400, [event] { SetEvent(event); });
    auto wall_start = WallClock::now();
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    // The wait ends at the timer that signals the event, at 400, and does not run on to its
    // deadline at 1000.
    EXPECT_EQ(GetTickCount() - start, 400u);
    // No sleeping: a generous bound that only a real 400 ms sleep would break.
    EXPECT_LT(wall_ms_since(wall_start), 200);
    EXPECT_EQ(kernel::timer_pending_count(), 0u);
    CloseHandle(event);
}

TEST_F(ClockTest, SimulatedWaitRunsTimersBeforeItsDeadlineAndStopsThere) {
    use(ClockMode::simulated);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::vector<uint64_t> ran_at;
    // Due times are points on the clock, not delays. With the deadline at 500, the first two
    // timers run and the third stays pending. Each callback records the time it sees, which must
    // be its own due time and not the deadline.
    for (uint64_t due : {100, 200, 700})
        kernel::timer_schedule(due, [&ran_at] { ran_at.push_back(kernel::clock_now_ms()); });
    EXPECT_EQ(WaitForSingleObject(event, 500), WAIT_TIMEOUT);
    EXPECT_EQ(kernel::clock_now_ms(), 500u);
    EXPECT_EQ(ran_at, (std::vector<uint64_t>{100, 200}));
    EXPECT_EQ(kernel::timer_pending_count(), 1u);
    CloseHandle(event);
}

// Every timer due at the instant the wait reaches runs, also the ones after the one that
// signals the object, and also one that a callback schedules for that same instant.
TEST_F(ClockTest, SimulatedTimersDueTogetherAllRunInScheduleOrder) {
    use(ClockMode::simulated);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::vector<int> order;
    kernel::timer_schedule(300, [&] { order.push_back(1); });
    kernel::timer_schedule(300, [&] {
        order.push_back(2);
        SetEvent(event);
        // Scheduled while the timers for 300 are already being run. Timer 3 was queued earlier, so
        // this one comes last. It also shows that a callback may itself call SetEvent and
        // timer_schedule.
        kernel::timer_schedule(300, [&] { order.push_back(4); });
    });
    kernel::timer_schedule(300, [&] { order.push_back(3); });
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(kernel::clock_now_ms(), 300u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    CloseHandle(event);
}

TEST_F(ClockTest, SimulatedTimerInThePastRunsOnTheNextWaitWithoutMovingTime) {
    use(ClockMode::simulated);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Nothing is pending, so this wait only moves time to 250. The timer below is then 150 ms
    // overdue, and a wait with a time-out of 0 must still run it, without setting the clock back
    // to 100.
    EXPECT_EQ(WaitForSingleObject(event, 250), WAIT_TIMEOUT);
    kernel::timer_schedule(100, [event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(kernel::clock_now_ms(), 250u);
    CloseHandle(event);
}

TEST_F(ClockTest, SimulatedEndlessWaitWakesWhenAnotherThreadSchedulesATimer) {
    use(ClockMode::simulated);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // With no timer and no deadline there is nothing to move time to, so the wait has to block for
    // real. The sleep makes it likely that the wait has begun; if it has not, the result is the
    // same.
    std::thread scheduler([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kernel::timer_schedule(5000, [event] { SetEvent(event); });
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(kernel::clock_now_ms(), 5000u);
    scheduler.join();
    CloseHandle(event);
}

// Threads wait at once with different time-outs while one timer signals one of them:
// each gets its own answer, and time does not run on past the waits' deadlines.
TEST_F(ClockTest, SimulatedWaitsInSeveralThreads) {
    use(ClockMode::simulated);
    constexpr int kThreads = 3;
    HANDLE events[kThreads];
    for (HANDLE& e : events) ASSERT_NE(e = CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
    kernel::timer_schedule(150, [&] { SetEvent(events[1]); });
    const DWORD timeouts[kThreads] = {100, 1000, 300};
    // Each thread writes only its own element, and the results are read after all joins, so no
    // lock is needed.
    DWORD results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = WaitForSingleObject(events[i], timeouts[i]); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(results[0], WAIT_TIMEOUT);
    EXPECT_EQ(results[1], WAIT_OBJECT_0);
    EXPECT_EQ(results[2], WAIT_TIMEOUT);
    // However the starts interleave, time only moves for a waiting thread and stops at
    // each deadline or timer; the timer ends the long wait by 150, so at worst the other
    // two waits follow it one after the other.
    EXPECT_LE(kernel::clock_now_ms(), 150u + 100u + 300u);
    // The third wait gets no signal and has to pass its full 300 ms, whenever it starts.
    EXPECT_GE(kernel::clock_now_ms(), 300u);
    for (HANDLE e : events) CloseHandle(e);
}

TEST_F(ClockTest, CancelledTimerNeverRuns) {
    for (ClockMode mode : {ClockMode::simulated, ClockMode::realtime}) {
        SCOPED_TRACE(mode == ClockMode::simulated ? "simulated" : "realtime");
        use(mode);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        // Atomic because in realtime mode a callback would run on another thread.
        std::atomic<bool> ran{false};
        kernel::TimerId id =
            kernel::timer_schedule(kernel::clock_now_ms() + 30, [&] { ran = true; });
        EXPECT_NE(id, 0u);
        // Only the first cancel finds the timer. A second one for the same id and one for an id
        // that was not handed out both report false.
        EXPECT_TRUE(kernel::timer_cancel(id));
        EXPECT_FALSE(kernel::timer_cancel(id));
        EXPECT_FALSE(kernel::timer_cancel(id + 1000));
        // Waits past the due time of 30 ms, so a timer that was still scheduled would have had its
        // chance to run.
        EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
        EXPECT_FALSE(ran.load());
        CloseHandle(event);
    }
}

TEST_F(ClockTest, ResetDropsTimersAndRestartsTime) {
    use(ClockMode::simulated);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    bool ran = false;
    kernel::timer_schedule(900, [&] { ran = true; });
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    kernel::clock_reset_for_tests();
    EXPECT_EQ(kernel::clock_now_ms(), 0u);
    EXPECT_EQ(kernel::timer_pending_count(), 0u);
    // Time restarts at 0, so this wait passes 900, the due time of the dropped timer. The event
    // was created before the reset and can still be waited on.
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    CloseHandle(event);
}

TEST_F(ClockTest, RealtimeTimersFireOnTheClockThreadInDueOrder) {
    use(ClockMode::realtime);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(done, nullptr);
    // Guards order and fired_on, which the callbacks write on the clock thread and the test reads
    // on its own.
    std::mutex mutex;
    std::vector<int> order;
    std::thread::id fired_on;
    uint64_t now = kernel::clock_now_ms();
    // The timers are scheduled against their due order, 40, 20 and then 0, so the expected 0, 1, 2
    // can only come from sorting by due time. The latest one signals done, when the others have
    // already run.
    kernel::timer_schedule(now + 40, [&] {
        std::lock_guard lock(mutex);
        order.push_back(2);
        SetEvent(done);
    });
    kernel::timer_schedule(now + 20, [&] {
        std::lock_guard lock(mutex);
        order.push_back(1);
        fired_on = std::this_thread::get_id();
    });
    // Due in the past: runs at once.
    kernel::timer_schedule(0, [&] {
        std::lock_guard lock(mutex);
        order.push_back(0);
    });
    ASSERT_EQ(WaitForSingleObject(done, 2000), WAIT_OBJECT_0);
    EXPECT_GE(kernel::clock_now_ms(), now + 40);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_NE(fired_on, std::this_thread::get_id());
    CloseHandle(done);
}

TEST_F(ClockTest, RealtimeCancelCanWaitForARunningCallback) {
    use(ClockMode::realtime);
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(started, nullptr);
    std::atomic<bool> finished{false};
    // The callback signals first and then sleeps, so the cancel below arrives while it is still
    // running.
    kernel::TimerId id = kernel::timer_schedule(0, [&] {
        SetEvent(started);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    ASSERT_EQ(WaitForSingleObject(started, 2000), WAIT_OBJECT_0);
    // False, because a callback that has started can no longer be cancelled. The second argument
    // makes the call wait until the callback returns; without it, finished could still be false
    // here.
    EXPECT_FALSE(kernel::timer_cancel(id, true));
    EXPECT_TRUE(finished.load());
    CloseHandle(started);
}

TEST_F(ClockTest, TickCountFollowsTheClock) {
    use(ClockMode::simulated);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetTickCount(), 0u);
    // Called only to move time from 0 to 1234, so its result does not matter.
    WaitForSingleObject(event, 1234);
    EXPECT_EQ(GetTickCount(), 1234u);
    EXPECT_EQ(kernel::clock_mode(), ClockMode::simulated);
    CloseHandle(event);
}

}  // namespace
