// The platform clock: realtime on the steady clock with a timer thread, or simulated
// virtual milliseconds that waits move forward.
#include "platform/kernel/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/kernel.h"
#include "platform/kernel/clock_wait.h"

namespace kernel {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kLongestSleepMs = 3'600'000;

struct State {
    std::mutex mutex;
    // Waiters re-check their objects: an object was signalled, a timer was added, virtual
    // time moved, or the thread that moved it is done.
    std::condition_variable waiters;
    std::condition_variable timer_thread_wake;
    std::condition_variable callback_done;

    std::atomic<ClockMode> mode{ClockMode::realtime};
    std::atomic<uint64_t> virtual_now{0};
    std::atomic<SteadyClock::rep> origin{SteadyClock::now().time_since_epoch().count()};

    // Pending timers by (due, id): ids grow, so timers due together run in schedule order.
    std::map<std::pair<uint64_t, TimerId>, std::function<void()>> queue;
    std::unordered_map<TimerId, uint64_t> due_of;
    TimerId next_id = 1;
    // Timers whose callback is running, with the thread running it.
    std::unordered_map<TimerId, std::thread::id> running;

    // Simulated mode: one thread at a time moves virtual time and runs due timers.
    bool advancing = false;
    std::thread::id advancer;
    // Deadlines of the simulated waits in progress, so that time stops at each of them.
    std::multiset<uint64_t> deadlines;

    bool timer_thread_started = false;
};

// Never destroyed: the timer thread and late callers may use it during process exit.
State& state() {
    static State* s = new State;
    return *s;
}

SteadyClock::time_point origin_point(const State& s) {
    return SteadyClock::time_point(SteadyClock::duration(s.origin.load()));
}

uint64_t realtime_now_ms(const State& s) {
    auto elapsed = SteadyClock::now() - origin_point(s);
    return static_cast<uint64_t>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

void run_callback(const std::function<void()>& callback) noexcept {
    callback();
}

// Runs the earliest pending timer with the lock released. Called with the lock held.
void run_first_timer(State& s, std::unique_lock<std::mutex>& lock) {
    auto node = s.queue.extract(s.queue.begin());
    TimerId id = node.key().second;
    s.due_of.erase(id);
    s.running[id] = std::this_thread::get_id();
    lock.unlock();
    run_callback(node.mapped());
    node = {};  // what the callback captured goes away without the lock held
    lock.lock();
    s.running.erase(id);
    s.callback_done.notify_all();
}

[[noreturn]] void timer_thread_main() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.mode.load() != ClockMode::realtime || s.queue.empty()) {
            s.timer_thread_wake.wait(lock);
            continue;
        }
        uint64_t due = s.queue.begin()->first.first;
        uint64_t now = realtime_now_ms(s);
        if (due > now) {
            // A far due time is approached in steps, so it cannot overflow the time point.
            uint64_t wake = std::min(due, now + kLongestSleepMs);
            s.timer_thread_wake.wait_until(
                lock, origin_point(s) + std::chrono::milliseconds(static_cast<int64_t>(wake)));
            continue;
        }
        run_first_timer(s, lock);
    }
}

void start_timer_thread(State& s) {
    if (s.timer_thread_started) return;
    s.timer_thread_started = true;
    std::thread(timer_thread_main).detach();
}

DWORD realtime_wait(State& s, std::unique_lock<std::mutex>& lock,
                    const std::function<bool()>& acquire, DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        s.waiters.wait(lock, acquire);
        return WAIT_OBJECT_0;
    }
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    return s.waiters.wait_until(lock, deadline, acquire) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Moves virtual time to `target` (never back) and runs every timer then due, including
// timers that those callbacks schedule at or before it. Called with the lock held.
void advance_to(State& s, std::unique_lock<std::mutex>& lock, uint64_t target) {
    s.advancing = true;
    s.advancer = std::this_thread::get_id();
    if (target > s.virtual_now.load()) s.virtual_now.store(target);
    while (!s.queue.empty() && s.queue.begin()->first.first <= s.virtual_now.load())
        run_first_timer(s, lock);
    s.advancing = false;
    s.waiters.notify_all();
}

