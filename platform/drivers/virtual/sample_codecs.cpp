/*
 * Converts between interleaved 16-bit PCM and the coded formats one buffer at a time, with no
 * state kept between calls. decode_to_pcm16 and encode_from_pcm16 first sort the format with
 * companded and adpcm_frames, then either map each sample on its own (G.711) or run one predictor
 * and step index per channel through the buffer (ADPCM). Both ADPCM directions advance that state
 * through adpcm_step, so the encoder tracks exactly what the decoder will reconstruct. The ADPCM
 * moves are computed at compile time, the G.711 decoding tables on first use.
 */
#include "platform/drivers/virtual/sample_codecs.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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

// What a nibble does at each step index: the difference it adds to the predictor (its sign
// bit included) and the step index it moves to.
struct AdpcmMove {
    int32_t difference;
    int32_t next;
};

// Worked out once per step index and nibble, so that a sample costs one lookup. At index 0 (step
// 7), nibble 7 adds 0 + 1 + 3 + 7 = 11 and moves to index 8; nibble 15 subtracts 11 and moves
// there too.
constexpr auto kAdpcmMoves = [] {
    std::array<std::array<AdpcmMove, 16>, 89> moves{};
    for (int index = 0; index < 89; ++index) {
        const int step = kAdpcmSteps[index];
        for (int nibble = 0; nibble < 16; ++nibble) {
            // Each part is shifted, and so truncated, by itself. Folding them into one product
            // changes the result: 7 * 15 / 8 is 13, not 11.
            int difference = step >> 3;
            if (nibble & 1) difference += step >> 2;
            if (nibble & 2) difference += step >> 1;
            if (nibble & 4) difference += step;
            moves[index][nibble] = {nibble & 8 ? -difference : difference,
                                    std::clamp(index + kAdpcmIndexMoves[nibble & 7], 0, 88)};
        }
    }
    return moves;
}();

// With `Adapts` false the index keeps its starting value 0, so the step stays 7 and a sample can
// move the predictor by at most 11.
template <bool Adapts>
int16_t adpcm_step(AdpcmState& state, int nibble) {
    const AdpcmMove& move = kAdpcmMoves[state.index][nibble];
    // Clamping the stored predictor, not just the result, keeps the cast below lossless and makes
    // the next sample start from the clamped value.
    state.predictor = std::clamp(state.predictor + move.difference, -32768, 32767);
    if (Adapts) state.index = move.next;
    return static_cast<int16_t>(state.predictor);
}

// The nibble whose step brings the predictor nearest `sample` from below its distance, as
// IMA's encoder picks it; the state moves on as the decoder's will (`Adapts` false: as a
// faulty encoder's, whose step stays where it is).
template <bool Adapts>
int adpcm_nibble(AdpcmState& state, int16_t sample) {
    int difference = sample - state.predictor;
    int nibble = difference < 0 ? 8 : 0;
    difference = std::abs(difference);
    const int step = kAdpcmSteps[state.index];
    // The parts shrink by the same shifts the move table uses. For step 7, predictor 0 and sample
    // 10: 10 >= 7 sets bit 4 and leaves 3, 3 >= 3 sets bit 2 and leaves 0, and part 1 sets
    // nothing. Nibble 6 then brings the predictor to 0 + 3 + 7 = 10.
    for (int bit = 4, part = step; bit != 0; bit >>= 1, part >>= 1) {
        const bool set = difference >= part;
        nibble |= set ? bit : 0;
        difference -= set ? part : 0;
    }
    // Moves on from the reconstructed value rather than from `sample`, so that coding errors are
    // corrected by later nibbles instead of adding up.
    adpcm_step<Adapts>(state, nibble);
    return nibble;
}

// `at` counts samples, not bytes. Bytes 0x00 0x80 give -32768.
int16_t get16(const BYTE* pcm, size_t at) {
    return static_cast<int16_t>(pcm[2 * at] | pcm[2 * at + 1] << 8);
}

