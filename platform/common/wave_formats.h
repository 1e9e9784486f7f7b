// Facts about wave formats that the front and the drivers share: the format record they
// pass each other, the dwFormats bits and the formats they stand for, linear PCM, and
// sample conversion between PCM formats.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/mmsystem.h"

namespace mmcommon {

// A wave format as the front hands it to a driver: the caller's record, read within
// its valid size (a 16-byte PCM record has no cbSize; extensible fields only when the
// tag is WAVE_FORMAT_EXTENSIBLE and cbSize covers them).
struct WaveFormat {
    WORD tag = 0;
    WORD channels = 0;
    DWORD samples_per_sec = 0;
    DWORD avg_bytes_per_sec = 0;
    WORD block_align = 0;
    WORD bits_per_sample = 0;
    bool extensible = false;  // the fields below are valid
    WORD valid_bits = 0;
    DWORD channel_mask = 0;
    GUID sub_format = {};
};

// One dwFormats bit: the PCM format it announces and its short name ("4S16": 44.1 kHz,
// stereo, 16 bits; "1" 11025, "2" 22050, "4" 44100, "48" 48000, "96" 96000 Hz).
struct CapsBit {
    DWORD bit;
    DWORD rate;
    WORD bits;
    WORD channels;
    std::string_view name;
};
inline constexpr size_t kCapsBitCount = 20;
extern const CapsBit caps_bits[kCapsBitCount];

// The bit that announces a format, or 0 when no bit stands for it (any non-PCM format).
DWORD caps_bit_of(const WaveFormat& format);
// The bit named `name` ("4S16"), if any.
std::optional<DWORD> caps_bit_named(std::string_view name);

// Integer PCM of 8, 16, 24 or 32 bits, as WAVE_FORMAT_PCM or as an extensible record
// with the PCM sub-format and all bits valid, with a consistent block align and byte rate.
bool is_linear_pcm(const WaveFormat& format);

// A PCM format with these values (block align and byte rate derived).
WaveFormat pcm_format(DWORD rate, WORD bits, WORD channels);

// Converts whole frames of `from` at `source` to `to` at `target` (both linear PCM):
// width, channel count and rate (nearest earlier frame). Writes at most `target_bytes`
// and returns the bytes written, a whole number of target frames.
size_t convert_pcm(const WaveFormat& from, const BYTE* source, size_t source_bytes,
                   const WaveFormat& to, BYTE* target, size_t target_bytes);

// What a target frame past the source's last frame gets: the last frame again, or the
// source from its start (a recording that loops).
enum class SourceEnd { hold_last, loop };

// Converts `frames` frames of `from` at `source` (holding `source_frames`) to `to` at
// `target`, both linear PCM: target frame i comes from source frame
// (first + i) * from rate / to rate, the nearest earlier one; a mono target gets the
// channels' mean, extra target channels repeat the last source channel.
void convert_frames(const WaveFormat& from, const BYTE* source, uint64_t source_frames,
                    const WaveFormat& to, BYTE* target, uint64_t first, uint64_t frames,
                    SourceEnd end);

// The target frames that `source_frames` frames make at the target's rate.
uint64_t converted_frames(const WaveFormat& from, uint64_t source_frames, const WaveFormat& to);

// Reads and writes one linear PCM sample as a signed 32-bit value (8-bit samples are
// unsigned on the wire).
int32_t read_sample(const BYTE* at, WORD bits);
void write_sample(BYTE* at, WORD bits, int32_t value);

// The same for a width fixed when compiled, for the loops that convert many samples.
template <int Bits>
inline int32_t read_sample_as(const BYTE* at) {
    if constexpr (Bits == 8) {
        return static_cast<int32_t>((uint32_t{at[0]} - 128u) << 24);
    } else if constexpr (Bits == 16) {
        return static_cast<int32_t>((uint32_t{at[0]} | uint32_t{at[1]} << 8) << 16);
    } else if constexpr (Bits == 24) {
        return static_cast<int32_t>((uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16)
                                    << 8);
    } else {
        return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
                                    uint32_t{at[3]} << 24);
    }
}

template <int Bits>
inline void write_sample_as(BYTE* at, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    if constexpr (Bits == 8) {
        at[0] = static_cast<BYTE>((v >> 24) + 128u);
    } else {
        for (int i = 0; i < Bits / 8; ++i) at[i] = static_cast<BYTE>(v >> (32 - Bits + 8 * i));
    }
}

}  // namespace mmcommon
