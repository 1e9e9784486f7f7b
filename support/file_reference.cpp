#include "support/file_reference.h"

#include <cstdint>

namespace support {
namespace {

// A sample as a signed 32-bit value, full scale at 2^31.
int32_t value_at(const BYTE* at, WORD bits) {
    switch (bits) {
        case 8:
            return static_cast<int32_t>((uint32_t{at[0]} - 128u) << 24);
        case 16:
            return static_cast<int32_t>((uint32_t{at[0]} | uint32_t{at[1]} << 8) << 16);
        case 24:
            return static_cast<int32_t>(
                (uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16) << 8);
        default:
            return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 |
                                        uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
    }
}

// A 32-bit value cut to `bits`, as a signed number of that width.
long at_width(int64_t value, WORD bits) {
    return static_cast<long>(value >> (32 - bits));
}

}  // namespace

std::optional<FileDifference> compare_with_file(const WavSignal& file, const WAVEFORMATEX* format,
                                                const BYTE* recorded, DWORD frames) {
    const uint64_t file_frames = file.frames();
    const WORD bits = format->wBitsPerSample, channels = format->nChannels;
    if (file_frames == 0 || format->nSamplesPerSec == 0 || channels == 0) return std::nullopt;
    const size_t width = bits / 8, file_width = file.bits / 8;
    std::optional<FileDifference> first;
    for (DWORD i = 0; i < frames; ++i) {
        const uint64_t source = (uint64_t{i} * file.rate / format->nSamplesPerSec) % file_frames;
        const BYTE* in = file.samples.data() + source * file.block_align();
        const BYTE* out = recorded + size_t{i} * format->nBlockAlign;
        bool differs = false;
        for (int c = 0; c < channels; ++c) {
            int64_t expected = 0;
            if (channels == 1 && file.channels > 1) {
                int64_t sum = 0;
                for (int k = 0; k < file.channels; ++k)
                    sum += value_at(in + k * file_width, file.bits);
                expected = sum / file.channels;
            } else {
                const int k = c < file.channels ? c : file.channels - 1;
                expected = value_at(in + k * file_width, file.bits);
            }
            const long want = at_width(expected, bits);
            const long got = at_width(value_at(out + c * width, bits), bits);
            if (want == got) continue;
            if (!first) first = FileDifference{i, c, want, got, 0};
            differs = true;
        }
        if (differs) ++first->frames_differing;
    }
    return first;
}

}  // namespace support
