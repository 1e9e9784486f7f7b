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

enum class RecordSource { silence, tone, file, loopback };

class Monitor;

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

// What a device does wrong to the sound itself, as the profile describes it. Outputs: what
// their monitor hears of each buffer; inputs: what they record.
struct SoundFaults {
    bool silent = false;           // outputs: every buffer plays as silence
    int dropped_channel = -1;      // outputs: their channel of this number (from 0) is silent
    bool swaps_channels = false;   // outputs: the first two channels play on each other's side
    bool flips_8bit_sign = false;  // outputs: 8-bit samples are taken as signed
    double gain = 1.0;             // outputs: every sample is scaled by this
    double clip = 1.0;             // outputs: samples are clipped at this part of full scale
    uint32_t gap_ms = 0;           // outputs: this much of each buffer's middle plays as silence
    uint32_t late_ms = 0;          // outputs: each buffer sounds this much after it starts
    bool decodes_wrongly = false;  // outputs: µ-law by A-law's rule and back, ADPCM unadapted
    bool records_zeros = false;    // inputs: every recorded sample is zero
    bool encodes_wrongly = false;  // inputs: µ-law by A-law's rule and back, ADPCM unadapted
};

struct VirtualDevice {
    Direction direction = Direction::output;
    WaveDeviceInfo info;
    FormatSupport takes;
    StreamTiming timing;
    SoundFaults sound;

    // Input devices: what they record.
    RecordSource source = RecordSource::silence;
    double frequency = 440.0;
    double amplitude = 0.5;
    std::shared_ptr<const WavData> recording;
    // Loopback inputs: the output they hear (its index) and that output's monitor.
    UINT hears = 0;
    std::shared_ptr<Monitor> heard;

    // Output devices: a WAV file that receives what the last stream played.
    std::string wav_path;
    // Outputs that a loopback input hears: what they played, when.
    std::shared_ptr<Monitor> monitor;

    std::atomic<DWORD> volume{0xFFFFFFFFu};
};

// Whether the device takes `format` as it is.
bool device_takes(const VirtualDevice& device, const WaveFormat& format);

}  // namespace mmdrv::virt