DWORD simulated_wait(State& s, std::unique_lock<std::mutex>& lock,
                     const std::function<bool()>& acquire, DWORD milliseconds) {
    if (acquire()) return WAIT_OBJECT_0;
    // Inside a timer callback of the advancing thread time cannot move: report a time-out
    // rather than waiting for ourselves.
    if (s.advancing && s.advancer == std::this_thread::get_id()) return WAIT_TIMEOUT;

    const bool infinite = milliseconds == INFINITE;
    const uint64_t deadline = infinite ? kNever : s.virtual_now.load() + milliseconds;
    auto registered = infinite ? s.deadlines.end() : s.deadlines.insert(deadline);

    DWORD result;
    for (;;) {
        if (acquire()) {
            result = WAIT_OBJECT_0;
            break;
        }
        const uint64_t now = s.virtual_now.load();
        if (s.advancing) {
            if (now >= deadline) {
                result = WAIT_TIMEOUT;
                break;
            }
            s.waiters.wait(lock);
            continue;
        }
        const uint64_t next_due = s.queue.empty() ? kNever : s.queue.begin()->first.first;
        if (next_due <= now) {  // timers left due, e.g. scheduled in the past
            advance_to(s, lock, now);
            continue;
        }
        if (now >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        auto next_deadline = s.deadlines.upper_bound(now);
        uint64_t target =
            std::min(next_due, next_deadline == s.deadlines.end() ? kNever : *next_deadline);
        if (target == kNever) {  // nothing can happen until another thread acts
            s.waiters.wait(lock);
            continue;
        }
        advance_to(s, lock, target);
    }
    if (!infinite) s.deadlines.erase(registered);
    return result;
}

}  // namespace

namespace detail {

std::mutex& sync_mutex() {
    return state().mutex;
}

void notify_waiters() {
    state().waiters.notify_all();
}

DWORD clock_wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& acquire,
                 DWORD milliseconds) {
    State& s = state();
    if (s.mode.load() == ClockMode::simulated)
        return simulated_wait(s, lock, acquire, milliseconds);
    return realtime_wait(s, lock, acquire, milliseconds);
}

}  // namespace detail

void clock_set_mode(ClockMode mode) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.mode.store(mode);
    if (mode == ClockMode::realtime && !s.queue.empty()) start_timer_thread(s);
    s.timer_thread_wake.notify_all();
    s.waiters.notify_all();
}

ClockMode clock_mode() {
    return state().mode.load();
}

uint64_t clock_now_ms() {
    State& s = state();
    return s.mode.load() == ClockMode::simulated ? s.virtual_now.load() : realtime_now_ms(s);
}

TimerId timer_schedule(uint64_t due_ms, std::function<void()> callback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    TimerId id = s.next_id++;
    s.queue.emplace(std::make_pair(due_ms, id), std::move(callback));
    s.due_of.emplace(id, due_ms);
    if (s.mode.load() == ClockMode::realtime) {
        start_timer_thread(s);
        s.timer_thread_wake.notify_all();
    } else {
        s.waiters.notify_all();  // an endless wait may now move time
    }
    return id;
}

bool timer_cancel(TimerId id, bool wait_running) {
    State& s = state();
    std::function<void()> dropped;  // destroyed after the lock is released
    std::unique_lock lock(s.mutex);
    auto due = s.due_of.find(id);
    if (due != s.due_of.end()) {
        auto node = s.queue.extract(std::make_pair(due->second, id));
        dropped = std::move(node.mapped());
        s.due_of.erase(due);
        lock.unlock();
        return true;
    }
    if (wait_running) {
        s.callback_done.wait(lock, [&] {
            auto run = s.running.find(id);
            return run == s.running.end() || run->second == std::this_thread::get_id();
        });
    }
    return false;
}

size_t timer_pending_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.queue.size();
}

void clock_reset_for_tests() {
    State& s = state();
    decltype(s.queue) dropped;
    std::unique_lock lock(s.mutex);
    dropped.swap(s.queue);
    s.due_of.clear();
    s.virtual_now.store(0);
    s.origin.store(SteadyClock::now().time_since_epoch().count());
    s.timer_thread_wake.notify_all();
    s.waiters.notify_all();
    lock.unlock();
}

}  // namespace kernel

DWORD GetTickCount(void) {
    return static_cast<DWORD>(kernel::clock_now_ms());
}
