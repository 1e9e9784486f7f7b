// The virtual devices' coded formats: µ-law, A-law and ADPCM decoded to 16-bit frames
// (nibble by nibble for ADPCM), and a loopback input hearing what an output plays in them
// (and what a faulty one makes of it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/common/g711.h"
#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/loopback.h"
#include "platform/drivers/virtual/record_source.h"
#include "platform/drivers/virtual/sample_codecs.h"

namespace {

using mmcommon::WaveFormat;
using namespace mmdrv::virt;

TEST(VirtualSampleCodecs, DecodesToSixteenBitFrames) {
    const auto samples = [](const std::vector<BYTE>& bytes) {
        std::vector<int> values;
        for (size_t n = 0; n + 1 < bytes.size(); n += 2)
            values.push_back(static_cast<int16_t>(bytes[n] | bytes[n + 1] << 8));
        return values;
    };
    const WaveFormat mulaw = {WAVE_FORMAT_MULAW, 2, 8000, 16000, 2, 8};
    const BYTE coded[] = {0xFF, 0x80, 0x00, 0xCE};
    EXPECT_EQ(samples(decode_to_pcm16(mulaw, coded, 2, false)),
              (std::vector<int>{0, 32124, -32124, 988}));
    // A faulty device takes the µ-law bytes by A-law's rule.
    EXPECT_EQ(samples(decode_to_pcm16(mulaw, coded, 2, true)),
              (std::vector<int>{848, 5504, -5504, 440}));
    WaveFormat alaw = mulaw;
    alaw.tag = WAVE_FORMAT_ALAW;
    EXPECT_EQ(samples(decode_to_pcm16(alaw, coded, 2, false)),
              (std::vector<int>{848, 5504, -5504, 440}));

    // Stereo ADPCM, one frame a byte, the left channel in the low nibble; each channel
    // from step 7. Left: 7 is +11 and moves the step to 16, 7 then +30 (step 34), 0 +4.
    // Right: 0 is +0, 0xA -3, 7 +11.
    const WaveFormat adpcm = {WAVE_FORMAT_ADPCM, 2, 22050, 22050, 1, 4};
    const BYTE nibbles[] = {0x07, 0xA7, 0x70};
    EXPECT_EQ(samples(decode_to_pcm16(adpcm, nibbles, 3, false)),
              (std::vector<int>{11, 0, 41, -3, 45, 8}));
    // A step that never adapts stays 7: left +11, +11, +0.
    EXPECT_EQ(samples(decode_to_pcm16(adpcm, nibbles, 3, true)),
              (std::vector<int>{11, 0, 22, -3, 22, 8}));
    // Formats without whole frames of a known coding are not decoded.
    const WaveFormat blocks = {WAVE_FORMAT_ADPCM, 2, 22050, 22311, 1024, 4};
    EXPECT_TRUE(decode_to_pcm16(blocks, nibbles, 1, false).empty());
    EXPECT_TRUE(decode_to_pcm16(mmcommon::pcm_format(8000, 8, 1), coded, 1, false).empty());
}

// What a loopback input hears of a µ-law and an ADPCM buffer is the decoded sound at the
// output's volume, as for linear PCM.
TEST(VirtualSampleCodecs, LoopbackHearsCodedBuffersDecoded) {
    std::vector<BYTE> mulaw(8000);
    std::vector<int16_t> sine(8000);
    for (size_t n = 0; n < 8000; ++n) {
        sine[n] = static_cast<int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * n / 8000.0));
        mulaw[n] = mmcommon::mulaw_of(sine[n]);
    }
    VirtualDevice input;
    input.source = RecordSource::loopback;
    input.heard = std::make_shared<Monitor>();
    input.heard->listen();
    input.heard->play(0, {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8}, mulaw.data(), 8000, 0x80008000,
                      1.0, {});
    const WaveFormat heard = mmcommon::pcm_format(8000, 16, 1);
    std::vector<BYTE> data(2 * 8000);
    fill_recording(input, heard, 0, data.data(), data.size());
    for (size_t n : {size_t{1}, size_t{5}, size_t{1234}, size_t{7999}}) {
        const int expected = mmcommon::mulaw_sample(mulaw[n]) * 0x8000 / 0xFFFF;
        EXPECT_NEAR(static_cast<int16_t>(data[2 * n] | data[2 * n + 1] << 8), expected, 1) << n;
    }

    VirtualDevice wrong;
    wrong.source = RecordSource::loopback;
    wrong.heard = std::make_shared<Monitor>();
    wrong.heard->listen();
    wrong.heard->play(0, {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8}, mulaw.data(), 8000, 0xFFFFFFFF,
                      1.0, {.decodes_wrongly = true});
    fill_recording(wrong, heard, 0, data.data(), data.size());
    EXPECT_EQ(static_cast<int16_t>(data[2 * 5] | data[2 * 5 + 1] << 8),
              mmcommon::alaw_sample(mulaw[5]));
}

