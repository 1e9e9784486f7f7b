// The mapper's PCM conversion against the plain per-frame conversion, for every sample
// width and channel pairing, at equal and different rates, on random samples (so every
// value, the extremes included, goes through each path).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/wave_formats.h"
#include "tests/unit/pcm_reference.h"

namespace {

using mmcommon::WaveFormat;

struct Rates {
    DWORD from, to;
};

// The target as the per-frame path builds it: target frame i from source frame
// min(i * from rate / to rate, last).
std::vector<BYTE> converted_by_frames(const WaveFormat& from, const std::vector<BYTE>& source,
                                      const WaveFormat& to, uint64_t frames) {
    return pcm_reference::convert_frames(from, source.data(), source.size() / from.block_align, to,
                                         0, frames, mmcommon::SourceEnd::hold_last);
}

std::string describe(const WaveFormat& from, const WaveFormat& to) {
    return std::to_string(from.samples_per_sec) + "/" + std::to_string(from.bits_per_sample) + "/" +
           std::to_string(from.channels) + " -> " + std::to_string(to.samples_per_sec) + "/" +
           std::to_string(to.bits_per_sample) + "/" + std::to_string(to.channels);
}

TEST(PcmConversion, MatchesThePerFrameConversionForEveryLayout) {
    const WORD widths[] = {8, 16, 24, 32};
    const WORD channel_counts[] = {1, 2, 3, 6};
    const Rates rates[] = {{44100, 44100}, {48000, 96000}, {48000, 16000}, {44100, 48000},
                           {11025, 8000},  {11025, 48000}, {8000, 48000}};
    unsigned seed = 1;
    for (WORD in_bits : widths)
        for (WORD out_bits : widths)
            for (WORD in_channels : channel_counts)
                for (WORD out_channels : channel_counts)
                    for (Rates r : rates) {
                        WaveFormat from = mmcommon::pcm_format(r.from, in_bits, in_channels);
                        WaveFormat to = mmcommon::pcm_format(r.to, out_bits, out_channels);
                        // 301 frames: an odd count, so that rate steps do not come out even.
                        std::vector<BYTE> source =
                            pcm_reference::random_bytes(301u * from.block_align, seed++);
                        const uint64_t frames = mmcommon::converted_frames(from, 301, to);
                        std::vector<BYTE> target(frames * to.block_align + 5, 0xEE);
                        size_t written = mmcommon::convert_pcm(from, source.data(), source.size(),
                                                               to, target.data(), target.size());
                        ASSERT_EQ(written, frames * to.block_align) << describe(from, to);
                        std::vector<BYTE> expected = converted_by_frames(from, source, to, frames);
                        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), target.begin()))
                            << describe(from, to);
                        // Nothing is written past the frames it reports.
                        for (size_t i = written; i < target.size(); ++i)
                            ASSERT_EQ(target[i], 0xEE) << describe(from, to);
                    }
}

// A target too small for the whole source gets the frames that fit, a source with a
// partial last frame is converted up to its last whole frame, and non-PCM gets nothing.
TEST(PcmConversion, StopsAtTheTargetAndAtWholeFrames) {
    WaveFormat from = mmcommon::pcm_format(44100, 16, 2), to = mmcommon::pcm_format(44100, 8, 1);
    std::vector<BYTE> source = pcm_reference::random_bytes(4 * 100 + 3, 7);

    std::vector<BYTE> small(41, 0xEE);
    ASSERT_EQ(
        mmcommon::convert_pcm(from, source.data(), source.size(), to, small.data(), small.size()),
        41u);
    std::vector<BYTE> expected = converted_by_frames(from, source, to, 41);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), small.begin()));

    std::vector<BYTE> whole(200);
    EXPECT_EQ(
        mmcommon::convert_pcm(from, source.data(), source.size(), to, whole.data(), whole.size()),
        100u);
    EXPECT_EQ(mmcommon::convert_pcm(from, source.data(), 3, to, whole.data(), whole.size()), 0u);

    WaveFormat mulaw = from;
    mulaw.tag = WAVE_FORMAT_MULAW;
    EXPECT_EQ(
        mmcommon::convert_pcm(mulaw, source.data(), source.size(), to, whole.data(), whole.size()),
        0u);
}

