#include "support/tone_analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace support {
namespace {

// A window below this root mean square (-60 dB of full scale) is silence whatever else
// the recording holds.
constexpr double kSilenceRms = 1e-3;
// A window is loud when its root mean square reaches this part of the loudest window's:
// a tone whose level is off is still found, and a gap (silence, or noise far below the
// tone) is quiet.
constexpr double kLoudPart = 0.25;
// The sound's edges are its first and last samples above this part of its peak.
constexpr double kEdgePart = 0.05;
// Crossings are counted away from the edges, which the start of a stream may blur.
constexpr double kEdgeSkipS = 0.005;
// The level is measured in blocks of whole periods of about this length (20 ms: 9 periods
// of 440 Hz), when the sound holds at least kLeastLevelBlocks of them; a shorter sound is
// measured whole.
constexpr double kLevelBlockS = 0.02;
constexpr size_t kLeastLevelBlocks = 5;

// The phases of a complex tone of `hz` at `rate`: cos and sin of w j for the j of a block,
// and of w kBlock, the step from one block to the next. They depend on the frequency alone,
// so one table serves every stretch of a sound that is measured.
struct TonePhases {
    static constexpr size_t kBlock = 128;
    alignas(16) double cosines[kBlock];
    alignas(16) double sines[kBlock];
    double block_c, block_s;

    TonePhases(double rate, double hz) {
        const double w = 2 * std::numbers::pi * hz / rate;
        // From a rotation checked against the exact values every 16 steps.
        for (size_t j = 0; j < kBlock; j += 16) {
            cosines[j] = std::cos(w * static_cast<double>(j));
            sines[j] = std::sin(w * static_cast<double>(j));
        }
        const double step_c = std::cos(w), step_s = std::sin(w);
        for (size_t j = 0; j < kBlock; ++j)
            if (j % 16 != 0) {
                cosines[j] = cosines[j - 1] * step_c - sines[j - 1] * step_s;
                sines[j] = sines[j - 1] * step_c + cosines[j - 1] * step_s;
            }
        block_c = std::cos(w * kBlock);
        block_s = std::sin(w * kBlock);
    }
};

// Amplitude of the component of `phases` over `count` samples: their sum against the
// complex tone, taken in blocks against its table (the block's own phase by rotation), so
// that the sums of a block do not wait on each other as a Goertzel filter's steps do.
// Four floats at a time, and two doubles, in the vectors GCC and Clang give. A
// lane's sum is the same as a scalar sum of its terms in the same order.
using Floats = float __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(16)));
using Masks = int32_t __attribute__((vector_size(16)));

