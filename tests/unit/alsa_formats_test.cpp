// Wave formats as ALSA formats: what the service plays, whatever a device would take.
#include "platform/drivers/alsa/alsa_formats.h"

#include <gtest/gtest.h>

#include "platform/common/wave_formats.h"

namespace {

using mmcommon::WaveFormat;
using mmdrv::alsa::to_alsa_format;

// Takes the format by value, so the caller's copy stays as it was. `change` is a plain function
// pointer: a lambda passed here can capture nothing.
WaveFormat with(WaveFormat f, void (*change)(WaveFormat&)) {
    change(f);
    return f;
}

// Each row pairs a format with whether to_alsa_format takes it and, if so, the sample format
// expected. Refused rows leave `sample` empty, as it is not compared.
TEST(AlsaFormats, TheServiceLimitsHoldWhateverTheDeviceTakes) {
    // The base that several rows alter in one field. Its frame is 2 channels of 2 bytes, 4 in all,
    // which a block align of 3 contradicts.
    const WaveFormat cd = mmcommon::pcm_format(44100, 16, 2);
    struct Case {
        const char* what;
        WaveFormat format;
        bool taken;
        snd_pcm_format_t sample;
    } cases[] = {
        {"44.1 kHz 16-bit stereo", cd, true, SND_PCM_FORMAT_S16_LE},
        {"8 bits are unsigned", mmcommon::pcm_format(8000, 8, 1), true, SND_PCM_FORMAT_U8},
        {"24 bits in three bytes", mmcommon::pcm_format(48000, 24, 2), true,
         SND_PCM_FORMAT_S24_3LE},
        {"32 bits", mmcommon::pcm_format(96000, 32, 2), true, SND_PCM_FORMAT_S32_LE},
        {"the highest rate", mmcommon::pcm_format(384000, 16, 2), true, SND_PCM_FORMAT_S16_LE},
        {"32 channels", mmcommon::pcm_format(48000, 16, 32), true, SND_PCM_FORMAT_S16_LE},
        {"mu-law",
         with(mmcommon::pcm_format(8000, 8, 1), [](WaveFormat& f) { f.tag = WAVE_FORMAT_MULAW; }),
         true, SND_PCM_FORMAT_MU_LAW},
        {"11 bits", with(cd, [](WaveFormat& f) { f.bits_per_sample = 11; }), false, {}},
        {"2 MHz", mmcommon::pcm_format(2000000, 16, 2), false, {}},
        {"0 Hz", mmcommon::pcm_format(0, 16, 2), false, {}},
        {"no channel", with(cd, [](WaveFormat& f) { f.channels = 0; }), false, {}},
        {"33 channels", mmcommon::pcm_format(48000, 16, 33), false, {}},
        {"a block align that is not the frame",
         with(cd, [](WaveFormat& f) { f.block_align = 3; }),
         false,
         {}},
        {"ADPCM", with(cd, [](WaveFormat& f) { f.tag = WAVE_FORMAT_ADPCM; }), false, {}},
        {"16-bit mu-law", with(cd, [](WaveFormat& f) { f.tag = WAVE_FORMAT_MULAW; }), false, {}},
        {"extensible PCM with 20 valid bits of 24",
         with(mmcommon::pcm_format(48000, 24, 2),
              [](WaveFormat& f) {
                  f.tag = WAVE_FORMAT_EXTENSIBLE;
                  f.extensible = true;
                  // The container stays at 24 bits and the sub-format is PCM; the valid bits are
                  // what sets this row apart from the accepted 24-bit one.
                  f.valid_bits = 20;
                  f.sub_format = KSDATAFORMAT_SUBTYPE_PCM;
              }),
         false,
         {}},
    };
    for (const Case& c : cases) {
        // All rows share the same assertion lines, so a failure needs the row's name to be traced.
        SCOPED_TRACE(c.what);
        auto alsa = to_alsa_format(c.format);
        // A mismatch ends the whole test, leaving later rows unchecked; it also keeps an empty
        // result from being dereferenced below.
        ASSERT_EQ(alsa.has_value(), c.taken);
        if (!alsa) continue;
        EXPECT_EQ(alsa->sample, c.sample);
        EXPECT_EQ(alsa->channels, c.format.channels);
        EXPECT_EQ(alsa->rate, c.format.samples_per_sec);
    }
}

}  // namespace
