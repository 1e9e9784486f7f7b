// The one platform clock, used by GetTickCount, wait time-outs and driver timers.
//
// realtime:  the steady clock; timers fire on the clock's own thread.
// simulated: virtual milliseconds. A wait whose object is not signalled advances
//            virtual time to the next due timer (running it) or to its own deadline,
//            whichever comes first, so simulated playback costs no wall time.
//
// Drivers schedule work through timers only, so the same driver code runs in both modes.
#pragma once

#include <cstdint>
#include <functional>

namespace kernel {

enum class ClockMode { realtime, simulated };

// Selects the mode. Call before any timer is scheduled (the service does so when it
// loads its profile); switching drops no timer but is meant for start-up and tests.
void clock_set_mode(ClockMode mode);
ClockMode clock_mode();

// Milliseconds since the clock started (virtual in simulated mode).
uint64_t clock_now_ms();

using TimerId = uint64_t;

// Runs `callback` once when the clock reaches `due_ms` (absolute, in clock_now_ms units).
// The callback runs without any clock lock held and may schedule or cancel timers.
// Returns an id that is never 0.
TimerId timer_schedule(uint64_t due_ms, std::function<void()> callback);

// Cancels a timer that has not run yet. Returns false when it already ran or never existed.
// A callback that is running when cancel is called finishes; cancel does not wait for it
// unless `wait_running` is true (never pass true from inside a timer callback).
bool timer_cancel(TimerId id, bool wait_running = false);

// For tests: the number of timers scheduled and not yet run.
size_t timer_pending_count();

// For tests: resets virtual time to 0 and drops all pending timers.
void clock_reset_for_tests();

}  // namespace kernel