Floats four_at(const float* x) {
    Floats v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// Floats x[0] to x[3] as two pairs of doubles (a conversion GCC makes lane by lane
// unless told).
void four_as_doubles(const float* x, Doubles* low, Doubles* high) {
    const Floats v = four_at(x);
#if defined(__SSE2__)
    *low = _mm_cvtps_pd(v);
    *high = _mm_cvtps_pd(_mm_movehl_ps(v, v));
#else
    *low = Doubles{v[0], v[1]};
    *high = Doubles{v[2], v[3]};
#endif
}

Doubles two_at(const double* x) {
    Doubles v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// Amplitude of the component of `phases` over `count` samples: their sum against the
// complex tone, taken in blocks against its table (the block's own phase by rotation), so
// that the sums of a block do not wait on each other as a Goertzel filter's steps do. The
// four lanes of a block hold its samples j, j + 4, j + 8, ... in turn.
template <bool Unit>
double fundamental(const float* samples, size_t count, size_t stride, const TonePhases& phases) {
    if (count == 0) return 0.0;
    constexpr size_t kBlock = TonePhases::kBlock, kLanes = 4;
    const auto* cosines = static_cast<const double*>(__builtin_assume_aligned(phases.cosines, 16));
    const auto* sines = static_cast<const double*>(__builtin_assume_aligned(phases.sines, 16));
    const double block_c = phases.block_c, block_s = phases.block_s;
    double phase_c = 1.0, phase_s = 0.0;  // of the block's first sample
    double re = 0.0, im = 0.0;
    for (size_t from = 0; from < count; from += kBlock) {
        const size_t length = std::min(kBlock, count - from);
        const float* x = samples + from * (Unit ? 1 : stride);
        double p[kLanes] = {}, q[kLanes] = {};
        size_t j = 0;
        if constexpr (Unit) {
            Doubles p01 = {}, p23 = {}, q01 = {}, q23 = {};
            for (; j + kLanes <= length; j += kLanes) {
                Doubles low, high;
                four_as_doubles(x + j, &low, &high);
                p01 += low * two_at(cosines + j);
                p23 += high * two_at(cosines + j + 2);
                q01 += low * two_at(sines + j);
                q23 += high * two_at(sines + j + 2);
            }
            p[0] = p01[0], p[1] = p01[1], p[2] = p23[0], p[3] = p23[1];
            q[0] = q01[0], q[1] = q01[1], q[2] = q23[0], q[3] = q23[1];
        } else {
            for (; j + kLanes <= length; j += kLanes)
                for (size_t l = 0; l < kLanes; ++l) {
                    const double value = x[(j + l) * stride];
                    p[l] += value * cosines[j + l];
                    q[l] += value * sines[j + l];
                }
        }
        for (; j < length; ++j) {
            const double value = x[j * (Unit ? 1 : stride)];
            p[0] += value * cosines[j];
            q[0] += value * sines[j];
        }
        const double block_p = (p[0] + p[1]) + (p[2] + p[3]);
        const double block_q = (q[0] + q[1]) + (q[2] + q[3]);
        re += block_p * phase_c - block_q * phase_s;
        im += block_p * phase_s + block_q * phase_c;
        const double next_c = phase_c * block_c - phase_s * block_s;
        phase_s = phase_s * block_c + phase_c * block_s;
        phase_c = next_c;
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

// The sum of the squares of `window` samples, summed in four lanes that do not wait on
// each other (samples n, n + 4, n + 8, ... in lane n), the samples past the last four in
// the first.
template <bool Unit>
double window_squares(const float* x, size_t window, size_t stride) {
    constexpr size_t kLanes = 4;
    double sums[kLanes] = {};
    size_t n = 0;
    if constexpr (Unit) {
        Doubles low = {}, high = {};
        for (; n + kLanes <= window; n += kLanes) {
            Doubles a, b;
            four_as_doubles(x + n, &a, &b);
            low += a * a;
            high += b * b;
        }
        sums[0] = low[0], sums[1] = low[1], sums[2] = high[0], sums[3] = high[1];
    } else {
        for (; n + kLanes <= window; n += kLanes)
            for (size_t l = 0; l < kLanes; ++l) {
                const double value = x[(n + l) * stride];
                sums[l] += value * value;
            }
    }
    for (; n < window; ++n) {
        const double value = x[n * (Unit ? 1 : stride)];
        sums[0] += value * value;
    }
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// Which of four lanes hold, a bit each (lane 0 the lowest); 0 when none.
unsigned lanes_of(Masks m) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(__m128i(m))));
#else
    unsigned bits = 0;
    for (int l = 0; l < 4; ++l) bits |= m[l] != 0 ? 1u << l : 0u;
    return bits;
#endif
}

// The first n in [from, to) at which sample n is below `below`, or `to`; then the first n
// (from >= 1) at which sample n - 1 is below zero and sample n is not. Consecutive samples
// are tested eight at a time, the first of the eight that holds being the lowest bit of
// the tests; the last few one at a time.
template <bool Unit>
size_t first_below(const float* x, size_t stride, size_t from, size_t to, float below) {
    size_t n = from;
    if constexpr (Unit) {
        const Floats limit = {below, below, below, below};
        for (; n + 8 <= to; n += 8)
            if (const unsigned hit =
                    lanes_of(four_at(x + n) < limit) | lanes_of(four_at(x + n + 4) < limit) << 4;
                hit != 0)
                return n + static_cast<size_t>(std::countr_zero(hit));
    }
    for (; n < to; ++n)
        if (x[n * stride] < below) return n;
    return to;
}

template <bool Unit>
size_t first_rise(const float* x, size_t stride, size_t from, size_t to) {
    size_t n = from;
    if constexpr (Unit) {
        const Floats zero = {};
        auto rises = [&](size_t at) {
            return lanes_of((four_at(x + at - 1) < zero) & (four_at(x + at) >= zero));
        };
        for (; n + 8 <= to; n += 8)
            if (const unsigned hit = rises(n) | rises(n + 4) << 4; hit != 0)
                return n + static_cast<size_t>(std::countr_zero(hit));
    }
    for (; n < to; ++n)
        if (x[(n - 1) * stride] < 0.0f && x[n * stride] >= 0.0f) return n;
    return to;
}

}  // namespace

bool readable_as_pcm(const WAVEFORMATEX* format) {
    const WORD bits = format->wBitsPerSample;
    return (format->wFormatTag == WAVE_FORMAT_PCM ||
            format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) &&
           (bits == 8 || bits == 16 || bits == 24 || bits == 32) && format->nChannels != 0 &&
           format->nBlockAlign == format->nChannels * (bits / 8);
}

namespace {

// A sample as a float of full scale 1. Scaling by a power of two is exact, so this is
// value / 2^31 rounded once.
template <size_t Width>
float sample_at(const BYTE* at) {
    int32_t value = 0;
    if constexpr (Width == 1) {
        value = (at[0] - 128) * (1 << 24);
    } else if constexpr (Width == 2) {
        value = static_cast<int16_t>(at[0] | at[1] << 8) * (1 << 16);
    } else if constexpr (Width == 3) {
        value = static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 8 |
                                     static_cast<uint32_t>(at[1]) << 16 |
                                     static_cast<uint32_t>(at[2]) << 24);
    } else {
        value = static_cast<int32_t>(
            static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
            static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
    }
    return static_cast<float>(value) * (1.0f / 2147483648.0f);
}

// `Step` is the step when fixed at compile time (0: `step`): mono and stereo samples are
// then converted in vector registers.
template <size_t Width, size_t Step = 0>
void values_to_float(const BYTE* at, size_t count, size_t step, float* out) {
    if constexpr (Step == 0) {
        if (step == Width) return values_to_float<Width, Width>(at, count, step, out);
        if (step == 2 * Width) return values_to_float<Width, 2 * Width>(at, count, step, out);
    }
    const size_t stride = Step != 0 ? Step : step;
    size_t n = 0;
#if defined(__SSE2__)
    // 16-bit samples four at a time, each moved to the top of a 32-bit lane (the value
    // sample_at makes) by an unpack (mono) or a shift of the frame (stereo, whose lane holds
    // the other channel's sample above this one's). The stereo loop leaves the last frame,
    // whose lane would reach past the data for the second channel.
    if constexpr (Width == 1 && (Step == 1 || Step == 2)) {
        // 8-bit samples: the byte with its top bit flipped is the signed value, moved to
        // the top of a 16-bit lane (by the unpack, or by a shift of the stereo frame) and
        // then of a 32-bit one.
        const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
        const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i zero = _mm_setzero_si128();
        auto put_four = [&](__m128i top16, size_t to) {
            const __m128i low = _mm_unpacklo_epi16(zero, top16);
            const __m128i high = _mm_unpackhi_epi16(zero, top16);
            _mm_storeu_ps(out + to, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
            _mm_storeu_ps(out + to + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
        };
        if constexpr (Step == 1) {
            for (; n + 16 <= count; n += 16) {
                const __m128i v =
                    _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n)), flip);
                put_four(_mm_unpacklo_epi8(zero, v), n);
                put_four(_mm_unpackhi_epi8(zero, v), n + 8);
            }
        } else {
            for (; n + 9 <= count; n += 8) {
                const __m128i v = _mm_xor_si128(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * n)), flip);
                put_four(_mm_slli_epi16(v, 8), n);
            }
        }
    }
    if constexpr (Width == 2 && (Step == 2 || Step == 4)) {
        const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
        if constexpr (Step == 2) {
            for (; n + 8 <= count; n += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * n));
                const __m128i low = _mm_unpacklo_epi16(_mm_setzero_si128(), v);
                const __m128i high = _mm_unpackhi_epi16(_mm_setzero_si128(), v);
                _mm_storeu_ps(out + n, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
                _mm_storeu_ps(out + n + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
            }
        } else {
            for (; n + 5 <= count; n += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4 * n));
                const __m128i value = _mm_slli_epi32(v, 16);
                _mm_storeu_ps(out + n, _mm_mul_ps(_mm_cvtepi32_ps(value), scale));
            }
        }
    }
