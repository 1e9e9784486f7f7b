// Telling the caller that a device opened, a buffer finished or the device closed.
#include "platform/kernel/clock.h"
#include "platform/mm/wave_front.h"

namespace mmfront {
namespace {

UINT message_of(Direction direction, Notice notice) {
    const bool output = direction == Direction::output;
    switch (notice) {
        case Notice::open:
            return output ? MM_WOM_OPEN : MM_WIM_OPEN;
        case Notice::done:
            return output ? MM_WOM_DONE : MM_WIM_DATA;
        case Notice::close:
            return output ? MM_WOM_CLOSE : MM_WIM_CLOSE;
    }
    return 0;
}

using WaveCallback = void (*)(void* handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2);

}  // namespace

void Notifier::send(Notice notice, DWORD_PTR param) const {
    const mmdev::NotificationTiming timing = deviations().notice(subject, notice);
    if (timing.never || type == CALLBACK_NULL) return;

    // Only values are captured: a late notice may come after the handle has gone.
    const DWORD kind = type;
    const DWORD_PTR target = callback, data = instance;
    void* const source = handle;
    const UINT message = message_of(direction, notice);
    auto deliver = [=] {
        if (kind == CALLBACK_EVENT) {
            // A notice sent from the caller's own thread (simulated time, close) leaves
            // its last error as it was, as one sent from another thread would.
            DWORD last_error = GetLastError();
            SetEvent(reinterpret_cast<HANDLE>(target));
            SetLastError(last_error);
        } else if (kind == CALLBACK_FUNCTION) {
            reinterpret_cast<WaveCallback>(target)(source, message, data, param, 0);
        }
    };
    if (timing.delay_ms == 0) {
        deliver();
        return;
    }
    kernel::timer_schedule(kernel::clock_now_ms() + timing.delay_ms, deliver);
}

}  // namespace mmfront
