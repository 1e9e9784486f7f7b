// The playback-position expectations of the wave test.
#include <gtest/gtest.h>

#include "pcm_format.h"
#include "suites/wave.h"

namespace {

TEST(ExpectedPosition, SamplesAndMillisecondsFromBytesPlayed) {
    struct Case {
        WAVEFORMATEX format;
        DWORD bytes;
        DWORD samples;
        DWORD ms;
    };
    const Case cases[] = {
        {pcm(44100, 16, 2), 0, 0, 0},
        {pcm(44100, 16, 2), 176400, 44100, 1000},
        {pcm(22050, 8, 1), 110250, 110250, 5000},
        {pcm(11025, 8, 1), 5512, 5512, 499},        // 0.49995 s, floored
        {pcm(44100, 16, 2), 7, 1, 0},               // a partial frame is not counted
        {pcm(22050, 4, 2, 1), 22050, 22050, 1000},  // sub-byte samples: block align
        {pcm(22050, 4, 2, 0), 22050, 0, 0},         // no frame size at all
        {pcm(0, 16, 2), 400, 100, 0},               // no rate: no time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.nSamplesPerSec << "x" << c.format.wBitsPerSample
                                        << "x" << c.format.nChannels << " " << c.bytes);
        suites::PositionExpectation e = suites::expected_position(c.bytes, &c.format);
        EXPECT_EQ(e.samples, c.samples);
        EXPECT_EQ(e.ms, c.ms);
    }
}

TEST(ExpectedSmpte, FieldsFromSecondsAndTheAnsweredFrameRate) {
    struct Case {
        double seconds;
        BYTE fps;
        int hour, min, sec, frame;
    };
    const Case cases[] = {
        {0.0, 30, 0, 0, 0, 0},
        {1.0, 30, 0, 0, 1, 0},
        {5.0, 25, 0, 0, 5, 0},
        {1.5, 30, 0, 0, 1, 15},
        {5512.0 / 11025, 25, 0, 0, 0, 13},  // 12.4989 frames into the second: rounded up
        {3725.25, 24, 1, 2, 5, 6},
        {1.5, 0, 0, 0, 1, 0},                  // no frame rate: frame 0
        {300 * 3600.0 + 61, 30, 44, 1, 1, 0},  // 300 hours kept to the byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s at " << int(c.fps) << " fps");
        suites::SmpteFields f = suites::expected_smpte(c.seconds, c.fps);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.min, c.min);
        EXPECT_EQ(f.sec, c.sec);
        EXPECT_EQ(f.frame, c.frame);
    }
}

}  // namespace
