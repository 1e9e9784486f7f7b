// Event objects and waits on them.
//
// Events are named only by their handles: a non-null name is refused with
// ERROR_INVALID_PARAMETER, because sharing an event by name is not supported and
// silently handing out a new event would break callers that expect the shared one.
// Security attributes are ignored.
#include <memory>

#include "platform/kernel.h"
#include "platform/kernel/clock_wait.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/handle_table.h"

namespace {

// State guarded by kernel::detail::sync_mutex().
struct Event {
    bool manual_reset;
    bool signalled;
};

constexpr uint8_t kEventTag = 0x4B;

kernel::HandleTable<Event>& events() {
    static auto* table = new kernel::HandleTable<Event>(kEventTag);
    return *table;
}

std::shared_ptr<Event> find_event(HANDLE handle) {
    std::shared_ptr<Event> event = events().find(handle);
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
    if (name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD fault = 0;
    if (kernel::platform_fault_due(kernel::FaultyCall::create_event, &fault)) {
        SetLastError(fault);
        return nullptr;
    }
    auto event = std::make_shared<Event>(Event{manual_reset != FALSE, initial_state != FALSE});
    HANDLE handle = events().insert(std::move(event));
    if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

BOOL SetEvent(HANDLE handle) {
    std::shared_ptr<Event> event = find_event(handle);
    if (!event) return FALSE;
    std::lock_guard lock(kernel::detail::sync_mutex());
    event->signalled = true;
    kernel::detail::notify_waiters();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    std::shared_ptr<Event> event = find_event(handle);
    if (!event) return FALSE;
    std::lock_guard lock(kernel::detail::sync_mutex());
    event->signalled = false;
    return TRUE;
}

// The wait holds its own reference, so closing the handle meanwhile is safe: the wait
// goes on on the object, which no one can signal any more through the closed handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    std::shared_ptr<Event> event = find_event(handle);
    if (!event) return WAIT_FAILED;
    std::unique_lock lock(kernel::detail::sync_mutex());
    return kernel::detail::clock_wait(
        lock,
        [&] {
            if (!event->signalled) return false;
            if (!event->manual_reset) event->signalled = false;
            return true;
        },
        milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    if (!events().remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
