// The suites' own reader of RIFF WAVE files (linear PCM), for a file the user states as what
// an input receives (MMTEST_INPUT_SIGNAL). It reads the file as it is on disk, above the API,
// and refuses a malformed one with a reason that names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mmsystem.h"

namespace support {

// The most sample bytes kept of a file: a longer one is kept (and loops) up to there, as an
// input that records a file keeps it. 16 MiB is 95 s of 44.1 kHz 16-bit stereo.
inline constexpr uint64_t kLongestWavSamples = 16u << 20;

struct WavSignal {
    WORD channels = 0;
    DWORD rate = 0;
    WORD bits = 0;              // 8, 16, 24 or 32 (8-bit samples unsigned)
    std::vector<BYTE> samples;  // whole frames, at most kLongestWavSamples bytes

    WORD block_align() const { return static_cast<WORD>(channels * (bits / 8)); }
    size_t frames() const { return block_align() != 0 ? samples.size() / block_align() : 0; }
};

// Reads a linear PCM file (WAVE_FORMAT_PCM, or extensible PCM with every bit valid) of 8,
// 16, 24 or 32 bits, 1 to 32 channels, 1 to 384000 Hz, holding at least one frame. false,
// with the reason in `reason` ("PATH: ..."), when it cannot be read or is anything else: a
// chunk that runs past the end of the file, no format or data chunk, a format of another
// kind or inconsistent with itself.
bool read_wav_signal(const std::string& path, WavSignal* wav, std::string* reason);

}  // namespace support
