// Straightforward per-sample encoding and per-frame conversion of linear PCM, written
// independently of the service's bulk code so that tests can compare the two byte for byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/drivers/driver.h"

namespace pcm_reference {

// A sample as a signed 32-bit value, full scale in the top bits; 8-bit samples are unsigned.
inline int32_t read(const BYTE* at, int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits / 8; ++i) v |= uint32_t{at[i]} << (32 - bits + 8 * i);
    if (bits == 8) v ^= 0x80000000u;
    return static_cast<int32_t>(v);
}

inline void write(BYTE* at, int bits, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    if (bits == 8) v ^= 0x80000000u;
    for (int i = 0; i < bits / 8; ++i) at[i] = static_cast<BYTE>(v >> (32 - bits + 8 * i));
}

// One frame: a mono target gets the mean of the source channels; otherwise target
// channel c is source channel c, the last source channel standing in for missing ones.
inline void convert_frame(const mmcommon::WaveFormat& from, const BYTE* in,
                          const mmcommon::WaveFormat& to, BYTE* out) {
    const int in_width = from.bits_per_sample / 8, out_width = to.bits_per_sample / 8;
    if (to.channels == 1 && from.channels > 1) {
        int64_t sum = 0;
        for (int c = 0; c < from.channels; ++c)
            sum += read(in + c * in_width, from.bits_per_sample);
        write(out, to.bits_per_sample, static_cast<int32_t>(sum / from.channels));
        return;
    }
    for (int c = 0; c < to.channels; ++c) {
        int source = std::min(c, from.channels - 1);
        write(out + c * out_width, to.bits_per_sample,
              read(in + source * in_width, from.bits_per_sample));
    }
}

// Target frames `first` to `first + frames` of a conversion, frame by frame: target frame i
// comes from source frame i * from rate / to rate, wrapped round the source when it loops,
// held at its last frame when it does not.
inline std::vector<BYTE> convert_frames(const mmcommon::WaveFormat& from, const BYTE* source,
                                        uint64_t source_frames, const mmcommon::WaveFormat& to,
                                        uint64_t first, uint64_t frames, mmcommon::SourceEnd end) {
    std::vector<BYTE> target(frames * to.block_align);
    for (uint64_t i = 0; i < frames; ++i) {
        uint64_t at = (first + i) * from.samples_per_sec / to.samples_per_sec;
        at =
            end == mmcommon::SourceEnd::loop ? at % source_frames : std::min(at, source_frames - 1);
        convert_frame(from, source + at * from.block_align, to, target.data() + i * to.block_align);
    }
    return target;
}

inline std::vector<BYTE> random_bytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<BYTE> bytes(count);
    for (BYTE& b : bytes) b = static_cast<BYTE>(random());
    return bytes;
}

}  // namespace pcm_reference
