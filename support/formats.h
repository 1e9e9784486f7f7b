// The standard PCM formats and the special formats that the output and capture tests try on
// every device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mmsystem.h"

namespace support {

struct StandardFormat {
    DWORD caps_bit;  // the dwFormats bit announcing the format, or 0
    DWORD sample_rate;
    DWORD bits_per_sample;
    DWORD channels;
};

inline constexpr size_t kStandardFormatCount = 29;
extern const StandardFormat standard_formats[kStandardFormatCount];

// Fills a PCM record for one row (block align and byte rate derived, cbSize 0).
void fill_standard_format(const StandardFormat& row, WAVEFORMATEX* format);
// The same for the 16-byte record without cbSize; writes nothing beyond its 16 bytes.
void fill_pcm_record(const StandardFormat& row, PCMWAVEFORMAT* record);

// What the output and capture tests put in the 16-byte record before a no-access page.
inline constexpr StandardFormat kGuardedRecordFormat = {WAVE_FORMAT_2M08, 22050, 8, 1};

// A format beyond plain PCM, tried with a direct open: mu-law, ADPCM, and extensible PCM in
// stereo, 4 and 6 channels and with 32-bit samples.
struct SpecialFormat {
    WORD tag;
    WORD channels;
    DWORD sample_rate;
    DWORD avg_bytes_per_sec;
    WORD block_align;
    WORD bits_per_sample;
    WORD extra_bytes;  // cbSize: 22 for the extensible rows, else 0
};

inline constexpr size_t kSpecialFormatCount = 6;
extern const SpecialFormat special_formats[kSpecialFormatCount];

// Fills `record` for one row and returns the WAVEFORMATEX to pass. An extensible row also
// gets its tail (every bit valid, SPEAKER_ALL, the PCM sub-format); for the others the
// tail stays zero.
WAVEFORMATEX* fill_special_format(const SpecialFormat& row, WAVEFORMATEXTENSIBLE* record);

// The largest format real devices take: 384 kHz, 32 channels, 32-bit samples. A record
// beyond it (one a service rewrote) gets no tone or buffer: what such a buffer would show
// says nothing about a device, and its size runs to gigabytes.
inline constexpr DWORD kLargestRealRate = 384000;
inline constexpr WORD kLargestRealChannels = 32;
inline constexpr WORD kLargestRealBits = 32;
inline constexpr uint64_t kLargestRealBytesPerSecond =
    uint64_t{kLargestRealRate} * kLargestRealChannels * (kLargestRealBits / 8);

// Whether `format` is within the largest real format and a buffer of `bytes` for `seconds`
// of it no larger than that format needs.
bool within_real_formats(const WAVEFORMATEX* format, uint64_t bytes, double seconds);

}  // namespace support
