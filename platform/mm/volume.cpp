// waveOutGetVolume / waveOutSetVolume on an open handle or on a device id. Devices
// without WAVECAPS_VOLUME answer MMSYSERR_NOTSUPPORTED; without WAVECAPS_LRVOLUME both
// channels follow the low word.
#include "platform/mm/wave_front.h"

namespace mmfront {
namespace {

// Both volume calls run one sequence: resolve the caller's value to an open handle or a device,
// let the deviations answer, apply the argument and capability rules, then hand over to a lambda
// for the stream or for the driver. The lambdas receive the support bits, so that reading and
// writing mirror the channels by the same rule. A target that yields no information counts as
// supporting nothing and ends as MMSYSERR_NOTSUPPORTED.
DWORD support_of(const WaveTarget& target) {
    mmdrv::WaveDeviceInfo info;
    return target_info(Direction::output, target, &info) ? info.support : 0;
}

// Without WAVECAPS_LRVOLUME the low word is copied over the high one: 0x12348000 becomes
// 0x80008000.
DWORD both_channels(DWORD support, DWORD volume) {
    if (support & WAVECAPS_LRVOLUME) return volume;
    return (volume & 0xFFFF) | (volume & 0xFFFF) << 16;
}

// Runs `on_stream` for an open handle, `on_device` for a device id.
template <class OnStream, class OnDevice>
MMRESULT volume_call(const char* operation, void* value, bool null_record, OnStream on_stream,
                     OnDevice on_device) {
    // The handle table is tried before the value is read as a device id.
    std::shared_ptr<WaveHandle> handle = find_wave_handle(Direction::output, value);
    WaveTarget target;
    WaveTarget named;  // what the caller's value names: the open target for a handle
    const UINT_PTR id = reinterpret_cast<UINT_PTR>(value);
    if (handle) {
        // Capabilities come from the device the stream runs on, even for a handle opened on the
        // mapper; the deviations are asked about the target as it was opened.
        target = WaveTarget{false, handle->device};
        named = handle->target;
    } else if (id < wave_device_count(Direction::output)) {
        target = WaveTarget{false, static_cast<UINT>(id)};
    } else if (is_mapper_id(id) && wave_device_count(Direction::output) > 0) {
        target = WaveTarget{true, 0};
    } else {
        return MMSYSERR_INVALHANDLE;
    }
    mmdev::CallFacts facts;
    facts.operation = operation;
    facts.null_record = null_record;
    if (!handle) named = target;
    // Asked before the null and support checks, so an answer can replace either refusal.
    if (auto answer = deviations().answer(subject_of(Direction::output, named), facts))
        return *answer;
    if (null_record) return MMSYSERR_INVALPARAM;
    const DWORD support = support_of(target);
    if (!(support & WAVECAPS_VOLUME)) return MMSYSERR_NOTSUPPORTED;
    if (handle) {
        // Close resets the stream under this mutex, so the check and the stream call must share
        // one lock.
        std::lock_guard call(handle->call_mutex);
        if (!handle->stream) return MMSYSERR_INVALHANDLE;
        return on_stream(*handle->stream, support);
    }
    if (target.mapper) return MMSYSERR_NOTSUPPORTED;  // the mapper has no volume of its own
    return on_device(*mmfront::driver(), target.id, support);
}

}  // namespace
}  // namespace mmfront

extern "C" {

MMRESULT waveOutGetVolume(HWAVEOUT handle, LPDWORD volume) {
    return mmfront::volume_call(
        "waveOutGetVolume", handle, volume == nullptr,
        [&](mmdrv::WaveStream& stream, DWORD support) {
            MMRESULT rc = stream.get_volume(volume);
            if (rc == MMSYSERR_NOERROR) *volume = mmfront::both_channels(support, *volume);
            return rc;
        },
        [&](mmdrv::Driver& driver, UINT id, DWORD support) {
            MMRESULT rc = driver.get_device_volume(mmdrv::Direction::output, id, volume);
            if (rc == MMSYSERR_NOERROR) *volume = mmfront::both_channels(support, *volume);
            return rc;
        });
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
    return mmfront::volume_call(
        "waveOutSetVolume", handle, false,
        [&](mmdrv::WaveStream& stream, DWORD support) {
            return stream.set_volume(mmfront::both_channels(support, volume));
        },
        [&](mmdrv::Driver& driver, UINT id, DWORD support) {
            return driver.set_device_volume(mmdrv::Direction::output, id,
                                            mmfront::both_channels(support, volume));
        });
}

}  // extern "C"
