// The tests' own codecs: G.711 µ-law and A-law at the values the recommendation tabulates,
// every 16-bit sample within its segment's step, and the 4-bit ADPCM stream that the wave
// test writes for an ADPCM record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/sample_codecs.h"

namespace {

TEST(SampleCodecs, G711CodesAtTheTabulatedPoints) {
    struct Case {
        int16_t sample;
        BYTE mulaw, alaw;
    };
    const Case cases[] = {
        {0, 0xFF, 0xD5},      {-1, 0x7F, 0x55},   {32767, 0x80, 0xAA},
        {-32768, 0x00, 0x2A}, {1000, 0xCE, 0xFA}, {-1000, 0x4E, 0x7A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(support::mulaw_encode(c.sample), c.mulaw);
        EXPECT_EQ(support::alaw_encode(c.sample), c.alaw);
    }
    // The loudest codes: 32124 in µ-law, 32256 in A-law; the quietest A-law code is 8.
    EXPECT_EQ(support::mulaw_decode(0x80), 32124);
    EXPECT_EQ(support::mulaw_decode(0x00), -32124);
    EXPECT_EQ(support::mulaw_decode(0xFF), 0);
    EXPECT_EQ(support::alaw_decode(0xAA), 32256);
    EXPECT_EQ(support::alaw_decode(0x2A), -32256);
    EXPECT_EQ(support::alaw_decode(0xD5), 8);
}

// Every sample comes back within half its segment's step (1/32 of its size, and a few
// steps of the finest segment), with the sign kept: a wrong table or bias shows at once.
TEST(SampleCodecs, G711RoundTripsEverySampleWithinItsStep) {
    for (int x = -32768; x <= 32767; ++x) {
        const auto sample = static_cast<int16_t>(x);
        const int mu = support::mulaw_decode(support::mulaw_encode(sample));
        const int a = support::alaw_decode(support::alaw_encode(sample));
        const int bound = std::abs(x) / 32 + 16;
        ASSERT_LE(std::abs(mu - std::clamp(x, -32124, 32124)), bound) << x;
        ASSERT_LE(std::abs(a - std::clamp(x, -32256, 32256)), bound) << x;
        if (std::abs(x) > 16) {
            ASSERT_EQ(mu < 0, x < 0) << x;
            ASSERT_EQ(a < 0, x < 0) << x;
        }
    }
}

TEST(SampleCodecs, AdpcmStepsFromTheStartOfAStream) {
    support::AdpcmChannel state;
    // From step 7: 1000 is far above it, so every magnitude bit is set, and the predictor
    // moves by 7 + 3 + 1 + 0 = 11; the step index moves up by 8.
    EXPECT_EQ(support::adpcm_encode(1000, &state), 0x7);
    EXPECT_EQ(state.predictor, 11);
    EXPECT_EQ(state.index, 8);
    support::AdpcmChannel decoder;
    EXPECT_EQ(support::adpcm_decode(0x7, &decoder), 11);
    // A negative nibble at step 16: 16/8 + 16/2 = 10 down; index 8 - 1.
    EXPECT_EQ(support::adpcm_decode(0x8 | 0x2, &decoder), 1);
    EXPECT_EQ(decoder.index, 7);
    // The predictor is held within 16 bits and the index within the table.
    support::AdpcmChannel loud{32760, 88};
    EXPECT_EQ(support::adpcm_decode(0x7, &loud), 32767);
    EXPECT_EQ(loud.index, 88);
}

// A sine encoded and decoded again follows the sine once the step has grown to it (a few
// milliseconds), within a few percent of full scale: what the wave test's ADPCM tone sounds.
TEST(SampleCodecs, AdpcmFollowsASine) {
    support::AdpcmChannel encoder, decoder;
    double worst = 0;
    for (int n = 0; n < 22050; ++n) {
        const auto sample = static_cast<int16_t>(32767 * std::sin(2 * M_PI * 440 * n / 22050.0));
        const int decoded =
            support::adpcm_decode(support::adpcm_encode(sample, &encoder), &decoder);
        ASSERT_EQ(decoded, encoder.predictor);
        if (n > 100) worst = std::max(worst, std::abs(decoded - sample) / 32768.0);
    }
    EXPECT_LT(worst, 0.05);
}

TEST(SampleCodecs, CodedFormatsHaveWholeFrames) {
    struct Case {
        WORD tag, channels, block_align, bits;
        bool coded;
    };
    const Case cases[] = {
        {WAVE_FORMAT_MULAW, 1, 1, 8, true},  {WAVE_FORMAT_ALAW, 2, 2, 8, true},
        {WAVE_FORMAT_MULAW, 2, 1, 8, false}, {WAVE_FORMAT_ALAW, 1, 1, 16, false},
        {WAVE_FORMAT_ADPCM, 2, 1, 4, true},  {WAVE_FORMAT_ADPCM, 4, 2, 4, true},
        {WAVE_FORMAT_ADPCM, 1, 1, 4, false}, {WAVE_FORMAT_ADPCM, 2, 1024, 4, false},
        {WAVE_FORMAT_PCM, 1, 1, 8, false},   {WAVE_FORMAT_MULAW, 0, 0, 8, false},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX format = {c.tag,         c.channels, 8000, 8000u * c.block_align,
                               c.block_align, c.bits,     0};
        EXPECT_EQ(support::coded_format(&format), c.coded)
            << c.tag << " " << c.channels << "x" << c.bits << " align " << c.block_align;
    }
}

// What a test records in a coded format is read back one channel at a time: channel 1 of
// µ-law is every second byte, of stereo ADPCM every high nibble, each from its own state.
TEST(SampleCodecs, DecodesOneChannelOfARecording) {
    const WAVEFORMATEX mulaw = {WAVE_FORMAT_MULAW, 2, 8000, 16000, 2, 8, 0};
    const BYTE g711[] = {0xFF, 0x80, 0x00, 0xFF};
    float out[2];
    support::decode_channel(&mulaw, g711, 2, 1, out);
    EXPECT_FLOAT_EQ(out[0], 32124 / 32768.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    const WAVEFORMATEX alaw = {WAVE_FORMAT_ALAW, 2, 8000, 16000, 2, 8, 0};
    support::decode_channel(&alaw, g711, 2, 0, out);
    EXPECT_FLOAT_EQ(out[0], 848 / 32768.0f);
    EXPECT_FLOAT_EQ(out[1], -5504 / 32768.0f);

    const WAVEFORMATEX adpcm = {WAVE_FORMAT_ADPCM, 2, 22050, 22050, 1, 4, 0};
    const BYTE nibbles[] = {0x70, 0x70};  // right: 7 from step 7 (+11), then 7 from step 16 (+30)
    support::decode_channel(&adpcm, nibbles, 2, 1, out);
    EXPECT_FLOAT_EQ(out[0], 11 / 32768.0f);
    EXPECT_FLOAT_EQ(out[1], 41 / 32768.0f);
    support::decode_channel(&adpcm, nibbles, 2, 0, out);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
}

}  // namespace