#endif
    for (; n < count; ++n) out[n] = sample_at<Width>(at + n * stride);
}

// `count` samples of `width` bytes, `step` bytes apart.
void values_to_float(size_t width, const BYTE* at, size_t count, size_t step, float* out) {
    switch (width) {
        case 1:
            return values_to_float<1>(at, count, step, out);
        case 2:
            return values_to_float<2>(at, count, step, out);
        case 3:
            return values_to_float<3>(at, count, step, out);
        default:
            return values_to_float<4>(at, count, step, out);
    }
}

}  // namespace

void pcm_to_float(const WAVEFORMATEX* format, const BYTE* data, size_t frames, float* out) {
    const size_t width = format->wBitsPerSample / 8;
    const size_t values = frames * format->nChannels;
    values_to_float(width, data, values, width, out);
}

void pcm_channel_to_float(const WAVEFORMATEX* format, const BYTE* data, size_t frames, int channel,
                          float* out) {
    const size_t width = format->wBitsPerSample / 8;
    values_to_float(width, data + static_cast<size_t>(channel) * width, frames, format->nBlockAlign,
                    out);
}

namespace {

// What an analysis works in, kept from one to the next of the thread: a run analyses
// hundreds of recordings of the same few lengths.
struct Scratch {
    std::vector<double> rms, crossings, intervals, sorted, levels;
};

Scratch& scratch_of_thread() {
    thread_local Scratch scratch;
    return scratch;
}

// `Unit`: the samples are next to each other (stride 1), which lets the loops run in
// vector registers.
template <bool Unit>
HeardTone analyse(const float* samples, size_t frames, size_t stride, double rate,
                  double nominal_hz) {
    HeardTone tone;
    if (frames == 0 || rate <= 0 || nominal_hz <= 0) return tone;
    auto at = [&](size_t n) { return static_cast<double>(samples[n * (Unit ? 1 : stride)]); };

    const size_t window = std::max<size_t>(1, static_cast<size_t>(std::lround(rate / nominal_hz)));
    const size_t windows = frames / window;
    if (windows == 0) return tone;
    Scratch& scratch = scratch_of_thread();
    std::vector<double>& rms = scratch.rms;
    rms.resize(windows);
    for (size_t k = 0; k < windows; ++k)
        rms[k] = window_squares<Unit>(samples + k * window * (Unit ? 1 : stride), window, stride);
    // The roots in a loop of their own, which runs in vector registers.
    const auto per_window = static_cast<double>(window);
    for (double& value : rms) value = std::sqrt(value / per_window);
    double loudest = 0;
    for (double value : rms) loudest = std::max(loudest, value);
    if (loudest < kSilenceRms) return tone;
    const double loud = std::max(kSilenceRms, kLoudPart * loudest);
    size_t first = 0, last = windows - 1;
    while (rms[first] < loud) ++first;
    while (rms[last] < loud) --last;

    size_t quiet = 0, longest = 0;
    for (size_t k = first; k <= last; ++k) {
        quiet = rms[k] < loud ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }

    // The edges to the sample: the first and last samples above a small part of the peak,
    // looked for from the window before the first loud one to the one after the last.
    const double edge = kEdgePart * loudest * std::numbers::sqrt2;
    size_t begin = first > 0 ? (first - 1) * window : 0;
    const size_t first_end = (first + 1) * window;
    while (begin < first_end && std::fabs(at(begin)) < edge) ++begin;
    size_t end = std::min(frames, (last + 2) * window);
    const size_t last_begin = last * window;
    while (end > last_begin && std::fabs(at(end - 1)) < edge) --end;

    tone.heard = true;
    tone.start_s = begin / rate;
    tone.length_s = (end - begin) / rate;
    tone.ends_inside = last + 1 < windows;
    tone.longest_gap_s = static_cast<double>(longest * window) / rate;

    // Rising zero crossings, each placed between its two samples; a crossing counts once
    // the signal has been clearly below zero, so that noise near zero adds none.
    const size_t skip = static_cast<size_t>(kEdgeSkipS * rate);
    const size_t from = std::min(end, begin + skip), to = end > from + skip ? end - skip : from;
    const double hysteresis = 0.1 * loudest * std::numbers::sqrt2;
    // The comparisons are made on the floats themselves: a float is below -hysteresis
    // exactly when it is below the least float at or above it.
    float below = static_cast<float>(-hysteresis);
    if (static_cast<double>(below) < -hysteresis) below = std::nextafter(below, 1.0f);
    const float* x = samples;
    std::vector<double>& crossings = scratch.crossings;
    crossings.clear();
    crossings.reserve(static_cast<size_t>(nominal_hz * 2 * (to - from) / rate) + 16);
    // Turn about: the first sample clearly below zero arms the count (it cannot itself be
    // a crossing), then the first rise to zero or above after it is the crossing.
    for (size_t n = from + 1; n < to;) {
        n = first_below<Unit>(x, stride, n, to, below);
        if (n >= to) break;
        n = first_rise<Unit>(x, stride, n + 1, to);
        if (n >= to) break;
        crossings.push_back((n - 1) + at(n - 1) / (at(n - 1) - at(n)));
        ++n;
    }
    // The period is the mean of the intervals near the median one: an interval across a
    // gap is left out, so that a gap shows as a gap and not as a wrong frequency.
    if (crossings.size() >= 3) {
        std::vector<double>& intervals = scratch.intervals;
        intervals.resize(crossings.size() - 1);
        for (size_t i = 0; i + 1 < crossings.size(); ++i)
            intervals[i] = crossings[i + 1] - crossings[i];
        std::vector<double>& sorted = scratch.sorted;
        sorted.assign(intervals.begin(), intervals.end());
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = sorted[sorted.size() / 2];
        double sum = 0;
        size_t count = 0;
        for (double interval : intervals)
            if (interval > 0.75 * median && interval < 1.25 * median) {
                sum += interval;
                ++count;
            }
        if (count > 0 && sum > 0) tone.frequency_hz = count * rate / sum;
    }
    const double first_crossing = crossings.empty() ? 0 : crossings.front();
    const double last_crossing = crossings.empty() ? 0 : crossings.back();

    // The fundamental between the first and last crossing (or over the whole sound when no
    // frequency was found), measured in blocks of whole periods and taken as the blocks'
    // median. A server that loses a stretch of sound resumes the tone with its phase moved:
    // over the whole sound the two sides of the jump cancel in part (a jump of 125 degrees
    // at two thirds read -5.2 dB on a right level), while each block away from it reads
    // the level as it is. The stretch itself is judged as a gap.
    const double hz = tone.frequency_hz > 0 ? tone.frequency_hz : nominal_hz;
    size_t span_from = from, span = to - from;
    if (tone.frequency_hz > 0) {
        span_from = static_cast<size_t>(std::ceil(first_crossing));
        span = static_cast<size_t>(last_crossing) - span_from;
    }
    const double periods = std::max(1.0, std::round(kLevelBlockS * hz));
    const size_t block = static_cast<size_t>(std::lround(periods * rate / hz));
    const size_t blocks = block > 0 ? span / block : 0;
    const TonePhases phases(rate, hz);
    if (blocks < kLeastLevelBlocks) {
        tone.amplitude = fundamental<Unit>(samples + span_from * stride, span, stride, phases);
        return tone;
    }
    std::vector<double>& levels = scratch.levels;
    levels.resize(blocks);
    for (size_t k = 0; k < blocks; ++k)
        levels[k] =
            fundamental<Unit>(samples + (span_from + k * block) * stride, block, stride, phases);
    std::nth_element(levels.begin(), levels.begin() + blocks / 2, levels.end());
    tone.amplitude = levels[blocks / 2];
    return tone;
}

}  // namespace

HeardTone analyse_tone(const float* samples, size_t frames, size_t stride, double rate,
                       double nominal_hz) {
    return stride == 1 ? analyse<true>(samples, frames, 1, rate, nominal_hz)
                       : analyse<false>(samples, frames, stride, rate, nominal_hz);
}

}  // namespace support
