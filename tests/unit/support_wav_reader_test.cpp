// The suites' own WAV reader and the recording a stated file makes: what a good file gives,
// the one-line reason a malformed one is refused with, and where a recording departs from
// the file in each conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/file_reference.h"
#include "support/wav_reader.h"

namespace {

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, unsigned long v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}

std::string chunk(const char* id, const std::string& body) {
    std::string out(id, 4);
    put32(out, body.size());
    return out + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string fmt(unsigned tag, unsigned channels, unsigned long rate, unsigned bits) {
    std::string body;
    put16(body, tag);
    put16(body, channels);
    put32(body, rate);
    put32(body, rate * channels * (bits / 8));
    put16(body, channels * (bits / 8));
    put16(body, bits);
    return chunk("fmt ", body);
}

std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    put32(out, 4 + chunks.size());
    return out + "WAVE" + chunks;
}

// 16-bit samples, little-endian.
std::string samples16(const std::vector<int>& values) {
    std::string out;
    for (int v : values) put16(out, static_cast<unsigned>(v) & 0xFFFF);
    return out;
}

class WavFile : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = ::testing::TempDir() + "wav_reader_" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
};

TEST_F(WavFile, ReadsLinearPcmAndSkipsOtherChunks) {
    const std::string path = write(
        "good.wav", riff(chunk("LIST", "abc") + fmt(1, 2, 8000, 16) +
                         chunk("data", samples16({1, -1, 2, -2, 3}))));  // a half frame at the end
    support::WavSignal wav;
    std::string reason;
    ASSERT_TRUE(support::read_wav_signal(path, &wav, &reason)) << reason;
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 8000u);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.frames(), 2u);
}

TEST_F(WavFile, RefusesAMalformedFileNamingItAndTheFault) {
    const std::string data = chunk("data", samples16({1, 2}));
    std::string float_fmt = fmt(3, 1, 8000, 32);
    std::string odd_align = fmt(1, 2, 8000, 16);
    odd_align[8 + 12] = 3;  // block align 3 for 2 channels of 16 bits
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;  // after "PATH: "
    } cases[] = {
        {"empty", "", "not a RIFF WAVE file"},
        {"text", "RIFF....AVI LIST", "not a RIFF WAVE file"},
        {"no-format", riff(data), "its data chunk comes before any format chunk"},
        {"no-data", riff(fmt(1, 1, 8000, 16)), "it has no data chunk"},
        {"only-riff", riff(""), "it has no format chunk"},
        {"float", riff(float_fmt + data), "its format tag is 3, not PCM"},
        {"12-bit", riff(fmt(1, 1, 8000, 12) + data),
         "its samples are of 12 bits, not 8, 16, 24 or 32"},
        {"no-channels", riff(fmt(1, 0, 8000, 16) + data), "it has 0 channels, not 1 to 32"},
        {"fast", riff(fmt(1, 1, 400000, 16) + data), "its rate is 400000 Hz, not 1 to 384000"},
        {"align", riff(odd_align + data),
         "its block align or byte rate does not follow from its rate, bits and channels"},
        {"short-format", riff(chunk("fmt ", "abcd") + data),
         "its format chunk is 4 bytes, under 16"},
        {"truncated", riff(fmt(1, 1, 8000, 16) + data).substr(0, 44 + 2),
         "its \"data\" chunk of 4 bytes runs past the end of the file"},
        {"half-frame", riff(fmt(1, 2, 8000, 16) + chunk("data", samples16({1}))),
         "it holds no whole frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".wav", c.bytes);
        support::WavSignal wav;
        std::string reason;
        EXPECT_FALSE(support::read_wav_signal(path, &wav, &reason));
        EXPECT_EQ(reason, path + ": " + c.reason);
    }
    support::WavSignal wav;
    std::string reason;
    EXPECT_FALSE(support::read_wav_signal(::testing::TempDir(), &wav, &reason));
    EXPECT_EQ(reason, ::testing::TempDir() + ": not a regular file");
}

// A recording in `format` of the file, made by hand.
struct Conversion {
    const char* what;
    WORD channels;
    DWORD rate;
    WORD bits;
    std::vector<BYTE> recorded;
};

TEST(FileReference, ARecordingIsTheFileInTheRecordedFormat) {
    // Four stereo 16-bit frames at 8000 Hz.
    support::WavSignal file;
    file.channels = 2;
    file.rate = 8000;
    file.bits = 16;
    const std::string bytes =
        samples16({0x1234, -0x1234, 0x0100, 0x0300, -0x8000, 0x7FFF, 0x00FF, -0x0101});
    file.samples.assign(bytes.begin(), bytes.end());
    const Conversion cases[] = {
        {"its own format",
         2,
         8000,
         16,
         {0x34, 0x12, 0xCC, 0xED, 0x00, 0x01, 0x00, 0x03, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x00, 0xFF,
          0xFE}},
        // The mean of the two sides, cut to 8 bits and offset: 0, 0x200 -> 0x02, -0.5 -> -1
        // (the mean's low bits are cut toward minus), -0x01 -> -1.
        {"mono 8-bit", 1, 8000, 8, {0x80, 0x82, 0x7F, 0x7F}},
        // Twice the rate: each file frame twice; and it loops after the fourth.
        {"16 kHz, looping", 2, 16000, 16, {0x34, 0x12, 0xCC, 0xED, 0x34, 0x12, 0xCC, 0xED, 0x00,
                                           0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03, 0x00, 0x80,
                                           0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x00, 0xFF,
                                           0xFE, 0xFF, 0x00, 0xFF, 0xFE, 0x34, 0x12, 0xCC, 0xED}},
        // 6000 of 8000 Hz: frames 0, 1, 2, 4 -> 0 (looped); 24 bits widen the samples.
        {"6 kHz, 24-bit", 2, 6000, 24, {0x00, 0x34, 0x12, 0x00, 0xCC, 0xED, 0x00, 0x00,
                                        0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x80, 0x00,
                                        0xFF, 0x7F, 0x00, 0x34, 0x12, 0x00, 0xCC, 0xED}},
        // Four channels: the last source channel repeated.
        {"4 channels", 4, 8000, 16, {0x34, 0x12, 0xCC, 0xED, 0xCC, 0xED, 0xCC, 0xED}},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.what);
        const WORD align = static_cast<WORD>(c.channels * c.bits / 8);
        const WAVEFORMATEX format = {WAVE_FORMAT_PCM, c.channels, c.rate, c.rate * align,
                                     align,           c.bits,     0};
        const DWORD frames = static_cast<DWORD>(c.recorded.size() / align);
        EXPECT_FALSE(support::compare_with_file(file, &format, c.recorded.data(), frames));
        // One sample off, in the last frame's last channel, is found and said.
        std::vector<BYTE> off = c.recorded;
        off.back() ^= 0x40;
        const auto difference = support::compare_with_file(file, &format, off.data(), frames);
        ASSERT_TRUE(difference);
        EXPECT_EQ(difference->frame, frames - 1);
        EXPECT_EQ(difference->channel, c.channels - 1);
        EXPECT_EQ(difference->frames_differing, 1u);
        EXPECT_NE(difference->expected, difference->recorded);
    }
}

}  // namespace
