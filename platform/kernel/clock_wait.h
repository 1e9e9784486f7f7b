// How waitable objects meet the clock: one lock for object states, timers and virtual time.
#pragma once

#include <functional>
#include <mutex>

#include "platform/types.h"

namespace kernel::detail {

// Guards the state of every waitable object together with the clock's timers, so that a
// simulated wait can check its object and move virtual time as one step.
std::mutex& sync_mutex();

// Waits until `acquire` returns true or `milliseconds` (INFINITE: no limit) pass on the
// clock. `lock` holds sync_mutex(); `acquire` runs with it held, checks the object and
// takes it (an auto-reset event is reset there). Returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
// In simulated mode the wait moves virtual time instead of sleeping.
DWORD clock_wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& acquire,
                 DWORD milliseconds);

// Wakes every waiter to re-check its object. Call with sync_mutex() held.
void notify_waiters();

}  // namespace kernel::detail
