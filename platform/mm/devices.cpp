// Device ids, the mapper's announcements, and the capability queries.
#include <algorithm>
#include <cstring>

#include "platform/mm/name_fields.h"
#include "platform/mm/wave_front.h"

namespace mmfront {
namespace {

constexpr const char* kMapperName = "Wave Mapper";

// A caller's id: an index, the mapper, or an open handle of the direction (which names
// what it was opened on).
bool resolve_id(Direction direction, UINT_PTR id, WaveTarget* target) {
    // WAVE_MAPPER and -1 need no lookup, and the mapper's target carries id 0 only as a filler,
    // because subject and info calls look at the mapper flag first.
    if (is_mapper_id(id)) {
        *target = WaveTarget{true, 0};
        return true;
    }
    if (id < wave_device_count(direction)) {
        *target = WaveTarget{false, static_cast<UINT>(id)};
        return true;
    }
    // A handle cannot be taken for an index: its tag in bits 48 to 55 puts even the smallest input
    // handle at 0x49 << 48, above every UINT count. A closed handle, or one of the other
    // direction, is not found and ends in false.
    if (std::shared_ptr<WaveHandle> open =
            find_wave_handle(direction, reinterpret_cast<void*>(id))) {
        *target = open->target;
        return true;
    }
    return false;
}

template <class Caps>
void fill_common(const mmdrv::WaveDeviceInfo& info, Caps* caps) {
    caps->wMid = info.mid;
    caps->wPid = info.pid;
    caps->vDriverVersion = info.driver_version;
    caps->dwFormats = info.formats;
    caps->wChannels = info.channels;
    caps->wReserved1 = 0;
}

template <class Caps>
void fill_caps(const mmdrv::WaveDeviceInfo& info, Caps* caps) {
    fill_common(info, caps);
    copy_name(info.name, caps->szPname);
    // Only some of the caps records have dwSupport. The requires test drops the assignment for the
    // others at compile time, so one template serves them all.
    if constexpr (requires { caps->dwSupport; }) caps->dwSupport = info.support;
}

// The rules every capability query shares.
template <class Caps>
MMRESULT get_caps(Direction direction, const char* operation, UINT_PTR id, Caps* caps, UINT size) {
    // The facts are gathered from the raw arguments before anything is checked, so that a
    // deviation can answer for a null record or an odd size too.
    mmdev::CallFacts facts;
    facts.operation = operation;
    facts.null_record = caps == nullptr;
    facts.size = size;
    WaveTarget target;
    if (!resolve_id(direction, id, &target)) {
        if (auto answer = deviations().unknown_id_answer(direction, facts)) return *answer;
        return MMSYSERR_BADDEVICEID;
    }
    // The mapper resolves even when there are no devices, so that case has to be refused here
    // unless the deviations allow it.
    if (target.mapper && wave_device_count(direction) == 0 &&
        !deviations().caps_without_devices(direction))
        return MMSYSERR_BADDEVICEID;
    // Asked before the null check below: a deviation's answer, success included, ends the call
    // with the caller's record untouched.
    if (auto answer = deviations().answer(subject_of(direction, target), facts)) return *answer;
    if (!caps) return MMSYSERR_INVALPARAM;
    mmdrv::WaveDeviceInfo info;
    if (!target_info(direction, target, &info)) return MMSYSERR_BADDEVICEID;
    // The record is built whole and then cut to the caller's size. A short size gets the leading
    // fields only, 0 copies nothing and still succeeds, and a size beyond the record leaves the
    // bytes after it as they were.
    Caps full{};
    fill_caps(info, &full);
    std::memcpy(caps, &full, std::min<size_t>(size, sizeof full));
    return MMSYSERR_NOERROR;
}

}  // namespace

// The mapper is not counted, so 0 can be returned while WAVE_MAPPER still resolves.
UINT wave_device_count(Direction direction) {
    return mmfront::driver()->device_count(direction);
}

bool is_mapper_id(UINT_PTR id) {
    // The mapper's id comes in two widths: 0xFFFFFFFF when a 32-bit -1 was zero-extended, and
    // 0xFFFFFFFFFFFFFFFF when it was sign-extended to pointer size.
    return id == WAVE_MAPPER || id == static_cast<UINT_PTR>(-1);
}

mmdev::WaveSubject subject_of(Direction direction, const WaveTarget& target) {
    return mmdev::WaveSubject{direction, target.mapper, target.id};
}

// False only for a device id past the present count, and then *info is not written. The mapper
// always succeeds, even over no devices, when it keeps the default formats and channels.
bool target_info(Direction direction, const WaveTarget& target, mmdrv::WaveDeviceInfo* info) {
    mmdrv::Driver* driver = mmfront::driver();
    const UINT count = wave_device_count(direction);
    if (!target.mapper) {
        if (target.id >= count) return false;
        *info = driver->device_info(direction, target.id);
        deviations().announce(subject_of(direction, target), info);
        return true;
    }
    *info = mmdrv::WaveDeviceInfo{};
    info->name = kMapperName;
    info->driver_version = 0x0100;
    // Only numbers are taken from each device: its description is read in place, not
    // copied with its names.
    for (UINT id = 0; id < count; ++id) {
        const mmdrv::WaveDeviceInfo& device = driver->device_info(direction, id);
        // Each device's formats pass through the deviations before they are merged; the announce
        // call after the loop then has the last word on the merged record.
        info->formats |= deviations().announced_formats(mmdev::WaveSubject{direction, false, id},
                                                        device.formats);
        // The widest device wins: one of 2 channels and one of 6 raise the mapper to at least 6.
        info->channels = std::max(info->channels, device.channels);
        // Only the volume bits are merged; whatever else a device supports is not claimed for the
        // mapper.
        info->support |= device.support & (WAVECAPS_VOLUME | WAVECAPS_LRVOLUME);
    }
    deviations().announce(subject_of(direction, target), info);
    return true;
}

BYTE target_smpte_fps(Direction direction, const WaveTarget& target) {
    // The mapper describes no rate of its own: it announces the default one.
    BYTE described = mmdrv::WaveDeviceInfo{}.smpte_fps;
    if (!target.mapper) {
        // An id past the count gets the default rate directly, without asking the deviations.
        if (target.id >= wave_device_count(direction)) return described;
        described = mmfront::driver()->device_info(direction, target.id).smpte_fps;
    }
    return deviations().announced_smpte_fps(subject_of(direction, target), described);
}

}  // namespace mmfront

