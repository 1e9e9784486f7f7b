// Wave formats as ALSA sample formats, within the limits the service keeps whatever a
// device says: a device that takes anything (the null plugin takes up to 2^30 channels at
// any rate) still refuses what no wave device plays.
#pragma once

#include <optional>

#include "platform/drivers/alsa/libasound.h"
#include "platform/drivers/driver.h"

namespace mmdrv::alsa {

// The highest rate and the most channels a wave format may ask of an ALSA device.
constexpr DWORD kHighestRate = 384000;
constexpr WORD kMostChannels = 32;

struct AlsaFormat {
    snd_pcm_format_t sample;
    unsigned channels;
    unsigned rate;
};

// ALSA's sample format, channels and rate for a wave format, or nothing when the service
// plays no such format (11-bit samples, ADPCM, 2 MHz, a block align that is not the frame).
std::optional<AlsaFormat> to_alsa_format(const WaveFormat& format);

}  // namespace mmdrv::alsa
