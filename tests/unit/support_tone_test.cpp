// The test tone: its length, its sample values and its layout in every PCM format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pcm_format.h"
#include "support/sample_codecs.h"
#include "support/tone.h"

namespace {

struct Tone {
    std::unique_ptr<BYTE, decltype(&support::release_tone)> data{nullptr, &support::release_tone};
    DWORD length = 0;
};

Tone tone(const WAVEFORMATEX& format, double duration) {
    Tone t;
    t.length = 0xDEADBEEF;
    t.data.reset(support::generate_tone(&format, duration, &t.length));
    return t;
}

// The little-endian signed sample of `bytes` bytes at `p`.
int64_t sample_at(const BYTE* p, int bytes) {
    uint64_t raw = 0;
    for (int i = 0; i < bytes; ++i) raw |= static_cast<uint64_t>(p[i]) << (8 * i);
    if (bytes == 1) return static_cast<int64_t>(raw);  // 8-bit samples are unsigned
    uint64_t sign = uint64_t{1} << (8 * bytes - 1);
    return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
}

// At 1760 Hz the 440 Hz tone is a quarter period per frame: frames 0 to 3 hold
// sin = 0, 1, 0, -1 exactly.
constexpr DWORD kQuarterRate = 1760;
constexpr double kFourFrames = 0.0025;

TEST(GenerateTone, SampleValuesAtZeroPeakAndTrough) {
    struct Case {
        WORD bits;
        int64_t zero, peak, trough;
    };
    const Case cases[] = {
        {8, 127, 255, 0},
        {16, 0, 32767, -32768},
        {24, 0, 8388607, -8388608},
        {32, 0, 2147483647, -2147483648LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        int bytes = c.bits / 8;
        Tone t = tone(pcm(kQuarterRate, c.bits, 1), kFourFrames);
        ASSERT_NE(t.data, nullptr);
        ASSERT_EQ(t.length, 4u * bytes);
        const BYTE* p = t.data.get();
        EXPECT_EQ(sample_at(p, bytes), c.zero);
        EXPECT_EQ(sample_at(p + bytes, bytes), c.peak);
        EXPECT_EQ(sample_at(p + 2 * bytes, bytes), c.zero);
        EXPECT_EQ(sample_at(p + 3 * bytes, bytes), c.trough);
    }
}

TEST(GenerateTone, EveryChannelOfAFrameCarriesTheSameValue) {
    Tone t = tone(pcm(kQuarterRate, 8, 2), kFourFrames);
    ASSERT_NE(t.data, nullptr);
    ASSERT_EQ(t.length, 8u);
    const BYTE expected[] = {127, 127, 255, 255, 127, 127, 0, 0};
    EXPECT_EQ(0, memcmp(t.data.get(), expected, sizeof expected));

    Tone wide = tone(pcm(kQuarterRate, 16, 3), kFourFrames);
    ASSERT_EQ(wide.length, 24u);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_EQ(sample_at(wide.data.get() + 6 + 2 * channel, 2), 32767) << channel;
}

TEST(GenerateTone, LengthIsTheTruncatedFrameCountTimesBlockAlign) {
    struct Case {
        WAVEFORMATEX format;
        double duration;
        DWORD length;
    };
    const Case cases[] = {
        {pcm(11025, 8, 1), 0.5, 5512},  // 5512.5 frames are cut to 5512
        {pcm(11025, 16, 2), 0.5, 5512 * 4}, {pcm(44100, 16, 2), 1.0, 176400},
        {pcm(22050, 8, 1), 5.0, 110250},    {pcm(96000, 16, 2), 1.0, 384000},
        {pcm(8000, 8, 1), 0.0001, 0},  // less than one frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.nSamplesPerSec);
        Tone t = tone(c.format, c.duration);
        EXPECT_NE(t.data, nullptr);
        EXPECT_EQ(t.length, c.length);
    }
}

TEST(GenerateTone, FollowsTheToneAtTheRecordsRate) {
    // A 440 Hz sine at 44100 Hz: sample i is sin(2 pi 440 i / 44100).
    Tone t = tone(pcm(44100, 16, 1), 0.01);
    ASSERT_EQ(t.length, 441u * 2);
    for (int i : {1, 25, 50, 100, 440}) {
        double s = std::sin(i * 2764.601535159018 / 44100);
        EXPECT_EQ(sample_at(t.data.get() + 2 * i, 2), static_cast<int32_t>(s * 32767.5 - 0.5)) << i;
    }
}

TEST(GenerateTone, WidthsWithoutSampleValuesGiveTheComputedLengthUnwritten) {
    // A 4-bit PCM record (no coded format: that is the ADPCM record's, below), one byte a
    // stereo frame.
    Tone t = tone(pcm(22050, 4, 2, 1), 1.0);
    ASSERT_NE(t.data, nullptr);
    ASSERT_EQ(t.length, 22050u);
    std::vector<BYTE> zeros(t.length, 0);
    EXPECT_EQ(0, memcmp(t.data.get(), zeros.data(), t.length));
}

TEST(GenerateTone, ARecordWithTooSmallABlockAlignIsNotWrittenPastItsBuffer) {
    // 16-bit stereo frames of 4 bytes in a record that claims 1 byte per frame, as a
    // service that rewrites the record might leave it: only whole frames that fit are
    // written (a sanitizer build catches a write past the block).
    Tone t = tone(pcm(kQuarterRate, 16, 2, 1), kFourFrames);
    ASSERT_NE(t.data, nullptr);
    ASSERT_EQ(t.length, 4u);
    EXPECT_EQ(sample_at(t.data.get(), 2), 0);
    EXPECT_EQ(sample_at(t.data.get() + 2, 2), 0);
}

TEST(GenerateTone, OnlyTheFirstSixteenBytesOfTheRecordAreRead) {
    // A 16-byte record at the very end of a heap block: cbSize lies outside it.
    auto* block = static_cast<BYTE*>(malloc(sizeof(PCMWAVEFORMAT)));
    WAVEFORMATEX full = pcm(22050, 8, 1);
    memcpy(block, &full, sizeof(PCMWAVEFORMAT));
    DWORD length = 0;
    BYTE* data = support::generate_tone(reinterpret_cast<const WAVEFORMATEX*>(block), 1.0, &length);
    EXPECT_EQ(length, 22050u);
    support::release_tone(data);
    free(block);
}

// The tone written the plain way: one sin per frame, the value scaled to the width and
// written to each channel, frames (length / block align of them, as far as they fit)
// packed at channels x width, the rest zero.
std::vector<BYTE> reference_tone(const WAVEFORMATEX& f, DWORD length) {
    std::vector<BYTE> out(length, 0);
    int bits = f.wBitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return out;
    size_t bytes = bits / 8;
    size_t frame = bytes * f.nChannels;
    if (frame == 0) return out;
    size_t frames = f.nBlockAlign != 0 ? length / f.nBlockAlign : 0;
    for (size_t i = 0; i < frames && (i + 1) * frame <= length; ++i) {
        double s = std::sin(static_cast<int32_t>(i) * 2764.601535159018 / f.nSamplesPerSec);
        int32_t v = bits == 8    ? static_cast<int32_t>((s + 1.0) * 127.5)
                    : bits == 16 ? static_cast<int32_t>(s * 32767.5 - 0.5)
                    : bits == 24 ? static_cast<int32_t>(s * 8388607.5 - 0.5)
                                 : static_cast<int32_t>(s * 2147483647.5 - 0.5);
        for (size_t c = 0; c < f.nChannels; ++c)
            for (size_t b = 0; b < bytes; ++b)
                out[i * frame + c * bytes + b] =
                    static_cast<BYTE>(static_cast<uint32_t>(v) >> (8 * b));
    }
    return out;
}

// Bit for bit the formula, whatever came before: the cases switch rates, come back to one,
// ask for a longer tone at a rate seen shorter, and include a tone too long to keep whole.
TEST(GenerateTone, MatchesThePerSampleFormulaInEveryFormat) {
    struct Case {
        WAVEFORMATEX format;
        double duration;
    };
    const Case cases[] = {
        {pcm(44100, 16, 2), 0.25},
        {pcm(44100, 8, 1), 1.0},  // longer at the same rate
        {pcm(44100, 24, 1), 0.5},
        {pcm(44100, 32, 2), 1.0},
        {pcm(8000, 8, 2), 1.0},
        {pcm(96000, 16, 1), 1.0},
        {pcm(96000, 32, 6), 0.1},
        {pcm(22050, 16, 3), 1.0},  // a channel count of no fixed layout
        {pcm(22050, 24, 4), 0.3},
        {pcm(44100, 16, 1), 1.5},     // back to a rate seen before, and longer
        {pcm(48000, 16, 2, 6), 0.2},  // block align beyond the samples: zeros
        {pcm(48000, 32, 2, 3), 0.2},  // block align below the samples: frames that fit
        {pcm(11025, 4, 2, 1), 0.5},   // no sample values
        {pcm(12000, 16, 0, 4), 0.1},  // no channels
        {pcm(8000, 8, 1), 40.0},      // 320000 frames, computed in chunks
        {pcm(22050, 8, 1), 5.0},      // the reference tone of an interactive run
        {pcm(44100, 16, 2), 3.0},
        {pcm(96000, 16, 1), 3.5},
        {pcm(7, 16, 1), 1.0},  // fewer frames than a period
        // Rates a power of two apart share values: up the family, down again, and longer
        // at a lower rate than the table holds.
        {pcm(12000, 8, 1), 1.0},
        {pcm(48000, 16, 2), 1.0},
        {pcm(96000, 8, 2), 0.5},
        {pcm(12000, 16, 1), 1.0},
        {pcm(24000, 8, 1), 1.5},
        {pcm(16000, 16, 1), 1.0},
        {pcm(8000, 8, 2), 2.0},
        {pcm(22050, 8, 1), 1.0},
        // 32 bits have tables of their own: the wave test's tone three times, a lower rate
        // of its family, a higher one (the table raised under what it held), back down.
        {pcm(22050, 32, 2), 1.0},
        {pcm(22050, 32, 2), 1.0},
        {pcm(22050, 32, 2, 8), 1.0},
        {pcm(11025, 32, 1), 1.0},
        {pcm(44100, 32, 3), 0.7},
        {pcm(22050, 32, 2), 1.0},
        {pcm(11025, 32, 2), 2.0},  // longer than the table holds at its rate
        // More families than are kept, then the first ones again.
        {pcm(37800, 16, 1), 0.2},
        {pcm(11111, 16, 2), 0.2},
        {pcm(44100, 16, 1), 1.0},
        {pcm(8000, 16, 1), 1.0},
        {pcm(96000, 16, 1), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.nSamplesPerSec << "x" << c.format.wBitsPerSample
                                        << "x" << c.format.nChannels << " align "
                                        << c.format.nBlockAlign << " " << c.duration << " s");
        Tone t = tone(c.format, c.duration);
        ASSERT_NE(t.data, nullptr);
        std::vector<BYTE> expected = reference_tone(c.format, t.length);
        ASSERT_EQ(t.length,
                  static_cast<DWORD>(c.format.nSamplesPerSec * c.duration) * c.format.nBlockAlign);
        size_t first_difference = 0;
        while (first_difference < t.length &&
               t.data.get()[first_difference] == expected[first_difference])
            ++first_difference;
        EXPECT_EQ(first_difference, t.length) << "first differing byte";
    }
}

// A µ-law, A-law or ADPCM record gets the same tone, coded, so that a device that decodes
// it plays the sine (linear samples under such a tag would sound as noise).
TEST(GenerateTone, CodedFormatsHoldTheToneEncoded) {
    struct Case {
        WORD tag;
        BYTE zero, peak, trough;
    };
    for (const Case& c :
         {Case{WAVE_FORMAT_MULAW, 0xFF, 0x80, 0x00}, Case{WAVE_FORMAT_ALAW, 0xD5, 0xAA, 0x2A}}) {
        SCOPED_TRACE(c.tag);
        const WAVEFORMATEX format = {c.tag, 2, kQuarterRate, 2 * kQuarterRate, 2, 8, 0};
        Tone t = tone(format, kFourFrames);
        ASSERT_NE(t.data, nullptr);
        const std::vector<BYTE> got(t.data.get(), t.data.get() + t.length);
        EXPECT_EQ(got, (std::vector<BYTE>{c.zero, c.zero, c.peak, c.peak, c.zero, c.zero, c.trough,
                                          c.trough}));
    }

    // The wave test's ADPCM record: stereo, 4 bits, one frame a byte. Decoded, each channel
    // follows the 16-bit tone from the start of the buffer.
    const WAVEFORMATEX adpcm = {WAVE_FORMAT_ADPCM, 2, 22050, 22050, 1, 4, 0};
    Tone t = tone(adpcm, 1.0);
    ASSERT_NE(t.data, nullptr);
    ASSERT_EQ(t.length, 22050u);
    Tone linear = tone(pcm(22050, 16, 1), 1.0);
    support::AdpcmChannel left, right;
    double worst = 0;
    for (DWORD n = 0; n < t.length; ++n) {
        const BYTE frame = t.data.get()[n];
        const int l = support::adpcm_decode(frame & 0x0F, &left);
        const int r = support::adpcm_decode(frame >> 4, &right);
        ASSERT_EQ(l, r) << n;
        if (n > 100)
            worst =
                std::max(worst, std::abs(l - sample_at(linear.data.get() + 2 * n, 2)) / 32768.0);
    }
    EXPECT_LT(worst, 0.05);
}

}  // namespace
