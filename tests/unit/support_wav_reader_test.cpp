// The suites' own WAV reader and the recording a stated file makes: what a good file gives,
// the one-line reason a malformed one is refused with, and where a recording departs from
// the file in each conversion: made once by the device, twice (the device's, then the
// mapper's), and coded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "support/file_reference.h"
#include "support/sample_codecs.h"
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

// Four stereo 16-bit frames at 8000 Hz.
support::WavSignal four_frames() {
    support::WavSignal file;
    file.channels = 2;
    file.rate = 8000;
    file.bits = 16;
    const std::string bytes =
        samples16({0x1234, -0x1234, 0x0100, 0x0300, -0x8000, 0x7FFF, 0x00FF, -0x0101});
    file.samples.assign(bytes.begin(), bytes.end());
    return file;
}

WAVEFORMATEX pcm(WORD channels, DWORD rate, WORD bits) {
    const WORD align = static_cast<WORD>(channels * bits / 8);
    return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

TEST(FileReference, ARecordingIsTheFileInTheRecordedFormat) {
    const support::WavSignal file = four_frames();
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
        const WAVEFORMATEX format = pcm(c.channels, c.rate, c.bits);
        const DWORD frames = static_cast<DWORD>(c.recorded.size() / format.nBlockAlign);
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

// A WAVE_MAPPED recording that the mapper converted from what the device recorded: the
// file by way of the device's format, which is not the file converted once.
struct TwoSteps {
    const char* what;
    WAVEFORMATEX device, recording;
    std::vector<BYTE> recorded;
};

TEST(FileReference, AConvertedRecordingIsTheFileByWayOfTheDevicesFormat) {
    const support::WavSignal file = four_frames();
    const TwoSteps cases[] = {
        // The device's 8 bits leave the low byte of each 16-bit sample zero.
        {"8 bits widened to 16",
         pcm(2, 8000, 8),
         pcm(2, 8000, 16),
         {0x00, 0x12, 0x00, 0xED, 0x00, 0x01, 0x00, 0x03, 0x00, 0x80, 0x00, 0x7F, 0x00, 0x00, 0x00,
          0xFE}},
        // The device at 4000 Hz has file frames 0 and 2; at 8000 Hz each twice.
        {"4 kHz doubled",
         pcm(2, 4000, 16),
         pcm(2, 8000, 16),
         {0x34, 0x12, 0xCC, 0xED, 0x34, 0x12, 0xCC, 0xED, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0xFF,
          0x7F}},
        // A mono device records the sides' mean, which the mapper puts in both.
        {"mono made stereo",
         pcm(1, 8000, 16),
         pcm(2, 8000, 16),
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF}},
    };
    for (const TwoSteps& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD frames = static_cast<DWORD>(c.recorded.size() / c.recording.nBlockAlign);
        const uint64_t device_frames =
            uint64_t{frames - 1} * c.device.nSamplesPerSec / c.recording.nSamplesPerSec + 1;
        const support::WavSignal device_recorded =
            support::file_recorded_as(file, c.device.nSamplesPerSec, c.device.wBitsPerSample,
                                      c.device.nChannels, device_frames);
        EXPECT_FALSE(
            support::compare_with_file(device_recorded, &c.recording, c.recorded.data(), frames));
        EXPECT_TRUE(support::compare_with_file(file, &c.recording, c.recorded.data(), frames));
        // The file itself, converted once, is not what the mapper makes.
        const support::WavSignal direct =
            support::file_recorded_as(file, c.recording.nSamplesPerSec, c.recording.wBitsPerSample,
                                      c.recording.nChannels, frames);
        EXPECT_TRUE(support::compare_with_file(device_recorded, &c.recording, direct.samples.data(),
                                               frames));
        std::vector<BYTE> off = c.recorded;
        off[c.recording.nBlockAlign] ^= 0x01;
        const auto difference =
            support::compare_with_file(device_recorded, &c.recording, off.data(), frames);
        ASSERT_TRUE(difference);
        EXPECT_EQ(difference->frame, 1u);
        EXPECT_EQ(difference->channel, 0);
        EXPECT_EQ(difference->frames_differing, 1u);
    }
}

// A stereo file of 400 frames at 8000 Hz: 440 Hz at half of full scale on the left, and on
// the right 1000 Hz at 0.9 that starts at once, so that ADPCM's step must grow to it.
support::WavSignal two_tones() {
    support::WavSignal file;
    file.channels = 2;
    file.rate = 8000;
    file.bits = 16;
    std::vector<int> values;
    for (int n = 0; n < 400; ++n) {
        values.push_back(
            static_cast<int>(16384 * std::sin(2 * std::numbers::pi * 440 * n / 8000.0)));
        values.push_back(
            static_cast<int>(29491 * std::cos(2 * std::numbers::pi * 1000 * n / 8000.0)));
    }
    const std::string bytes = samples16(values);
    file.samples.assign(bytes.begin(), bytes.end());
    return file;
}

int16_t sample16(const std::vector<BYTE>& pcm16, size_t n) {
    return static_cast<int16_t>(pcm16[2 * n] | pcm16[2 * n + 1] << 8);
}

// An encoder that codes sample n (channels interleaved) as the value `choose` takes of the
// code's values for it, sorted: of G.711's 256, or of the 16 that ADPCM's nibbles reach
// from the channel's state, which then follows the nibble chosen.
using Choose = std::function<int(size_t n, int sample, const std::vector<int>& values)>;

std::vector<BYTE> encode_by(const WAVEFORMATEX& format, const std::vector<BYTE>& pcm16,
                            const Choose& choose) {
    const size_t count = pcm16.size() / 2;
    std::vector<BYTE> out(count * format.wBitsPerSample / 8);
    std::vector<support::AdpcmChannel> states(format.nChannels);
    const bool adpcm = format.wFormatTag == WAVE_FORMAT_ADPCM;
    for (size_t n = 0; n < count; ++n) {
        support::AdpcmChannel& state = states[n % format.nChannels];
        std::vector<int> values;
        for (int code = 0; code < (adpcm ? 16 : 256); ++code) {
            support::AdpcmChannel trial = state;
            const BYTE byte = static_cast<BYTE>(code);
            values.push_back(adpcm ? support::adpcm_decode(byte, &trial)
                             : format.wFormatTag == WAVE_FORMAT_MULAW ? support::mulaw_decode(byte)
                                                                      : support::alaw_decode(byte));
        }
        std::vector<int> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        const int chosen = choose(n, sample16(pcm16, n), sorted);
        const BYTE code =
            static_cast<BYTE>(std::find(values.begin(), values.end(), chosen) - values.begin());
        if (!adpcm) {
            out[n] = code;
            continue;
        }
        support::adpcm_decode(code, &state);
        out[n / 2] |= static_cast<BYTE>(n % 2 == 0 ? code : code << 4);
    }
    return out;
}

// The index of the value at or below the sample (of the lowest, where all are above it).
size_t at_or_below(int sample, const std::vector<int>& values) {
    const size_t above = std::upper_bound(values.begin(), values.end(), sample) - values.begin();
    return above > 0 ? above - 1 : 0;
}

int rounding_down(size_t, int sample, const std::vector<int>& values) {
    return values[at_or_below(sample, values)];
}

int rounding_up(size_t, int sample, const std::vector<int>& values) {
    const size_t i = std::lower_bound(values.begin(), values.end(), sample) - values.begin();
    return i < values.size() ? values[i] : values.back();
}

int rounding_to_nearest(size_t, int sample, const std::vector<int>& values) {
    int best = values[0];
    for (int v : values)
        if (std::abs(v - sample) < std::abs(best - sample)) best = v;
    return best;
}

TEST(FileReference, ACodedRecordingIsTheFileWithinTheCodesRounding) {
    const support::WavSignal file = two_tones();
    const WAVEFORMATEX formats[] = {
        {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0},
        {WAVE_FORMAT_ALAW, 2, 8000, 16000, 2, 8, 0},
        {WAVE_FORMAT_ADPCM, 2, 8000, 8000, 1, 4, 0},
    };
    for (const WAVEFORMATEX& format : formats) {
        SCOPED_TRACE(format.wFormatTag);
        const DWORD frames = 800;  // the file twice
        const std::vector<BYTE> pcm16 =
            support::file_recorded_as(file, 8000, 16, format.nChannels, frames).samples;
        std::vector<BYTE> coded(frames * format.nBlockAlign);
        std::vector<support::AdpcmChannel> states(format.nChannels);
        support::encode_frames(&format, reinterpret_cast<const int16_t*>(pcm16.data()), frames,
                               coded.data(), states.data());
        // The tests' own encoder, and encoders that round down, up or to the nearest value,
        // are all right.
        EXPECT_FALSE(support::compare_coded_with_file(file, &format, coded.data(), frames));
        for (const Choose& choose :
             {Choose(rounding_down), Choose(rounding_up), Choose(rounding_to_nearest)}) {
            const std::vector<BYTE> other = encode_by(format, pcm16, choose);
            EXPECT_FALSE(support::compare_coded_with_file(file, &format, other.data(), frames));
        }

        // Frame 300's first sample one value of the code below the value at or below it: the
        // first sample off, though a value of the code is all it is off by.
        const size_t at = 300 * format.nChannels;
        const std::vector<BYTE> off =
            encode_by(format, pcm16, [at](size_t n, int sample, const std::vector<int>& values) {
                const size_t below = at_or_below(sample, values);
                return values[n == at && below > 0 ? below - 1 : below];
            });
        const auto one_off = support::compare_coded_with_file(file, &format, off.data(), frames);
        EXPECT_TRUE(one_off);
        if (one_off) {
            EXPECT_EQ(one_off->frame, 300u);
            EXPECT_EQ(one_off->channel, 0);
        }

        // Faults: silence, and the other code's rule or a step that never adapts.
        const BYTE silent = format.wFormatTag == WAVE_FORMAT_MULAW  ? 0xFF
                            : format.wFormatTag == WAVE_FORMAT_ALAW ? 0xD5
                                                                    : 0x00;
        const std::vector<BYTE> silence(coded.size(), silent);
        const auto zeros = support::compare_coded_with_file(file, &format, silence.data(), frames);
        EXPECT_GT(zeros ? zeros->frames_differing : 0, frames / 2);

        std::vector<BYTE> wrong(coded.size());
        if (format.wFormatTag == WAVE_FORMAT_ADPCM) {
            std::vector<support::AdpcmChannel> held(2);
            for (size_t n = 0; n < size_t{frames} * 2; ++n) {
                support::AdpcmChannel& state = held[n % 2];
                const BYTE nibble = support::adpcm_encode(sample16(pcm16, n), &state);
                state.index = 0;
                wrong[n / 2] |= static_cast<BYTE>(n % 2 == 0 ? nibble : nibble << 4);
            }
        } else {
            WAVEFORMATEX other = format;
            other.wFormatTag =
                format.wFormatTag == WAVE_FORMAT_MULAW ? WAVE_FORMAT_ALAW : WAVE_FORMAT_MULAW;
            support::encode_frames(&other, reinterpret_cast<const int16_t*>(pcm16.data()), frames,
                                   wrong.data(), nullptr);
        }
        const auto misencoded =
            support::compare_coded_with_file(file, &format, wrong.data(), frames);
        EXPECT_GT(misencoded ? misencoded->frames_differing : 0, frames / 2);
    }
}

}  // namespace
