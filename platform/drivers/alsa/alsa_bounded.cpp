/*
 * Runs a call on a detached thread and waits on shared state until it ends or the time is up.
 */
#include "platform/drivers/alsa/alsa_bounded.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace mmdrv::alsa {

bool call_bounded(std::function<void()> call, unsigned ms) {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared ownership, since a late call still locks and signals this state after the waiter has
    // left.
    auto state = std::make_shared<State>();
    std::thread([state, call = std::move(call)] {
        call();
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    return state->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->done; });
}

}  // namespace mmdrv::alsa