// A looping source with a starting frame, as a recording from a file uses it: target frame
// i comes from ((first + i) * from rate / to rate) mod source frames, across several loops
// and at starting frames far into the recording.
TEST(PcmConversion, LoopingSourceFollowsTheRateFromAnyFrame) {
    struct Case {
        WaveFormat from, to;
        uint64_t first;
    };
    const Case cases[] = {
        {mmcommon::pcm_format(22050, 16, 2), mmcommon::pcm_format(22050, 16, 2), 0},
        {mmcommon::pcm_format(22050, 16, 2), mmcommon::pcm_format(22050, 16, 2), 1234567},
        {mmcommon::pcm_format(22050, 16, 2), mmcommon::pcm_format(44100, 8, 1), 99},
        {mmcommon::pcm_format(48000, 24, 1), mmcommon::pcm_format(11025, 32, 2), 5000000001},
        {mmcommon::pcm_format(8000, 8, 1), mmcommon::pcm_format(96000, 16, 3), 17},
        {mmcommon::pcm_format(11025, 16, 2), mmcommon::pcm_format(48000, 16, 2), 3},
        {mmcommon::pcm_format(32000, 8, 2), mmcommon::pcm_format(48000, 16, 1), 40},
    };
    for (const Case& c : cases) {
        const uint64_t source_frames = 37;
        std::vector<BYTE> source = pcm_reference::random_bytes(source_frames * c.from.block_align,
                                                               static_cast<unsigned>(c.first));
        const uint64_t frames = 500;
        std::vector<BYTE> target(frames * c.to.block_align);
        mmcommon::convert_frames(c.from, source.data(), source_frames, c.to, target.data(), c.first,
                                 frames, mmcommon::SourceEnd::loop);
        std::vector<BYTE> expected = pcm_reference::convert_frames(
            c.from, source.data(), source_frames, c.to, c.first, frames, mmcommon::SourceEnd::loop);
        EXPECT_EQ(target, expected) << describe(c.from, c.to) << " from frame " << c.first;
    }
}

// Without looping, every target frame past the source's last frame is the last frame, also
// when the first target frame starts within a source frame's run at a higher target rate.
TEST(PcmConversion, HoldsTheLastFramePastTheEnd) {
    struct Case {
        WaveFormat from, to;
        uint64_t first;
    };
    const Case cases[] = {
        {mmcommon::pcm_format(11025, 16, 2), mmcommon::pcm_format(48000, 16, 2), 2},
        {mmcommon::pcm_format(8000, 8, 1), mmcommon::pcm_format(44100, 24, 2), 7},
        {mmcommon::pcm_format(48000, 16, 2), mmcommon::pcm_format(22050, 8, 2), 5},
        {mmcommon::pcm_format(22050, 16, 1), mmcommon::pcm_format(22050, 32, 6), 11},
    };
    for (const Case& c : cases) {
        const uint64_t source_frames = 23, frames = 400;
        std::vector<BYTE> source =
            pcm_reference::random_bytes(source_frames * c.from.block_align, 99);
        std::vector<BYTE> target(frames * c.to.block_align);
        mmcommon::convert_frames(c.from, source.data(), source_frames, c.to, target.data(), c.first,
                                 frames, mmcommon::SourceEnd::hold_last);
        std::vector<BYTE> expected =
            pcm_reference::convert_frames(c.from, source.data(), source_frames, c.to, c.first,
                                          frames, mmcommon::SourceEnd::hold_last);
        EXPECT_EQ(target, expected) << describe(c.from, c.to) << " from frame " << c.first;
    }
}

// Long runs, as a recording of a second has them: whole blocks of a rate pair's repeating
// steps, a first frame within a block, a looping source that wraps within a block and a
// held one whose end falls within one. Against the per-frame formula.
TEST(PcmConversion, LongRunsMatchThePerFrameConversion) {
    struct Case {
        DWORD from_rate, to_rate;
        uint64_t first;
    };
    const Case cases[] = {{48000, 22050, 0}, {48000, 11025, 5},   {48000, 8000, 1},
                          {11025, 8000, 3},  {44100, 48000, 77},  {8000, 44100, 0},
                          {48000, 96000, 1}, {22050, 48000, 641}, {44100, 44100, 9}};
    const struct {
        WORD in_bits, in_channels, out_bits, out_channels;
    } layouts[] = {{16, 2, 8, 1}, {16, 1, 16, 2}, {24, 2, 16, 2}, {8, 1, 32, 1}, {16, 3, 8, 6}};
    const uint64_t source_frames = 4999, frames = 30011;
    unsigned seed = 5;
    for (const Case& c : cases)
        for (const auto& l : layouts)
            for (mmcommon::SourceEnd end :
                 {mmcommon::SourceEnd::hold_last, mmcommon::SourceEnd::loop}) {
                WaveFormat from = mmcommon::pcm_format(c.from_rate, l.in_bits, l.in_channels);
                WaveFormat to = mmcommon::pcm_format(c.to_rate, l.out_bits, l.out_channels);
                std::vector<BYTE> source =
                    pcm_reference::random_bytes(source_frames * from.block_align, seed++);
                std::vector<BYTE> target(frames * to.block_align);
                mmcommon::convert_frames(from, source.data(), source_frames, to, target.data(),
                                         c.first, frames, end);
                ASSERT_EQ(target, pcm_reference::convert_frames(from, source.data(), source_frames,
                                                                to, c.first, frames, end))
                    << describe(from, to) << " from frame " << c.first
                    << (end == mmcommon::SourceEnd::loop ? ", looping" : ", holding the last");
            }
}

}  // namespace
