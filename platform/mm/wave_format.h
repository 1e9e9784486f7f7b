// The caller's format record: reading it within its valid size, finding a device and a
// format to open it on, and converting streams for the mapper.
#pragma once

#include "platform/mm/wave_front.h"

namespace mmfront {

// Reads a WAVE_FORMAT_PCM record as its 16 bytes only; other tags as a WAVEFORMATEX,
// and the extensible fields when the tag is WAVE_FORMAT_EXTENSIBLE and cbSize covers them.
mmcommon::WaveFormat read_caller_format(const WAVEFORMATEX* record);

// Writes rate, width and channels into the caller's record (the 16-byte part only),
// with block align and byte rate to match.
void rewrite_caller_format(const WAVEFORMATEX* record, DWORD rate, WORD bits, WORD channels);

// How an open goes: on which device, in which format, and whether the front converts
// between the caller's format and the device's or rewrites the caller's record.
struct OpenPlan {
    UINT device = 0;
    mmcommon::WaveFormat device_format;
    bool convert = false;
    bool rewrite_caller = false;
};

// WAVERR_BADFORMAT when no device of the target takes the format in a way the flags allow
// (and the deviations offer no format in its place).
MMRESULT plan_open(Direction direction, const WaveTarget& target,
                   const mmcommon::WaveFormat& wanted, DWORD flags, OpenPlan* plan);

// A stream in the caller's format over a device stream in another PCM format.
std::unique_ptr<mmdrv::WaveStream> make_converting_stream(
    Direction direction, std::unique_ptr<mmdrv::WaveStream> inner,
    const mmcommon::WaveFormat& outer, const mmcommon::WaveFormat& device_format);

}  // namespace mmfront
