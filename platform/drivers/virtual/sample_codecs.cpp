#include "platform/drivers/virtual/sample_codecs.h"

#include <algorithm>

#include "platform/common/g711.h"

namespace mmdrv::virt {
namespace {

constexpr int kAdpcmSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kAdpcmIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct AdpcmState {
    int predictor = 0;
    int index = 0;
};

int16_t adpcm_step(AdpcmState& state, int nibble, bool adapts) {
    const int step = kAdpcmSteps[state.index];
    int difference = step >> 3;
    if (nibble & 1) difference += step >> 2;
    if (nibble & 2) difference += step >> 1;
    if (nibble & 4) difference += step;
    state.predictor =
        std::clamp(state.predictor + (nibble & 8 ? -difference : difference), -32768, 32767);
    if (adapts) state.index = std::clamp(state.index + kAdpcmIndexMoves[nibble & 7], 0, 88);
    return static_cast<int16_t>(state.predictor);
}

// The nibble whose step brings the predictor nearest `sample` from below its distance, as
// IMA's encoder picks it; the state moves on as the decoder's will (`adapts` false: as a
// faulty encoder's, whose step stays where it is).
int adpcm_nibble(AdpcmState& state, int16_t sample, bool adapts) {
    int difference = sample - state.predictor;
    int nibble = difference < 0 ? 8 : 0;
    if (difference < 0) difference = -difference;
    int step = kAdpcmSteps[state.index];
    for (int bit = 4; bit != 0; bit >>= 1, step >>= 1)
        if (difference >= step) {
            nibble |= bit;
            difference -= step;
        }
    adpcm_step(state, nibble, adapts);
    return nibble;
}

int16_t get16(const BYTE* pcm, size_t at) {
    return static_cast<int16_t>(pcm[2 * at] | pcm[2 * at + 1] << 8);
}

void put16(std::vector<BYTE>& out, size_t at, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out[2 * at] = static_cast<BYTE>(bits);
    out[2 * at + 1] = static_cast<BYTE>(bits >> 8);
}

}  // namespace

bool companded(const WaveFormat& format) {
    return (format.tag == WAVE_FORMAT_MULAW || format.tag == WAVE_FORMAT_ALAW) &&
           format.bits_per_sample == 8 && format.channels != 0 &&
           format.block_align == format.channels;
}

bool adpcm_frames(const WaveFormat& format) {
    return format.tag == WAVE_FORMAT_ADPCM && format.bits_per_sample == 4 && format.channels != 0 &&
           format.channels % 2 == 0 && format.block_align == format.channels / 2;
}

std::vector<BYTE> decode_to_pcm16(const WaveFormat& format, const BYTE* data, size_t frames,
                                  bool wrongly) {
    const size_t values = frames * format.channels;
    std::vector<BYTE> out;
    if (companded(format)) {
        const bool as_mulaw = (format.tag == WAVE_FORMAT_MULAW) != wrongly;
        out.resize(2 * values);
        for (size_t n = 0; n < values; ++n)
            put16(out, n,
                  as_mulaw ? mmcommon::mulaw_sample(data[n]) : mmcommon::alaw_sample(data[n]));
    } else if (adpcm_frames(format)) {
        out.resize(2 * values);
        std::vector<AdpcmState> states(format.channels);
        for (size_t n = 0; n < values; ++n) {
            const BYTE byte = data[n / 2];
            const int nibble = n % 2 == 0 ? byte & 0x0F : byte >> 4;
            put16(out, n, adpcm_step(states[n % format.channels], nibble, !wrongly));
        }
    }
    return out;
}

void encode_from_pcm16(const WaveFormat& format, const BYTE* pcm, size_t frames, BYTE* out,
                       bool wrongly) {
    const size_t values = frames * format.channels;
    if (companded(format)) {
        const bool as_mulaw = (format.tag == WAVE_FORMAT_MULAW) != wrongly;
        for (size_t n = 0; n < values; ++n)
            out[n] =
                as_mulaw ? mmcommon::mulaw_of(get16(pcm, n)) : mmcommon::alaw_of(get16(pcm, n));
    } else if (adpcm_frames(format)) {
        std::vector<AdpcmState> states(format.channels);
        for (size_t n = 0; n < values; n += 2) {
            const int low = adpcm_nibble(states[n % format.channels], get16(pcm, n), !wrongly);
            const int high =
                adpcm_nibble(states[(n + 1) % format.channels], get16(pcm, n + 1), !wrongly);
            out[n / 2] = static_cast<BYTE>(low | high << 4);
        }
    }
}

}  // namespace mmdrv::virt
