// The dwFormats bits, linear PCM and sample conversion.
#include "platform/drivers/wave_formats.h"

#include <algorithm>

namespace mmdrv {

// Maps wave formats to dwFormats bits through one table, and converts linear PCM between rates,
// sample widths and channel counts. convert_pcm() admits both formats through is_linear_pcm(),
// picks a source frame for each target frame and hands the pair to convert_frame(), which uses
// read_sample() and write_sample(). Between those two a sample is a signed 32-bit value aligned to
// the top bit, so no pair of widths needs code of its own.
const CapsBit caps_bits[caps_bit_count] = {
    {WAVE_FORMAT_1M08, 11025, 8, 1, "1M08"},    {WAVE_FORMAT_1S08, 11025, 8, 2, "1S08"},
    {WAVE_FORMAT_1M16, 11025, 16, 1, "1M16"},   {WAVE_FORMAT_1S16, 11025, 16, 2, "1S16"},
    {WAVE_FORMAT_2M08, 22050, 8, 1, "2M08"},    {WAVE_FORMAT_2S08, 22050, 8, 2, "2S08"},
    {WAVE_FORMAT_2M16, 22050, 16, 1, "2M16"},   {WAVE_FORMAT_2S16, 22050, 16, 2, "2S16"},
    {WAVE_FORMAT_4M08, 44100, 8, 1, "4M08"},    {WAVE_FORMAT_4S08, 44100, 8, 2, "4S08"},
    {WAVE_FORMAT_4M16, 44100, 16, 1, "4M16"},   {WAVE_FORMAT_4S16, 44100, 16, 2, "4S16"},
    {WAVE_FORMAT_48M08, 48000, 8, 1, "48M08"},  {WAVE_FORMAT_48S08, 48000, 8, 2, "48S08"},
    {WAVE_FORMAT_48M16, 48000, 16, 1, "48M16"}, {WAVE_FORMAT_48S16, 48000, 16, 2, "48S16"},
    {WAVE_FORMAT_96M08, 96000, 8, 1, "96M08"},  {WAVE_FORMAT_96S08, 96000, 8, 2, "96S08"},
    {WAVE_FORMAT_96M16, 96000, 16, 1, "96M16"}, {WAVE_FORMAT_96S16, 96000, 16, 2, "96S16"},
};

// An extensible format gets the same bit as its plain PCM twin, but only when is_linear_pcm()
// accepts it. Zero means that no bit stands for the format, for example at 8000 Hz.
DWORD caps_bit_of(const WaveFormat& format) {
    if (format.tag != WAVE_FORMAT_PCM &&
        !(format.tag == WAVE_FORMAT_EXTENSIBLE && is_linear_pcm(format)))
        return 0;
    for (const CapsBit& caps : caps_bits)
        if (caps.rate == format.samples_per_sec && caps.bits == format.bits_per_sample &&
            caps.channels == format.channels)
            return caps.bit;
    return 0;
}

std::optional<DWORD> caps_bit_named(std::string_view name) {
    for (const CapsBit& caps : caps_bits)
        if (name == caps.name) return caps.bit;
    return std::nullopt;
}

// A true result also promises non-zero channels, rate and block_align, which convert_pcm() relies
// on for its divisions.
bool is_linear_pcm(const WaveFormat& format) {
    if (format.tag == WAVE_FORMAT_EXTENSIBLE) {
        if (!format.extensible || !(format.sub_format == KSDATAFORMAT_SUBTYPE_PCM) ||
            format.valid_bits != format.bits_per_sample)
            return false;
    } else if (format.tag != WAVE_FORMAT_PCM) {
        return false;
    }
    WORD bits = format.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (format.channels == 0 || format.samples_per_sec == 0) return false;
    // Computed in 32 bits, so a frame too large for the 16-bit block_align fails the comparison
    // and does not wrap. 16-bit stereo at 44100 Hz needs an align of 4 and 176400 bytes per
    // second.
    DWORD align = DWORD{format.channels} * (bits / 8);
    return format.block_align == align &&
           uint64_t{format.avg_bytes_per_sec} == uint64_t{format.samples_per_sec} * align;
}

WaveFormat pcm_format(DWORD rate, WORD bits, WORD channels) {
    WaveFormat format;
    format.tag = WAVE_FORMAT_PCM;
    format.channels = channels;
    format.samples_per_sec = rate;
    format.bits_per_sample = bits;
    format.block_align = static_cast<WORD>(channels * (bits / 8));
    format.avg_bytes_per_sec = rate * format.block_align;
    return format;
}

// Scales to the full 32-bit range by shifting the sample to the top. 8-bit samples are unsigned
// around 128, so 128 becomes 0 and 0 becomes the lowest value; the wider ones are signed already.
// The unsigned arithmetic keeps the shifts free of signed overflow.
int32_t read_sample(const BYTE* at, WORD bits) {
    switch (bits) {
        case 8:
            return static_cast<int32_t>((uint32_t{at[0]} - 128u) << 24);
        case 16:
            return static_cast<int32_t>((uint32_t{at[0]} | uint32_t{at[1]} << 8) << 16);
        case 24:
            return static_cast<int32_t>(
                (uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16) << 8);
        case 32:
            return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 |
                                        uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
        default:
            return 0;
    }
}

// The inverse of read_sample(): the top bytes are kept and the lower ones cut off without
// rounding. An unknown width leaves the target as it was.
void write_sample(BYTE* at, WORD bits, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    switch (bits) {
        case 8:
            at[0] = static_cast<BYTE>((v >> 24) + 128u);
            break;
        case 16:
            at[0] = static_cast<BYTE>(v >> 16);
            at[1] = static_cast<BYTE>(v >> 24);
            break;
        case 24:
            at[0] = static_cast<BYTE>(v >> 8);
            at[1] = static_cast<BYTE>(v >> 16);
            at[2] = static_cast<BYTE>(v >> 24);
            break;
        case 32:
            for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(v >> (8 * i));
            break;
        default:
            break;
    }
}

// Rounds down: 441 frames at 44100 Hz become 480 at 48000 Hz, and a single frame going to 22050 Hz
// becomes none.
uint64_t converted_frames(const WaveFormat& from, uint64_t source_frames, const WaveFormat& to) {
    if (from.samples_per_sec == 0) return 0;
    return source_frames * to.samples_per_sec / from.samples_per_sec;
}

// Needs at least one source channel. Going to mono averages the source channels, with a 64-bit sum
// because two full-scale samples already exceed 32 bits.
void convert_frame(const WaveFormat& from, const BYTE* in, const WaveFormat& to, BYTE* out) {
    const WORD in_width = from.bits_per_sample / 8, out_width = to.bits_per_sample / 8;
    if (to.channels == 1 && from.channels > 1) {
        int64_t sum = 0;
        for (WORD c = 0; c < from.channels; ++c)
            sum += read_sample(in + c * in_width, from.bits_per_sample);
        write_sample(out, to.bits_per_sample, static_cast<int32_t>(sum / from.channels));
        return;
    }
    for (WORD c = 0; c < to.channels; ++c) {
        // Target channels beyond the source repeat its last channel, so mono fills both sides of
        // stereo; surplus source channels are dropped.
        WORD source_channel = std::min<WORD>(c, static_cast<WORD>(from.channels - 1));
        write_sample(out + c * out_width, to.bits_per_sample,
                     read_sample(in + source_channel * in_width, from.bits_per_sample));
    }
}

// Returns the bytes written, in whole target frames and limited by both buffers; whatever follows
// them in the target is left alone. Zero also covers a refused format and a source shorter than
// one frame.
size_t convert_pcm(const WaveFormat& from, const BYTE* source, size_t source_bytes,
                   const WaveFormat& to, BYTE* target, size_t target_bytes) {
    if (!is_linear_pcm(from) || !is_linear_pcm(to)) return 0;
    const uint64_t source_frames = source_bytes / from.block_align;
    if (source_frames == 0) return 0;
    const uint64_t frames = std::min<uint64_t>(converted_frames(from, source_frames, to),
                                               target_bytes / to.block_align);
    for (uint64_t i = 0; i < frames; ++i) {
        // Takes the source frame at or just before the target's moment, without interpolation:
        // from 22050 to 44100 Hz, target frames 2 and 3 both read source frame 1.
        uint64_t j = std::min(i * from.samples_per_sec / to.samples_per_sec, source_frames - 1);
        convert_frame(from, source + j * from.block_align, to, target + i * to.block_align);
    }
    return static_cast<size_t>(frames * to.block_align);
}

}  // namespace mmdrv
