/*
 * Works out, sample by sample, what a recording of a looping WAV file should hold, and reports
 * where a real recording departs from it. Samples of each width are first brought to one signed
 * 32-bit scale, then resampled and mapped to the recording's channels, and only then cut to the
 * width compared, so both comparisons and the signal builder share one conversion. Linear
 * recordings must match exactly; coded ones are decoded and may land on either neighbouring value
 * of the code. The comparisons return nothing both when all samples agree and when the file or
 * format leaves nothing to compare.
 */
#include "support/file_reference.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "support/sample_codecs.h"

namespace support {
namespace {

// A sample as a signed 32-bit value, full scale at 2^31.
int32_t value_at(const BYTE* at, WORD bits) {
    // Unsigned arithmetic lets the bytes shift into the sign bit without signed overflow. For 8
    // bits, 128 becomes 0, and 0 becomes 0x80000000, the negative full scale.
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
    // The shift rounds down, not toward zero: at 16 bits, 65535 gives 0 but -1 gives -1.
    return static_cast<long>(value >> (32 - bits));
}

// Channel `channel` of recorded frame `frame` of a recording of `channels` channels at
// `rate`, as a 32-bit value, before it is cut to the recording's width.
int64_t file_value(const WavSignal& file, uint64_t frame, int channel, WORD channels, DWORD rate) {
    // Multiplying before dividing keeps the fraction until the end: a 22050 Hz file recorded at
    // 44100 Hz gives frame 3 from file frame 1. The rate and the file's frame count must not be
    // zero, which the callers check first.
    const uint64_t source = (frame * file.rate / rate) % file.frames();
    const BYTE* in = file.samples.data() + source * file.block_align();
    const size_t width = file.bits / 8;
    if (channels == 1 && file.channels > 1) {
        // Summed in 64 bits, since two full-scale samples already overflow 32.
        int64_t sum = 0;
        for (int k = 0; k < file.channels; ++k) sum += value_at(in + k * width, file.bits);
        return sum / file.channels;
    }
    const int k = channel < file.channels ? channel : file.channels - 1;
    return value_at(in + k * width, file.bits);
}

void note_difference(std::optional<FileDifference>* first, bool* frame_differs, DWORD frame,
                     int channel, long expected, long recorded) {
    // Only the first difference is stored. The flag lets the caller count a frame once, however
    // many of its channels differ.
    if (!*first) *first = FileDifference{frame, channel, expected, recorded, 0};
    *frame_differs = true;
}

// The values of the code nearest `value` at or below it and at or above it, of `levels`
// sorted (the lowest or the highest for a value beyond them).
bool encloses(const int* levels, size_t count, int value, int decoded) {
    // Finds the first level not below `value`. With levels -8, 0 and 8, a value of 3 accepts 0 or
    // 8, 0 accepts only 0, and 20 accepts only 8. The end is tested before the pointer is read.
    const int* above = std::lower_bound(levels, levels + count, value);
    if (above == levels + count) return decoded == levels[count - 1];
    if (*above == value) return decoded == value;
    if (above == levels) return decoded == levels[0];
    return decoded == *above || decoded == *(above - 1);
}

// The 256 values of a G.711 code, sorted.
template <typename Decode>
std::array<int, 256> levels_of(Decode decode) {
    std::array<int, 256> levels;
    for (int code = 0; code < 256; ++code) levels[code] = decode(static_cast<BYTE>(code));
    // The binary search in encloses needs ascending order; levels that occur twice do no harm
    // there.
    std::sort(levels.begin(), levels.end());
    return levels;
}

}  // namespace

std::optional<FileDifference> compare_with_file(const WavSignal& file, const WAVEFORMATEX* format,
                                                const BYTE* recorded, DWORD frames) {
    const WORD bits = format->wBitsPerSample, channels = format->nChannels;
    if (file.frames() == 0 || format->nSamplesPerSec == 0 || channels == 0) return std::nullopt;
    const size_t width = bits / 8;
    std::optional<FileDifference> first;
    for (DWORD i = 0; i < frames; ++i) {
        const BYTE* out = recorded + size_t{i} * format->nBlockAlign;
        bool differs = false;
        for (int c = 0; c < channels; ++c) {
            const long want =
                at_width(file_value(file, i, c, channels, format->nSamplesPerSec), bits);
            const long got = at_width(value_at(out + c * width, bits), bits);
            if (want != got) note_difference(&first, &differs, i, c, want, got);
        }
        // `first` is set by now, because note_difference fills it before it raises the flag.
        if (differs) ++first->frames_differing;
    }
    return first;
}

WavSignal file_recorded_as(const WavSignal& file, DWORD rate, WORD bits, WORD channels,
                           uint64_t frames) {
    WavSignal made;
    made.rate = rate;
    made.bits = bits;
    made.channels = channels;
    if (file.frames() == 0 || rate == 0) return made;
    const size_t width = bits / 8;
    made.samples.resize(frames * made.block_align());
    BYTE* out = made.samples.data();
    for (uint64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c, out += width) {
            // The top `bits` of the value, little-endian; 8-bit samples unsigned.
            auto value = static_cast<uint32_t>(file_value(file, i, c, channels, rate));
            // Flipping the top bit turns signed into unsigned, undoing the offset value_at
            // removes: silence, 0, is written as 128.
            if (bits == 8) value ^= 0x80000000u;
            for (size_t b = 0; b < width; ++b)
                out[b] = static_cast<BYTE>(value >> (32 - 8 * (width - b)));
        }
    return made;
}

std::optional<FileDifference> compare_coded_with_file(const WavSignal& file,
                                                      const WAVEFORMATEX* format,
                                                      const BYTE* recorded, DWORD frames) {
    const WORD channels = format->nChannels;
    if (file.frames() == 0 || format->nSamplesPerSec == 0 || !coded_format(format))
        return std::nullopt;
    static const std::array<int, 256> mulaw = levels_of(mulaw_decode);
    static const std::array<int, 256> alaw = levels_of(alaw_decode);
    const WORD tag = format->wFormatTag;
    // One decoder state per channel, carried from frame to frame, so `recorded` must begin where
    // the encoder started.
    std::vector<AdpcmChannel> states(channels);
    std::optional<FileDifference> first;
    for (DWORD i = 0; i < frames; ++i) {
        const BYTE* frame = recorded + size_t{i} * format->nBlockAlign;
        bool differs = false;
        for (int c = 0; c < channels; ++c) {
            const int want = static_cast<int>(
                at_width(file_value(file, i, c, channels, format->nSamplesPerSec), 16));
            int got = 0;
            bool right = false;
            if (tag == WAVE_FORMAT_ADPCM) {
                // Two channels share a byte, the even one in the low nibble: channel 2 is the low
                // half of byte 1.
                const BYTE byte = frame[c / 2];
                const BYTE nibble = c % 2 != 0 ? byte >> 4 : byte & 0x0F;
                int reachable[16];
                for (BYTE n = 0; n < 16; ++n) {
                    // Each trial decodes on a copy, so all 16 start from the same state. This has
                    // to come before the recorded nibble advances the real one.
                    AdpcmChannel state = states[c];
                    reachable[n] = adpcm_decode(n, &state);
                }
                std::sort(std::begin(reachable), std::end(reachable));
                // Follows the recorded nibble even when it is wrong, so later samples are judged
                // from where a decoder of this recording really stands.
                got = adpcm_decode(nibble, &states[c]);
                right = encloses(reachable, 16, want, got);
            } else {
                const bool is_mulaw = tag == WAVE_FORMAT_MULAW;
                got = is_mulaw ? mulaw_decode(frame[c]) : alaw_decode(frame[c]);
                right = encloses(is_mulaw ? mulaw.data() : alaw.data(), 256, want, got);
            }
            // `want` is the file's value before encoding, so it can differ from `got` in samples
            // that pass.
            if (!right) note_difference(&first, &differs, i, c, want, got);
        }
        if (differs) ++first->frames_differing;
    }
    return first;
}

}  // namespace support
