// G.711 as its recommendation tabulates it (µ-law with a bias of 132 on 14 bits, A-law on
// 13 bits with even bits inverted), and IMA's 4-bit ADPCM.
#include "support/sample_codecs.h"

#include <algorithm>

namespace support {

namespace {

constexpr int kMulawBias = 0x84;
// With the bias added this makes 32767, the most segment 7 can hold; 32768 + 132 would wrap the
// mantissa to 0 and turn the loudest samples quieter.
constexpr int kMulawClip = 32635;

// The segment of a magnitude: the number of times it can be halved before it fits `base`.
int segment_of(int magnitude, int base) {
    // The cap at 7 keeps the segment within three bits. With base 0x100, 1132 reaches 256, 512 and
    // 1024 but not 2048, so its segment is 3.
    int segment = 0;
    while (segment < 7 && magnitude >= base << segment) ++segment;
    return segment;
}

constexpr int kAdpcmSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kAdpcmIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

BYTE mulaw_encode(int16_t sample) {
    const bool negative = sample < 0;
    // Negated as an int, since 32768 does not fit int16_t.
    const int magnitude = std::min(negative ? -int{sample} : int{sample}, kMulawClip) + kMulawBias;
    // The biased magnitude is at least 0x84: segment 0 holds 0x84..0xFF.
    const int segment = segment_of(magnitude, 0x100);
    // Takes the four bits below the leading one. Sample 1000 gives magnitude 1132, segment 3 and
    // mantissa 1, so 0x31, stored inverted as 0xCE.
    const int mantissa = (magnitude >> (segment + 3)) & 0x0F;
    return static_cast<BYTE>(~((negative ? 0x80 : 0) | segment << 4 | mantissa));
}

int16_t mulaw_decode(BYTE code) {
    const int u = static_cast<BYTE>(~code);
    // The bias puts back the leading bit (0x80) and adds half a step (4). Code 0xCE gives 140 << 3
    // = 1120, and less 132 that is 988 for the original 1000.
    const int magnitude = (((u & 0x0F) << 3) + kMulawBias) << ((u >> 4) & 0x07);
    return static_cast<int16_t>(u & 0x80 ? kMulawBias - magnitude : magnitude - kMulawBias);
}

BYTE alaw_encode(int16_t sample) {
    // 13 bits; a negative value is coded as its ones' complement.
    int magnitude = sample >> 3;
    const bool negative = magnitude < 0;
    // Maps -1 to 0 and -4096 to 4095, so the lowest sample still fits segment 7 without a clip.
    if (negative) magnitude = -magnitude - 1;
    const int segment = segment_of(magnitude, 32);
    // Segments 0 and 1 have the same step size, hence a shift by 1 in both. Sample 1000 becomes
    // 125, segment 2, mantissa 15: 0xAF, then 0xFA after the XOR.
    const int mantissa = segment == 0 ? magnitude >> 1 : (magnitude >> segment) & 0x0F;
    return static_cast<BYTE>(((negative ? 0 : 0x80) | segment << 4 | mantissa) ^ 0x55);
}

int16_t alaw_decode(BYTE code) {
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 0x07;
    int magnitude = ((a & 0x0F) << 4) + 8;
    // Restores the leading bit that segments above 0 leave out; 0xFA comes back as (248 + 256) <<
    // 1 = 1008.
    if (segment != 0) magnitude = (magnitude + 0x100) << (segment - 1);
    return static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
}

int16_t adpcm_decode(BYTE nibble, AdpcmChannel* state) {
    const int step = kAdpcmSteps[state->index];
    // Each term is truncated on its own, which is part of the result: step 7 with nibble 6 gives 0
    // + 3 + 7 = 10.
    int difference = step >> 3;
    if (nibble & 1) difference += step >> 2;
    if (nibble & 2) difference += step >> 1;
    if (nibble & 4) difference += step;
    state->predictor += nibble & 8 ? -difference : difference;
    state->predictor = std::clamp(state->predictor, -32768, 32767);
    // The new index counts from the next sample on; the clamp keeps it inside the 89 steps.
    state->index = std::clamp(state->index + kAdpcmIndexMoves[nibble & 7], 0, 88);
    return static_cast<int16_t>(state->predictor);
}

BYTE adpcm_encode(int16_t sample, AdpcmChannel* state) {
    int difference = sample - state->predictor;
    BYTE nibble = 0;
    if (difference < 0) {
        nibble = 8;
        difference = -difference;
    }
    int step = kAdpcmSteps[state->index];
    // Tries the step, its half and its quarter. From a fresh state, sample 10 takes 7, then 3, and
    // leaves 0: nibble 6, which decodes to exactly 10.
    for (BYTE bit = 4; bit != 0; bit >>= 1, step >>= 1)
        if (difference >= step) {
            nibble |= bit;
            difference -= step;
        }
    adpcm_decode(nibble, state);  // the encoder follows what a decoder will hear
    return nibble;
}

bool coded_format(const WAVEFORMATEX* format) {
    const WORD channels = format->nChannels;
    // write_coded divides by the channel count once a format is accepted here.
    if (channels == 0) return false;
    switch (format->wFormatTag) {
        case WAVE_FORMAT_MULAW:
        case WAVE_FORMAT_ALAW:
            return format->wBitsPerSample == 8 && format->nBlockAlign == channels;
        case WAVE_FORMAT_ADPCM:
            return format->wBitsPerSample == 4 && channels % 2 == 0 &&
                   format->nBlockAlign == channels / 2;
        default:
            return false;
    }
}

void encode_frames(const WAVEFORMATEX* format, const int16_t* samples, size_t frames, BYTE* out,
                   AdpcmChannel* adpcm) {
    const WORD channels = format->nChannels;
    const size_t values = frames * channels;
    switch (format->wFormatTag) {
        case WAVE_FORMAT_MULAW:
            for (size_t n = 0; n < values; ++n) out[n] = mulaw_encode(samples[n]);
            return;
        case WAVE_FORMAT_ALAW:
            for (size_t n = 0; n < values; ++n) out[n] = alaw_encode(samples[n]);
            return;
        default:
            // Channel c of a frame is nibble c, the low nibble of a byte first.
            for (size_t n = 0; n < values; n += 2) {
                // The even channel count that coded_format demands keeps n + 1 in the same frame
                // and c + 1 among the states.
                const WORD c = static_cast<WORD>(n % channels);
                const BYTE low = adpcm_encode(samples[n], &adpcm[c]);
                const BYTE high = adpcm_encode(samples[n + 1], &adpcm[c + 1]);
                out[n / 2] = static_cast<BYTE>(low | high << 4);
            }
            return;
    }
}

namespace {

constexpr float kDecodedScale = 1.0f / 32768.0f;

// What each of the 256 codes of a G.711 law decodes to, as a float of full scale 1.
struct G711Floats {
    float mulaw[256], alaw[256];
    G711Floats() {
        for (int code = 0; code < 256; ++code) {
            mulaw[code] = mulaw_decode(static_cast<BYTE>(code)) * kDecodedScale;
            alaw[code] = alaw_decode(static_cast<BYTE>(code)) * kDecodedScale;
        }
    }
};

}  // namespace

void decode_channel(const WAVEFORMATEX* format, const BYTE* data, size_t frames, int channel,
                    float* out) {
    const size_t align = format->nBlockAlign;
    constexpr float kScale = kDecodedScale;
    // Built once, on the first call, and only read afterwards.
    static const G711Floats g711;
    switch (format->wFormatTag) {
        case WAVE_FORMAT_MULAW:
            for (size_t n = 0; n < frames; ++n) out[n] = g711.mulaw[data[n * align + channel]];
            return;
        case WAVE_FORMAT_ALAW:
            for (size_t n = 0; n < frames; ++n) out[n] = g711.alaw[data[n * align + channel]];
            return;
        default: {
            // Fresh on every call, so a recording has to be decoded from its first frame in a
            // single call: each nibble's value depends on those before it.
            AdpcmChannel state;
            const bool high = channel % 2 != 0;
            for (size_t n = 0; n < frames; ++n) {
                const BYTE byte = data[n * align + channel / 2];
                out[n] = adpcm_decode(high ? byte >> 4 : byte & 0x0F, &state) * kScale;
            }
            return;
        }
    }
}

}  // namespace support
