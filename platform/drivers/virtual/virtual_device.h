// One device of the virtual driver as its profile describes it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/drivers/driver.h"

namespace mmdrv::virt {

// The formats a device really takes: a format opens when its tag is listed and its
// rate, width and channel count are each in their list. Non-PCM tags need a consistent
// record of their own kind (8-bit µ-law and A-law, 4-bit ADPCM, 32-bit float).
struct FormatSupport {
    std::vector<DWORD> rates;
    std::vector<WORD> bits;
    std::vector<WORD> channels;
    bool pcm = true;
    bool extensible = false;
    bool mulaw = false;
    bool alaw = false;
    bool adpcm = false;
    bool ieee_float = false;
    // No lists given: the device takes exactly the PCM formats its dwFormats announce.
    bool announced_only = false;
};

// Samples held by a WAV file an input device records from.
struct WavData {
    WaveFormat format;
    std::vector<BYTE> data;
};

enum class RecordSource { silence, tone, file };

// How the device's streams keep time, as the profile describes them (a device that plays
// slow or fast, an input that comes back short or late).
struct StreamTiming {
    // Playback or capture takes this factor times the buffer's duration.
    double speed = 1.0;
    // A recorded buffer holds this many bytes fewer than asked (never below 0).
    uint32_t record_short_bytes = 0;
    // A recorded buffer comes back this many milliseconds after it was filled.
    uint32_t record_delay_ms = 0;
};

struct VirtualDevice {
    Direction direction = Direction::output;
    WaveDeviceInfo info;
    FormatSupport takes;
    StreamTiming timing;

    // Input devices: what they record.
    RecordSource source = RecordSource::silence;
    double frequency = 440.0;
    double amplitude = 0.5;
    std::shared_ptr<const WavData> recording;

    // Output devices: a WAV file that receives what the last stream played.
    std::string wav_path;

    std::atomic<DWORD> volume{0xFFFFFFFFu};
};

// Whether the device takes `format` as it is.
bool device_takes(const VirtualDevice& device, const WaveFormat& format);

}  // namespace mmdrv::virt
