// What maps to what between the wave API and the sound server.
#include "platform/drivers/pulse/pulse_mapping.h"

#include <gtest/gtest.h>

using namespace mmdrv;
using namespace mmdrv::pulse;

namespace {

// The mapping calls a few libpulse helpers, which the driver resolves at run time.
class LoadLibpulse : public ::testing::Environment {
    // A fatal failure here, with libpulse's own message attached, keeps the tests from running, so
    // none of them calls a helper that was not resolved.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(load_libpulse(&error)) << error;
    }
};
// Initialising this variable registers the environment before main runs, which is early enough for
// its SetUp to precede the first test. GoogleTest owns the object and deletes it.
const auto* const load_libpulse_first = ::testing::AddGlobalTestEnvironment(new LoadLibpulse);

}  // namespace

TEST(PulseVolume, EverySixteenBitValueRoundTripsExactly) {
    // The counter is wider than a WORD on purpose: a WORD would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        pa_volume_t server = to_server_volume(static_cast<WORD>(v));
        ASSERT_EQ(from_server_volume(server), v) << "volume " << v;
        // Strictly greater means no two wave volumes share a server volume, which an exact round
        // trip needs. Zero is left out because v - 1 would wrap and be cast to 0xFFFF.
        if (v > 0) {
            ASSERT_GT(server, to_server_volume(static_cast<WORD>(v - 1)));
        }
    }
    EXPECT_EQ(to_server_volume(0), PA_VOLUME_MUTED);
    EXPECT_EQ(to_server_volume(0xFFFF), PA_VOLUME_NORM);
    // Louder than normal on the server still reads as full volume.
    EXPECT_EQ(from_server_volume(PA_VOLUME_NORM * 2), 0xFFFF);
}

TEST(PulseVolume, PackedLeftAndRightMapToChannels) {
    // The low word is the left channel and the high word the right, so 0xFFFF lands in values[0]
    // and 0x2000 in values[1].
    pa_cvolume cv = to_server_cvolume(0x2000FFFF, 2);
    ASSERT_EQ(cv.channels, 2);
    EXPECT_EQ(cv.values[0], PA_VOLUME_NORM);
    EXPECT_EQ(cv.values[1], to_server_volume(0x2000));
    EXPECT_EQ(from_server_cvolume(cv), 0x2000FFFFu);

    // One channel keeps only the low word: 0x1234 is dropped, and reading back repeats 0xABCD in
    // both halves.
    pa_cvolume mono = to_server_cvolume(0x1234ABCD, 1);
    ASSERT_EQ(mono.channels, 1);
    EXPECT_EQ(from_server_cvolume(mono), 0xABCDABCDu);
}

// A handle's volume is a factor on the amplitude; the server's stream volume is on its cubic
// scale. pactl shows the server's own reading of each value in dB.
TEST(PulseVolume, AStreamVolumeIsTheAmplitudeFactorOnTheServersScale) {
    // The server value is the cube root of the amplitude factor times PA_VOLUME_NORM (65536). For
    // 0x2000 the factor is about 1/8, its cube root 1/2, and the result 32768.
    const struct {
        WORD wave;
        pa_volume_t server;  // what pactl lists, with its dB
    } cases[] = {
        {0, PA_VOLUME_MUTED},     {0x2000, 32768},  // 1/8: -18.06 dB
        {0x4000, 41285},                            // 1/4: -12.04 dB
        {0x8000, 52016},                            // 1/2: -6.02 dB
        {0xFFFF, PA_VOLUME_NORM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_stream_volume(c.wave), c.server) << "volume " << c.wave;
        EXPECT_EQ(from_stream_volume(c.server), c.wave) << "server volume " << c.server;
    }
    // Every value read back lands within two steps of what was set, and louder is louder.
    for (uint32_t v = 1; v <= 0xFFFF; ++v) {
        pa_volume_t server = to_stream_volume(static_cast<WORD>(v));
        // Both sides are signed ints, so a reading below v gives a small negative difference
        // instead of wrapping.
        ASSERT_LE(std::abs(int{from_stream_volume(server)} - static_cast<int>(v)), 2) << v;
        // Equality is allowed here, unlike in the linear mapping: near full volume the cube root
        // rises only about a third as fast as its input, so some three neighbouring wave volumes
        // share one server volume. That is also why the reading may be off by two.
        ASSERT_GE(server, to_stream_volume(static_cast<WORD>(v - 1))) << v;
    }
    // Twice the normal volume would be eight times the amplitude, which a WORD cannot hold, so the
    // reading stops at full.
    EXPECT_EQ(from_stream_volume(PA_VOLUME_NORM * 2), 0xFFFF);
    pa_cvolume cv = to_stream_cvolume(0x2000FFFF, 2);
    ASSERT_EQ(cv.channels, 2);
    EXPECT_EQ(cv.values[0], PA_VOLUME_NORM);
    EXPECT_EQ(cv.values[1], 32768u);
    EXPECT_EQ(from_stream_cvolume(cv), 0x2000FFFFu);
}

