#include "support/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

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

// Amplitude of the component at `hz` over `count` samples (Goertzel).
double fundamental(const float* samples, size_t count, size_t stride, double rate, double hz) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t n = 0; n < count; ++n) {
        double s = samples[n * stride] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return count ? 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count) : 0.0;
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

float sample_at(const BYTE* at, size_t width) {
    int32_t value = 0;
    switch (width) {
        case 1:
            value = (at[0] - 128) * (1 << 24);
            break;
        case 2:
            value = static_cast<int16_t>(at[0] | at[1] << 8) * (1 << 16);
            break;
        case 3:
            value = static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 8 |
                                         static_cast<uint32_t>(at[1]) << 16 |
                                         static_cast<uint32_t>(at[2]) << 24);
            break;
        default:
            value = static_cast<int32_t>(
                static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
            break;
    }
    return static_cast<float>(value / 2147483648.0);
}

}  // namespace

void pcm_to_float(const WAVEFORMATEX* format, const BYTE* data, size_t frames, float* out) {
    const size_t width = format->wBitsPerSample / 8;
    const size_t values = frames * format->nChannels;
    for (size_t i = 0; i < values; ++i) out[i] = sample_at(data + i * width, width);
}

void pcm_channel_to_float(const WAVEFORMATEX* format, const BYTE* data, size_t frames, int channel,
                          float* out) {
    const size_t width = format->wBitsPerSample / 8;
    const BYTE* at = data + static_cast<size_t>(channel) * width;
    for (size_t n = 0; n < frames; ++n) out[n] = sample_at(at + n * format->nBlockAlign, width);
}

HeardTone analyse_tone(const float* samples, size_t frames, size_t stride, double rate,
                       double nominal_hz) {
    HeardTone tone;
    if (frames == 0 || rate <= 0 || nominal_hz <= 0) return tone;
    auto at = [&](size_t n) { return static_cast<double>(samples[n * stride]); };

    const size_t window = std::max<size_t>(1, static_cast<size_t>(std::lround(rate / nominal_hz)));
    const size_t windows = frames / window;
    if (windows == 0) return tone;
    std::vector<double> rms(windows);
    double loudest = 0;
    for (size_t k = 0; k < windows; ++k) {
        double sum = 0;
        for (size_t n = k * window; n < (k + 1) * window; ++n) sum += at(n) * at(n);
        rms[k] = std::sqrt(sum / static_cast<double>(window));
        loudest = std::max(loudest, rms[k]);
    }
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
    bool armed = false;
    std::vector<double> crossings;
    for (size_t n = from + 1; n < to; ++n) {
        if (at(n) < -hysteresis) armed = true;
        if (armed && at(n - 1) < 0 && at(n) >= 0) {
            crossings.push_back((n - 1) + at(n - 1) / (at(n - 1) - at(n)));
            armed = false;
        }
    }
    // The period is the mean of the intervals near the median one: an interval across a
    // gap is left out, so that a gap shows as a gap and not as a wrong frequency.
    if (crossings.size() >= 3) {
        std::vector<double> intervals(crossings.size() - 1);
        for (size_t i = 0; i + 1 < crossings.size(); ++i)
            intervals[i] = crossings[i + 1] - crossings[i];
        std::vector<double> sorted = intervals;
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

    // The fundamental over whole periods between the first and last crossing (or the whole
    // sound when no frequency was found).
    const double hz = tone.frequency_hz > 0 ? tone.frequency_hz : nominal_hz;
    size_t span_from = from, span = to - from;
    if (tone.frequency_hz > 0) {
        span_from = static_cast<size_t>(std::ceil(first_crossing));
        span = static_cast<size_t>(last_crossing) - span_from;
    }
    tone.amplitude = fundamental(samples + span_from * stride, span, stride, rate, hz);
    return tone;
}

}  // namespace support
