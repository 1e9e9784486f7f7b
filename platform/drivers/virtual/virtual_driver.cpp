// The virtual driver's devices, streams and mixers.
#include "platform/drivers/virtual/virtual_driver.h"

#include <algorithm>

#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/virtual_streams.h"

namespace mmdrv::virt {
namespace {

template <class T>
bool listed(const std::vector<T>& values, T value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Each property is checked by itself, so every combination of listed values passes, and an empty
// list refuses everything.
bool in_lists(const FormatSupport& takes, const WaveFormat& format) {
    return listed(takes.rates, format.samples_per_sec) &&
           listed(takes.bits, format.bits_per_sample) && listed(takes.channels, format.channels);
}

// The product is taken in 64 bits because 32 would wrap: a rate of 0x80000000 with block align 2
// would give 0 and match a byte rate of 0.
bool consistent(const WaveFormat& format) {
    return format.channels && format.samples_per_sec && format.block_align &&
           uint64_t{format.avg_bytes_per_sec} ==
               uint64_t{format.samples_per_sec} * format.block_align;
}

}  // namespace

bool device_takes(const VirtualDevice& device, const WaveFormat& format) {
    const FormatSupport& takes = device.takes;
    // Here the lists and the tag flags are ignored; only the bits in info.formats decide, and a
    // format without such a bit is refused.
    if (takes.announced_only) {
        DWORD bit = mmcommon::caps_bit_of(format);
        return format.tag == WAVE_FORMAT_PCM && mmcommon::is_linear_pcm(format) && bit &&
               (device.info.formats & bit);
    }
    switch (format.tag) {
        case WAVE_FORMAT_PCM:
            return takes.pcm && mmcommon::is_linear_pcm(format) && in_lists(takes, format);
        case WAVE_FORMAT_EXTENSIBLE:
            return takes.extensible && mmcommon::is_linear_pcm(format) && in_lists(takes, format);
        case WAVE_FORMAT_MULAW:
        case WAVE_FORMAT_ALAW: {
            // The two laws differ only in their flag. Their width is fixed at 8, so `takes.bits`
            // is not consulted: a device that lists only 16 bits can still take them.
            bool tagged = format.tag == WAVE_FORMAT_MULAW ? takes.mulaw : takes.alaw;
            return tagged && format.bits_per_sample == 8 && format.block_align == format.channels &&
                   consistent(format) && listed(takes.rates, format.samples_per_sec) &&
                   listed(takes.channels, format.channels);
        }
        // consistent() is not asked for, since an ADPCM block may hold many frames and its byte
        // rate is then not rate times block align. adpcm_frames is stricter, so a format taken
        // here can still be one that decode_to_pcm16 returns empty for.
        case WAVE_FORMAT_ADPCM:
            return takes.adpcm && format.bits_per_sample == 4 && format.block_align != 0 &&
                   format.avg_bytes_per_sec != 0 && listed(takes.rates, format.samples_per_sec) &&
                   listed(takes.channels, format.channels);
        case WAVE_FORMAT_IEEE_FLOAT:
            return takes.ieee_float && format.bits_per_sample == 32 &&
                   format.block_align == format.channels * 4 && consistent(format) &&
                   listed(takes.rates, format.samples_per_sec) &&
                   listed(takes.channels, format.channels);
        default:
            return false;
    }
}

// The devices stay behind their unique_ptrs, so moving the vectors does not change their
// addresses. Streams keep a reference to their device, so the driver must outlive them.
VirtualDriver::VirtualDriver(VirtualDescription description)
    : clock_(description.clock),
      outputs_(std::move(description.outputs)),
      inputs_(std::move(description.inputs)),
      mixers_(std::move(description.mixers)) {}

// Null for an id past the end; as UINT is unsigned, one comparison covers that, the wave mapper's
// (UINT)-1 included. The public methods below rely on this check.
VirtualDevice* VirtualDriver::device(Direction direction, UINT id) {
    auto& devices = direction == Direction::output ? outputs_ : inputs_;
    return id < devices.size() ? devices[id].get() : nullptr;
}

UINT VirtualDriver::device_count(Direction direction) {
    return static_cast<UINT>(direction == Direction::output ? outputs_.size() : inputs_.size());
}

const WaveDeviceInfo& VirtualDriver::device_info(Direction direction, UINT id) {
    // An unknown id gets this shared empty record, so the reference is valid either way;
    // device_count tells which ids exist.
    static const WaveDeviceInfo none;
    VirtualDevice* found = device(direction, id);
    return found ? found->info : none;
}

bool VirtualDriver::takes_format(Direction direction, UINT id, const WaveFormat& format) {
    VirtualDevice* found = device(direction, id);
    return found && device_takes(*found, format);
}

MMRESULT VirtualDriver::open_stream(Direction direction, UINT id, const WaveFormat& format,
                                    std::unique_ptr<WaveStream>* stream) {
    // The id is judged before the format, by the same device_takes that answers takes_format, so
    // the two agree. `*stream` is written only on success.
    VirtualDevice* found = device(direction, id);
    if (!found) return MMSYSERR_BADDEVICEID;
    if (!device_takes(*found, format)) return WAVERR_BADFORMAT;
    *stream = make_virtual_stream(*found, format);
    return MMSYSERR_NOERROR;
}

MMRESULT VirtualDriver::get_device_volume(Direction direction, UINT id, DWORD* volume) {
    VirtualDevice* found = device(direction, id);
    if (!found) return MMSYSERR_BADDEVICEID;
    *volume = found->volume.load();
    return MMSYSERR_NOERROR;
}

MMRESULT VirtualDriver::set_device_volume(Direction direction, UINT id, DWORD volume) {
    VirtualDevice* found = device(direction, id);
    if (!found) return MMSYSERR_BADDEVICEID;
    // Open streams of the device read and write this same atomic, so the change shows in their
    // get_volume at once. A monitor is given the value when a buffer begins, so a buffer already
    // playing keeps the old one.
    found->volume.store(volume);
    return MMSYSERR_NOERROR;
}

UINT VirtualDriver::mixer_count() {
    return mixers_.count();
}
const MixerInfo& VirtualDriver::mixer_info(UINT id) {
    return mixers_.info(id);
}
MMRESULT VirtualDriver::get_control_value(UINT mixer, DWORD control_id, DWORD channel,
                                          DWORD* value) {
    // VirtualMixers checks the ids and does the locking, so nothing is verified here.
    return mixers_.get_value(mixer, control_id, channel, value);
}
MMRESULT VirtualDriver::set_control_value(UINT mixer, DWORD control_id, DWORD channel,
                                          DWORD value) {
    return mixers_.set_value(mixer, control_id, channel, value);
}

}  // namespace mmdrv::virt