// A loopback input recording in µ-law or ADPCM records what it hears, encoded: the bytes
// decode to the 16-bit recording of the same sound (within ADPCM's tracking once its step
// has grown); one that encodes wrongly records them by the wrong rule.
TEST(VirtualSampleCodecs, LoopbackRecordsInCodedFormatsEncoded) {
    const WaveFormat played = mmcommon::pcm_format(8000, 16, 2);
    std::vector<BYTE> buffer(8000 * 4);
    for (size_t n = 0; n < 8000; ++n) {
        const auto v =
            static_cast<int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * n / 8000.0));
        mmcommon::write_sample(&buffer[n * 4], 16, int32_t{v} << 16);
        mmcommon::write_sample(&buffer[n * 4 + 2], 16, int32_t{v / 2} << 16);
    }
    VirtualDevice input;
    input.source = RecordSource::loopback;
    input.heard = std::make_shared<Monitor>();
    input.heard->listen();
    input.heard->play(0, played, buffer.data(), static_cast<DWORD>(buffer.size()), 0xFFFFFFFF, 1.0,
                      {});
    const WaveFormat linear = mmcommon::pcm_format(8000, 16, 2);
    std::vector<BYTE> reference(8000 * 4);
    fill_recording(input, linear, 0, reference.data(), reference.size());
    auto sample = [](const std::vector<BYTE>& pcm, size_t at) {
        return static_cast<int16_t>(pcm[2 * at] | pcm[2 * at + 1] << 8);
    };

    const WaveFormat mulaw = {WAVE_FORMAT_MULAW, 2, 8000, 16000, 2, 8};
    std::vector<BYTE> coded(8000 * 2);
    fill_recording(input, mulaw, 0, coded.data(), coded.size());
    for (size_t n : {size_t{0}, size_t{3}, size_t{1001}, size_t{15999}})
        EXPECT_EQ(coded[n], mmcommon::mulaw_of(sample(reference, n))) << n;

    const WaveFormat adpcm = {WAVE_FORMAT_ADPCM, 2, 8000, 8000, 1, 4};
    std::vector<BYTE> nibbles(8000);
    fill_recording(input, adpcm, 0, nibbles.data(), nibbles.size());
    const std::vector<BYTE> decoded = decode_to_pcm16(adpcm, nibbles.data(), 8000, false);
    int worst = 0;
    for (size_t n = 200; n < 16000; ++n)
        worst = std::max(worst, std::abs(sample(decoded, n) - sample(reference, n)));
    EXPECT_LT(worst, 1000);
    EXPECT_GT(std::abs(sample(decoded, 1002)), 1000);  // the tone, not silence

    // A faulty input encodes µ-law by A-law's rule, and ADPCM with a step that stays at 7,
    // which a right decoder makes something else of.
    input.sound.encodes_wrongly = true;
    fill_recording(input, mulaw, 0, coded.data(), coded.size());
    for (size_t n : {size_t{0}, size_t{3}, size_t{1001}, size_t{15999}})
        EXPECT_EQ(coded[n], mmcommon::alaw_of(sample(reference, n))) << n;
    fill_recording(input, adpcm, 0, nibbles.data(), nibbles.size());
    const std::vector<BYTE> misdecoded = decode_to_pcm16(adpcm, nibbles.data(), 8000, false);
    worst = 0;
    for (size_t n = 200; n < 16000; ++n)
        worst = std::max(worst, std::abs(sample(misdecoded, n) - sample(reference, n)));
    EXPECT_GT(worst, 5000);
}

}  // namespace
