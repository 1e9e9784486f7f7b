// The tables of open HWAVEOUT and HWAVEIN handles. When the driver is replaced every
// open handle goes, so that no stream outlives its driver.
#include <set>

#include "platform/kernel/handle_table.h"
#include "platform/mm/wave_front.h"
#include "platform/selection/selection.h"

namespace mmfront {
namespace {

// 'O' and 'I': never the tags of events (0x4B) or mixers (0x4D).
constexpr uint8_t kWaveOutTag = 0x4F;
constexpr uint8_t kWaveInTag = 0x49;

// Each handle table locks itself. The live set repeats the open handles because a HandleTable
// cannot be enumerated, which drop_all_handles needs.
struct Tables {
    kernel::HandleTable<WaveHandle> output{kWaveOutTag};
    kernel::HandleTable<WaveHandle> input{kWaveInTag};
    std::mutex mutex;  // guards live
    std::set<std::pair<Direction, void*>> live;
};

void drop_all_handles();

Tables& tables() {
    // Registered once, on first use, and never destroyed. The callback calls tables() itself, so
    // it must not run during registration: that would re-enter this initialiser.
    static Tables* t = [] {
        mmselect::on_driver_change(drop_all_handles);
        return new Tables;
    }();
    return *t;
}

kernel::HandleTable<WaveHandle>& table(Direction direction) {
    return direction == Direction::output ? tables().output : tables().input;
}

void drop_all_handles() {
    Tables& t = tables();
    std::set<std::pair<Direction, void*>> live;
    {
        // The set is emptied under the lock but worked through outside it, so the mutex is not
        // held while streams are torn down.
        std::lock_guard lock(t.mutex);
        live.swap(t.live);
    }
    for (const auto& [direction, value] : live) {
        std::shared_ptr<WaveHandle> handle = table(direction).remove(value);
        // Already closed by another thread since the swap.
        if (!handle) continue;
        // Waits for a call in progress on this handle. A call that found the handle earlier but
        // locks later sees the null stream and returns MMSYSERR_INVALHANDLE.
        std::lock_guard call(handle->call_mutex);
        handle->stream.reset();
    }
}

}  // namespace

void* insert_wave_handle(std::shared_ptr<WaveHandle> handle) {
    // Read before the move below empties the pointer.
    Direction direction = handle->direction;
    void* value = table(direction).insert(std::move(handle));
    if (value) {
        std::lock_guard lock(tables().mutex);
        tables().live.emplace(direction, value);
    }
    return value;
}

std::shared_ptr<WaveHandle> find_wave_handle(Direction direction, const void* handle) {
    return table(direction).find(const_cast<void*>(handle));
}

std::optional<MMRESULT> handle_call(Direction direction, const void* value,
                                    const mmdev::CallFacts& call,
                                    std::shared_ptr<WaveHandle>* handle) {
    *handle = find_wave_handle(direction, value);
    // An unknown handle is refused before the deviations are asked, since the subject comes from
    // the handle's target. An empty result means the call should go on.
    if (!*handle) return MMSYSERR_INVALHANDLE;
    return deviations().answer(subject_of(direction, (*handle)->target), call);
}

bool remove_wave_handle(Direction direction, const void* handle) {
    // Of two threads closing the same handle only one gets past this line; the other returns
    // false.
    if (!table(direction).remove(const_cast<void*>(handle))) return false;
    std::lock_guard lock(tables().mutex);
    tables().live.erase({direction, const_cast<void*>(handle)});
    return true;
}

bool wave_handle_device(Direction direction, const void* handle, UINT* device_id) {
    std::shared_ptr<WaveHandle> open = find_wave_handle(direction, handle);
    if (!open) return false;
    *device_id = open->device;
    return true;
}

}  // namespace mmfront
