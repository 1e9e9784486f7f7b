// What an input device of the virtual driver records, buffer by buffer: a tone computed
// by its formula at every frame whatever the buffer boundaries, a looping WAV file followed
// at the stream's rate, and silence in each format's own silence byte.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/record_source.h"
#include "tests/unit/pcm_reference.h"

namespace {

using mmcommon::WaveFormat;

// Records `frames` frames from `first` in buffers of the given sizes, cycled.
std::vector<BYTE> record(const mmdrv::virt::VirtualDevice& device, const WaveFormat& format,
                         uint64_t first, uint64_t frames, const std::vector<uint64_t>& buffers) {
    std::vector<BYTE> data(frames * format.block_align, 0x5A);
    uint64_t done = 0;
    for (size_t b = 0; done < frames; ++b) {
        uint64_t count = std::min(buffers[b % buffers.size()], frames - done);
        mmdrv::virt::fill_recording(device, format, first + done,
                                    data.data() + done * format.block_align,
                                    count * format.block_align);
        done += count;
    }
    return data;
}

// Frame n of the tone: amplitude * sin(2 pi f n / rate), where for a whole frequency n
// is taken within the period rate / gcd(rate, f), so that every period is the same.
int32_t tone_at(double frequency, double amplitude, DWORD rate, uint64_t n) {
    if (frequency == std::floor(frequency))
        n %= rate / std::gcd(uint64_t{rate}, static_cast<uint64_t>(frequency));
    double s =
        amplitude * std::sin(2.0 * std::numbers::pi * frequency / rate * static_cast<double>(n));
    return static_cast<int32_t>(s * 2147483647.0);
}

std::string describe(const WaveFormat& f, double frequency, uint64_t first) {
    return std::to_string(frequency) + " Hz at " + std::to_string(f.samples_per_sec) + "/" +
           std::to_string(f.bits_per_sample) + "/" + std::to_string(f.channels) + " from frame " +
           std::to_string(first);
}

TEST(RecordingFill, ToneMatchesItsFormulaAcrossBufferBoundaries) {
    struct Case {
        DWORD rate;
        WORD bits, channels;
        double frequency, amplitude;
        uint64_t first;
    };
    const Case cases[] = {
        {44100, 16, 2, 440, 0.5, 0},           // period 2205
        {44100, 8, 1, 440, 0.5, 2204},         // starting on a period's last frame
        {44100, 24, 2, 440, 0.5, 1000000007},  // far into the recording
        {44100, 32, 1, 440, 0.5, 3},
        {48000, 32, 2, 1000, 0.25, 47},         // period 48
        {8000, 16, 3, 1000, 1.0, 5},            // period 8, full scale
        {11025, 16, 1, 7, 0.5, 0},              // period 11025: longer than the buffers
        {22050, 8, 2, 30000, 0.5, 0},           // above the rate
        {96000, 24, 1, 441.5, 0.5, 123456789},  // fractional: no period
        {44100, 32, 2, 0.001, 0.5, 0},
    };
    // Odd sizes, so that buffers end at every kind of place within a period.
    const std::vector<uint64_t> buffers = {1, 7, 2205, 333, 4410, 48, 1000};
    for (const Case& c : cases) {
        mmdrv::virt::VirtualDevice device;
        device.direction = mmdrv::Direction::input;
        device.source = mmdrv::virt::RecordSource::tone;
        device.frequency = c.frequency;
        device.amplitude = c.amplitude;
        WaveFormat format = mmcommon::pcm_format(c.rate, c.bits, c.channels);
        const uint64_t frames = 25000;
        std::vector<BYTE> data = record(device, format, c.first, frames, buffers);
        for (uint64_t i = 0; i < frames; ++i) {
            int32_t value = tone_at(c.frequency, c.amplitude, c.rate, c.first + i);
            BYTE expected[4];
            pcm_reference::write(expected, c.bits, value);
            for (WORD ch = 0; ch < c.channels; ++ch) {
                const BYTE* at = data.data() + i * format.block_align + ch * (c.bits / 8);
                ASSERT_TRUE(std::equal(expected, expected + c.bits / 8, at))
                    << describe(format, c.frequency, c.first) << ": frame " << i << " channel "
                    << ch;
            }
        }
    }
}

// µ-law and A-law tones, extensible PCM and a second device with another amplitude
// give the same bytes in any buffer sizes as in one buffer, and extensible PCM the same
// as plain PCM.
TEST(RecordingFill, BuffersJoinInEveryEncoding) {
    auto coded = [](WORD tag, DWORD rate, WORD channels) {
        WaveFormat f;
        f.tag = tag;
        f.channels = channels;
        f.samples_per_sec = rate;
        f.bits_per_sample = 8;
        f.block_align = channels;
        f.avg_bytes_per_sec = rate * channels;
        return f;
    };
    WaveFormat extensible = mmcommon::pcm_format(44100, 16, 2);
    extensible.tag = WAVE_FORMAT_EXTENSIBLE;
    extensible.extensible = true;
    extensible.valid_bits = 16;
    extensible.sub_format = KSDATAFORMAT_SUBTYPE_PCM;
    const WaveFormat formats[] = {coded(WAVE_FORMAT_MULAW, 8000, 1),
                                  coded(WAVE_FORMAT_ALAW, 44100, 2), extensible};
    for (double amplitude : {0.5, 0.2}) {
        mmdrv::virt::VirtualDevice device;
        device.direction = mmdrv::Direction::input;
        device.source = mmdrv::virt::RecordSource::tone;
        device.amplitude = amplitude;
        for (const WaveFormat& format : formats) {
            std::vector<BYTE> whole = record(device, format, 100, 9000, {9000});
            EXPECT_EQ(record(device, format, 100, 9000, {1, 2204, 3000, 17}), whole)
                << "tag " << format.tag << " amplitude " << amplitude;
            EXPECT_NE(whole, std::vector<BYTE>(whole.size(), whole[0]));
        }
        WaveFormat plain = mmcommon::pcm_format(44100, 16, 2);
        EXPECT_EQ(record(device, extensible, 5, 3000, {3000}),
                  record(device, plain, 5, 3000, {3000}));
    }
}

// A buffer that ends in part of a frame gets silence there, after the whole frames.
TEST(RecordingFill, PartialFrameAndSilentSources) {
    mmdrv::virt::VirtualDevice tone;
    tone.source = mmdrv::virt::RecordSource::tone;
    WaveFormat format = mmcommon::pcm_format(44100, 8, 2);
    std::vector<BYTE> data(11, 0x11);
    mmdrv::virt::fill_recording(tone, format, 1, data.data(), data.size());
    for (size_t frame = 0; frame < 5; ++frame) {
        BYTE expected = 0;
        pcm_reference::write(&expected, 8, tone_at(440, 0.5, 44100, 1 + frame));
        EXPECT_EQ(data[frame * 2], expected);
        EXPECT_EQ(data[frame * 2 + 1], expected);
    }
    EXPECT_EQ(data[10], 0x80);

    mmdrv::virt::VirtualDevice silent;
    silent.source = mmdrv::virt::RecordSource::silence;
    std::vector<BYTE> quiet(4001, 0x11);
    mmdrv::virt::fill_recording(silent, mmcommon::pcm_format(8000, 16, 1), 0, quiet.data(),
                                quiet.size());
    EXPECT_EQ(quiet, std::vector<BYTE>(quiet.size(), 0x00));
    mmdrv::virt::fill_recording(silent, mmcommon::pcm_format(8000, 8, 1), 0, quiet.data(),
                                quiet.size());
    EXPECT_EQ(quiet, std::vector<BYTE>(quiet.size(), 0x80));
}

// A WAV file loops and is followed at the stream's rate: stream frame n plays file frame
// (n * file rate / stream rate) mod file frames, converted to the stream's layout.
TEST(RecordingFill, FileLoopsAtTheStreamRate) {
    struct Case {
        WaveFormat file, stream;
        uint64_t first;
    };
    const Case cases[] = {
        {mmcommon::pcm_format(44100, 16, 2), mmcommon::pcm_format(44100, 16, 2), 0},
        {mmcommon::pcm_format(44100, 16, 2), mmcommon::pcm_format(22050, 8, 1), 777},
        {mmcommon::pcm_format(8000, 24, 1), mmcommon::pcm_format(48000, 32, 2), 1000000001},
    };
    for (const Case& c : cases) {
        auto wav = std::make_shared<mmdrv::virt::WavData>();
        wav->format = c.file;
        wav->data = pcm_reference::random_bytes(150u * c.file.block_align, 3);
        mmdrv::virt::VirtualDevice device;
        device.source = mmdrv::virt::RecordSource::file;
        device.recording = wav;
        const uint64_t frames = 1000;
        std::vector<BYTE> data = record(device, c.stream, c.first, frames, {1, 149, 151, 64});
        EXPECT_EQ(data, pcm_reference::convert_frames(c.file, wav->data.data(), 150, c.stream,
                                                      c.first, frames, mmcommon::SourceEnd::loop))
            << describe(c.stream, 0, c.first);
    }
}

}  // namespace