using mmfront::Direction;

extern "C" {

UINT waveOutGetNumDevs(void) {
    return mmfront::wave_device_count(Direction::output);
}
UINT waveInGetNumDevs(void) {
    return mmfront::wave_device_count(Direction::input);
}

// The A and W forms differ only in the record type, which picks the template instance, and in the
// operation name that the deviations see.
MMRESULT waveOutGetDevCapsA(UINT_PTR device_id, LPWAVEOUTCAPSA caps, UINT caps_size) {
    return mmfront::get_caps(Direction::output, "waveOutGetDevCapsA", device_id, caps, caps_size);
}
MMRESULT waveOutGetDevCapsW(UINT_PTR device_id, LPWAVEOUTCAPSW caps, UINT caps_size) {
    return mmfront::get_caps(Direction::output, "waveOutGetDevCapsW", device_id, caps, caps_size);
}
MMRESULT waveInGetDevCapsA(UINT_PTR device_id, LPWAVEINCAPSA caps, UINT caps_size) {
    return mmfront::get_caps(Direction::input, "waveInGetDevCapsA", device_id, caps, caps_size);
}
MMRESULT waveInGetDevCapsW(UINT_PTR device_id, LPWAVEINCAPSW caps, UINT caps_size) {
    return mmfront::get_caps(Direction::input, "waveInGetDevCapsW", device_id, caps, caps_size);
}

}  // extern "C"
