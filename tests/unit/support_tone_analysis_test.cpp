// The analysis of a recorded tone: where it starts and ends, its frequency, the level of its
// fundamental and its gaps, on sines of known shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "support/tone_analysis.h"

namespace {

struct Signal {
    double rate = 44100, hz = 440, amplitude = 0.125;
    double start_s = 0.1, length_s = 1.0, total_s = 1.5;
    double gap_at_s = 0, gap_s = 0;  // a stretch of silence inside the tone
    int levels = 0;  // the full-scale sine quantized to this many steps per unit (0: not)
    // A stretch lost as a server loses one: silence from lost_at_s for lost_s, after which
    // the tone goes on where it stopped, its phase moved (and the sound that much longer).
    double lost_at_s = 0, lost_s = 0;
};

std::vector<float> make(const Signal& s) {
    std::vector<float> samples(static_cast<size_t>(s.total_s * s.rate), 0.0f);
    for (size_t n = 0; n < samples.size(); ++n) {
        double t = n / s.rate - s.start_s;
        if (s.lost_s > 0 && t >= s.lost_at_s) {
            if (t < s.lost_at_s + s.lost_s) continue;
            t -= s.lost_s;
        }
        if (t < 0 || t >= s.length_s) continue;
        if (s.gap_s > 0 && t >= s.gap_at_s && t < s.gap_at_s + s.gap_s) continue;
        double v = std::sin(2 * std::numbers::pi * s.hz * t);
        if (s.levels > 0) v = std::trunc(v * s.levels) / s.levels;
        samples[n] = static_cast<float>(s.amplitude * v);
    }
    return samples;
}

TEST(ToneAnalysis, MeasuresWhatWasPlayed) {
    struct Case {
        const char* what;
        Signal signal;
        double gap_ms;  // expected within one window (one period of the tone)
        bool ends_inside;
    } cases[] = {
        {"a clean tone", {}, 0, true},
        {"8 kHz, quantized as 8-bit samples at 1/8 volume",
         {8000, 440, 0.125, 0.1, 1, 1.5, 0, 0, 128},
         0,
         true},
        {"5 percent sharp", {44100, 462, 0.125}, 0, true},
        {"half the level", {44100, 440, 0.0625}, 0, true},
        {"a 20 ms gap", {44100, 440, 0.125, 0.1, 1, 1.5, 0.5, 0.02}, 20, true},
        {"still sounding when the recording ends", {44100, 440, 0.125, 0.6, 1, 1.5}, 0, false},
        // Losses that move the tone by half a period: over the whole tone the two sides of
        // the jump would cancel in part (-14 and -6 dB).
        {"1.1 ms lost and the tone moved by half a period",
         {8000, 440, 0.125, 0.1, 1, 1.5, 0, 0, 0, 0.6, 1 / 880.0},
         0,
         true},
        {"5.7 ms lost at a quarter, 8-bit samples",
         {8000, 440, 0.5, 0.1, 1, 1.5, 0, 0, 128, 0.25, 2.5 / 440},
         5.7,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Signal& s = c.signal;
        std::vector<float> samples = make(s);
        support::HeardTone tone =
            support::analyse_tone(samples.data(), samples.size(), 1, s.rate, 440);
        ASSERT_TRUE(tone.heard);
        EXPECT_NEAR(tone.frequency_hz, s.hz, s.hz * 1e-4);
        EXPECT_NEAR(20 * std::log10(tone.amplitude / s.amplitude), 0.0, 0.2);
        EXPECT_NEAR(tone.start_s, s.start_s, 2 / s.rate + 0.0002);
        const double heard_length = c.ends_inside ? s.length_s + s.lost_s : s.total_s - s.start_s;
        EXPECT_NEAR(tone.length_s, heard_length, 0.001);
        EXPECT_NEAR(tone.longest_gap_s * 1000, c.gap_ms, 1000 / 440.0 + 0.1);
        EXPECT_EQ(tone.ends_inside, c.ends_inside);
    }
}

TEST(ToneAnalysis, SilenceAndNoiseFarBelowFullScaleAreNothing) {
    std::vector<float> silence(44100, 0.0f), hiss(44100);
    for (size_t n = 0; n < hiss.size(); ++n) hiss[n] = (static_cast<int>(n % 7) - 3) * 1e-4f;
    EXPECT_FALSE(support::analyse_tone(silence.data(), silence.size(), 1, 44100, 440).heard);
    EXPECT_FALSE(support::analyse_tone(hiss.data(), hiss.size(), 1, 44100, 440).heard);
    EXPECT_FALSE(support::analyse_tone(silence.data(), 0, 1, 44100, 440).heard);
}

// Interleaved channels are analysed one at a time: a silent second channel is found silent.
TEST(ToneAnalysis, ReadsOneChannelOfInterleavedFrames) {
    std::vector<float> mono = make(Signal{}), stereo(mono.size() * 2, 0.0f);
    for (size_t n = 0; n < mono.size(); ++n) stereo[2 * n] = mono[n];
    EXPECT_TRUE(support::analyse_tone(stereo.data(), mono.size(), 2, 44100, 440).heard);
    EXPECT_FALSE(support::analyse_tone(stereo.data() + 1, mono.size(), 2, 44100, 440).heard);
}

}  // namespace

namespace {

// Recordings are read as floats of full scale 1 in every width, 8-bit samples unsigned.
TEST(ToneAnalysis, RecordingsAreReadInEveryWidth) {
    struct Case {
        WORD bits;
        std::vector<BYTE> bytes;
        float first, second;
    } cases[] = {
        {8, {0x80, 0xC0}, 0.0f, 0.5f},
        {16, {0x00, 0x80, 0x00, 0x40}, -1.0f, 0.5f},
        {24, {0x00, 0x00, 0xC0, 0xFF, 0xFF, 0x7F}, -0.5f, 8388607.0f / 8388608.0f},
        {32, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80}, 0.5f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        WAVEFORMATEX format = {
            WAVE_FORMAT_PCM, 1, 8000, 8000u * (c.bits / 8), static_cast<WORD>(c.bits / 8),
            c.bits,          0};
        ASSERT_TRUE(support::readable_as_pcm(&format));
        float out[2] = {};
        support::pcm_to_float(&format, c.bytes.data(), 2, out);
        EXPECT_FLOAT_EQ(out[0], c.first);
        EXPECT_FLOAT_EQ(out[1], c.second);
    }
    WAVEFORMATEX mulaw = {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
    WAVEFORMATEX adpcm = {WAVE_FORMAT_ADPCM, 1, 8000, 4096, 256, 4, 0};
    EXPECT_FALSE(support::readable_as_pcm(&mulaw));
    EXPECT_FALSE(support::readable_as_pcm(&adpcm));
}

// Longer recordings go through the conversions that take several samples at a time: every
// sample, the last frames too, is the value of its bytes, in every width and with one to
// three channels, whole or one channel at a time. The bytes are exactly the recording's, so
// that a read past them is seen by the sanitizers.
TEST(ToneAnalysis, EverySampleOfALongRecordingIsItsValue) {
    for (WORD bits : {8, 16, 24, 32})
        for (WORD channels : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            const size_t width = bits / 8, frames = 37, values = frames * channels;
            const WAVEFORMATEX format = {WAVE_FORMAT_PCM,
                                         channels,
                                         8000,
                                         static_cast<DWORD>(8000 * channels * width),
                                         static_cast<WORD>(channels * width),
                                         bits,
                                         0};
            std::vector<BYTE> bytes(values * width);
            uint32_t state = 12345;
            for (BYTE& b : bytes) b = static_cast<BYTE>((state = state * 1103515245 + 12345) >> 16);
            std::vector<float> expected(values);
            for (size_t v = 0; v < values; ++v) {
                int64_t value = 0;
                for (size_t b = 0; b < width; ++b)
                    value |= int64_t{bytes[v * width + b]} << (8 * b);
                if (bits == 8)
                    value -= 128;
                else if (value >= int64_t{1} << (bits - 1))
                    value -= int64_t{1} << bits;
                expected[v] = static_cast<float>(std::ldexp(static_cast<double>(value), 1 - bits));
            }
            std::vector<float> whole(values);
            support::pcm_to_float(&format, bytes.data(), frames, whole.data());
            EXPECT_EQ(whole, expected);
            for (int c = 0; c < channels; ++c) {
                std::vector<float> one(frames), wanted(frames);
                support::pcm_channel_to_float(&format, bytes.data(), frames, c, one.data());
                for (size_t n = 0; n < frames; ++n) wanted[n] = expected[n * channels + c];
                EXPECT_EQ(one, wanted) << "channel " << c;
            }
        }
}

}  // namespace