// Writes in place, so `out` must already be sized to hold sample `at`.
void put16(std::vector<BYTE>& out, size_t at, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out[2 * at] = static_cast<BYTE>(bits);
    out[2 * at + 1] = static_cast<BYTE>(bits >> 8);
}

struct G711Values {
    int16_t mulaw[256], alaw[256];
};

const G711Values& g711_tables() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the pointers g711_values hands out stay valid afterwards.
    static const G711Values tables = [] {
        G711Values made;
        for (int code = 0; code < 256; ++code) {
            made.mulaw[code] = mmcommon::mulaw_sample(static_cast<BYTE>(code));
            made.alaw[code] = mmcommon::alaw_sample(static_cast<BYTE>(code));
        }
        return made;
    }();
    return tables;
}

// The channels of `frames` frames of ADPCM at `data`, one frame of nibbles a block, decoded
// into 16-bit samples at `out`.
template <bool Adapts>
void decode_adpcm(const BYTE* data, size_t frames, WORD channels, std::vector<BYTE>& out) {
    std::vector<AdpcmState> state(channels);
    const size_t align = channels / 2;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; c += 2) {
            // A byte carries two neighbouring channels, which is why the channel count must be
            // even. With 4 channels, frame 3 and c = 2 read byte 3 * 2 + 1 = 7 and write samples
            // 14 and 15.
            const BYTE byte = data[f * align + c / 2];
            put16(out, f * channels + c, adpcm_step<Adapts>(state[c], byte & 0x0F));
            put16(out, f * channels + c + 1, adpcm_step<Adapts>(state[c + 1], byte >> 4));
        }
    }
}

// The channels of `frames` frames of 16-bit samples at `pcm` encoded in ADPCM at `out`.
template <bool Adapts>
void encode_adpcm(const BYTE* pcm, size_t frames, WORD channels, BYTE* out) {
    std::vector<AdpcmState> states(channels);
    for (size_t f = 0; f < frames; ++f) {
        for (WORD c = 0; c < channels; c += 2) {
            const size_t n = f * channels + c;
            const int low = adpcm_nibble<Adapts>(states[c], get16(pcm, n));
            const int high = adpcm_nibble<Adapts>(states[c + 1], get16(pcm, n + 1));
            out[n / 2] = static_cast<BYTE>(low | high << 4);
        }
    }
}

}  // namespace

const int16_t* g711_values(const WaveFormat& format, bool wrongly) {
    // `!=` works as an exclusive or: `wrongly` swaps the two tables. A tag that is not µ-law
    // counts as A-law, so callers check companded() first.
    return (format.tag == WAVE_FORMAT_MULAW) != wrongly ? g711_tables().mulaw : g711_tables().alaw;
}

bool companded(const WaveFormat& format) {
    // One byte per channel in a block is what lets the codecs index `data` and `out` by sample
    // number without leaving the frames.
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
        const int16_t* value = g711_values(format, wrongly);
        out.resize(2 * values);
        for (size_t n = 0; n < values; ++n) put16(out, n, value[data[n]]);
    } else if (adpcm_frames(format)) {
        out.resize(2 * values);
        if (wrongly)
            decode_adpcm<false>(data, frames, format.channels, out);
        else
            decode_adpcm<true>(data, frames, format.channels, out);
    }
    return out;
}

void encode_from_pcm16(const WaveFormat& format, const BYTE* pcm, size_t frames, BYTE* out,
                       bool wrongly) {
    // For a format that is neither companded nor ADPCM frames, `out` is left untouched.
    const size_t values = frames * format.channels;
    if (companded(format)) {
        const bool as_mulaw = (format.tag == WAVE_FORMAT_MULAW) != wrongly;
        for (size_t n = 0; n < values; ++n)
            out[n] =
                as_mulaw ? mmcommon::mulaw_of(get16(pcm, n)) : mmcommon::alaw_of(get16(pcm, n));
    } else if (adpcm_frames(format)) {
        if (wrongly)
            encode_adpcm<false>(pcm, frames, format.channels, out);
        else
            encode_adpcm<true>(pcm, frames, format.channels, out);
    }
}

}  // namespace mmdrv::virt