namespace {
WaveFormat pcm(WORD tag, WORD channels, DWORD rate, WORD bits) {
    WaveFormat f;
    f.tag = tag;
    f.channels = channels;
    f.samples_per_sec = rate;
    f.bits_per_sample = bits;
    // The division drops any remainder: 2 channels of 11 bits give 22 / 8 = 2 bytes. The byte rate
    // below is built on this value, so it has to be set first.
    f.block_align = static_cast<WORD>(channels * bits / 8);
    f.avg_bytes_per_sec = rate * f.block_align;
    return f;
}
}  // namespace

TEST(PulseFormat, WhatTheServerTakes) {
    struct Case {
        const char* what;
        WaveFormat format;
        bool taken;
        pa_sample_format_t sample;
    };
    WaveFormat ext = pcm(WAVE_FORMAT_EXTENSIBLE, 6, 22050, 16);
    ext.extensible = true;
    ext.valid_bits = 16;
    ext.sub_format = KSDATAFORMAT_SUBTYPE_PCM;
    // Copied once ext is complete, so the two differ only in valid_bits: 12 valid bits in a 16-bit
    // container is what gets this one refused.
    WaveFormat ext_padded = ext;
    ext_padded.valid_bits = 12;
    WaveFormat adpcm = pcm(WAVE_FORMAT_ADPCM, 2, 22050, 4);
    adpcm.block_align = 1;
    const Case cases[] = {
        {"8-bit", pcm(WAVE_FORMAT_PCM, 1, 8000, 8), true, PA_SAMPLE_U8},
        {"16-bit", pcm(WAVE_FORMAT_PCM, 2, 44100, 16), true, PA_SAMPLE_S16LE},
        {"24-bit", pcm(WAVE_FORMAT_PCM, 2, 48000, 24), true, PA_SAMPLE_S24LE},
        {"32-bit", pcm(WAVE_FORMAT_PCM, 2, 96000, 32), true, PA_SAMPLE_S32LE},
        {"mu-law", pcm(WAVE_FORMAT_MULAW, 1, 8000, 8), true, PA_SAMPLE_ULAW},
        {"extensible 6 channels", ext, true, PA_SAMPLE_S16LE},
        {"extensible with padding bits", ext_padded, false, PA_SAMPLE_INVALID},
        {"ADPCM", adpcm, false, PA_SAMPLE_INVALID},
        {"11-bit", pcm(WAVE_FORMAT_PCM, 2, 22050, 11), false, PA_SAMPLE_INVALID},
        {"2 MHz", pcm(WAVE_FORMAT_PCM, 2, 2000000, 16), false, PA_SAMPLE_INVALID},
        {"no channels", pcm(WAVE_FORMAT_PCM, 0, 22050, 16), false, PA_SAMPLE_INVALID},
    };
    for (const Case& c : cases) {
        auto server = to_server_format(c.format);
        // Stopping on a mismatch means that the rows skipped below are exactly those expected to
        // be refused; their PA_SAMPLE_INVALID is never compared.
        ASSERT_EQ(server.has_value(), c.taken) << c.what;
        if (!server) continue;
        EXPECT_EQ(server->sample_spec.format, c.sample) << c.what;
        EXPECT_EQ(server->sample_spec.rate, c.format.samples_per_sec) << c.what;
        EXPECT_EQ(server->sample_spec.channels, c.format.channels) << c.what;
    }
}

TEST(PulseFormat, ChannelsFollowTheWaveOrder) {
    // pcm() sets nothing that names speakers, so the order has to come from the channel count
    // alone.
    auto server = to_server_format(pcm(WAVE_FORMAT_PCM, 6, 48000, 16));
    ASSERT_TRUE(server.has_value());
    const pa_channel_position_t expected[] = {
        PA_CHANNEL_POSITION_FRONT_LEFT,   PA_CHANNEL_POSITION_FRONT_RIGHT,
        PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE,
        PA_CHANNEL_POSITION_REAR_LEFT,    PA_CHANNEL_POSITION_REAR_RIGHT};
    // Checked before the loop so that it compares only entries the map really uses.
    ASSERT_EQ(server->map.channels, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(server->map.map[i], expected[i]) << "channel " << i;
}
