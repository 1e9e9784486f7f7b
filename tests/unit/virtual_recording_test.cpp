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
#include "platform/drivers/virtual/loopback.h"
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

// A loopback input hears what its output played, where it played it: at the output's
// volume and sound faults, in the input's own format, silence around it.
TEST(RecordingFill, LoopbackHearsTheOutputAtItsTimeVolumeAndFaults) {
    const WaveFormat played = mmcommon::pcm_format(8000, 16, 2);
    std::vector<BYTE> buffer(8000 * played.block_align);  // one second: left n, right -n
    for (size_t n = 0; n < 8000; ++n) {
        mmcommon::write_sample(&buffer[n * 4], 16, static_cast<int32_t>(n) << 18);
        mmcommon::write_sample(&buffer[n * 4 + 2], 16, -(static_cast<int32_t>(n) << 18));
    }
    struct Case {
        const char* what;
        mmdrv::virt::SoundFaults faults;
        double speed;
        DWORD volume;
        // Expected left and right of played frame n heard at input frame n (16-bit).
        int32_t (*left)(size_t), (*right)(size_t);
    };
    auto full = [](size_t n) { return static_cast<int32_t>(n) << 2; };
    auto none = [](size_t) { return int32_t{0}; };
    const Case cases[] = {
        {"as played",
         {},
         1.0,
         0xFFFFFFFF,
         full,
         [](size_t n) { return -(static_cast<int32_t>(n) << 2); }},
        {"at its volume",
         {},
         1.0,
         0x80004000,
         [](size_t n) { return static_cast<int32_t>(((n << 2) * 0x4000) / 0xFFFF); },
         [](size_t n) { return -static_cast<int32_t>(((n << 2) * 0x8000) / 0xFFFF); }},
        {"silent", {.silent = true}, 1.0, 0xFFFFFFFF, none, none},
        {"second channel dropped", {.dropped_channel = 1}, 1.0, 0xFFFFFFFF, full, none},
        {"sides swapped",
         {.swaps_channels = true},
         1.0,
         0xFFFFFFFF,
         [](size_t n) { return -(static_cast<int32_t>(n) << 2); },
         full},
        {"half the gain",
         {.gain = 0.5},
         1.0,
         0xFFFFFFFF,
         [](size_t n) { return static_cast<int32_t>(n << 1); },
         [](size_t n) { return -static_cast<int32_t>(n << 1); }},
        {"twice as slow",
         {},
         2.0,
         0xFFFFFFFF,
         [](size_t n) { return static_cast<int32_t>((n / 2) << 2); },
         [](size_t n) { return -static_cast<int32_t>((n / 2) << 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mmdrv::virt::VirtualDevice input;
        input.direction = mmdrv::Direction::input;
        input.source = mmdrv::virt::RecordSource::loopback;
        input.heard = std::make_shared<mmdrv::virt::Monitor>();
        input.heard->play(500, played, buffer.data(), static_cast<DWORD>(buffer.size()), c.volume,
                          c.speed, c.faults);
        // The input's frame 0 is 0.5 s before the output began.
        const WaveFormat heard = mmcommon::pcm_format(8000, 16, 2);
        std::vector<BYTE> data = record(input, heard, 0, 12000, {1000, 333});
        auto at = [&](size_t frame, int channel) {
            return mmcommon::read_sample(&data[frame * 4 + channel * 2], 16) >> 16;
        };
        EXPECT_EQ(at(3999, 0), 0);
        for (size_t n : {size_t{0}, size_t{1}, size_t{1234}, size_t{3999}}) {
            EXPECT_NEAR(at(4000 + n, 0), c.left(n), 1) << n;
            EXPECT_NEAR(at(4000 + n, 1), c.right(n), 1) << n;
        }
    }
}

// A loopback input of as many channels as the buffer hears each channel on its own; one of
// fewer hears the first ones (a mono one their mean), and one of more hears the buffer's
// last channel in the rest. The even channels sound at the left volume, the odd ones at
// the right, and a dropped channel is silent wherever it is.
TEST(RecordingFill, LoopbackHearsEveryChannelOfTheBuffer) {
    // Six channels of 16-bit samples: channel c holds (c + 1) * 1024 in every frame.
    const WaveFormat six = mmcommon::pcm_format(8000, 16, 6);
    std::vector<BYTE> buffer(8000 * six.block_align);
    for (size_t n = 0; n < 8000; ++n)
        for (int c = 0; c < 6; ++c)
            mmcommon::write_sample(&buffer[n * 12 + c * 2], 16, ((c + 1) * 1024) << 16);
    struct Case {
        const char* what;
        WORD played_channels, heard_channels, bits;
        int dropped;
        std::vector<int> expected;  // each heard channel's value (16-bit), at full volume
    };
    const Case cases[] = {
        {"six heard as six", 6, 6, 16, -1, {1024, 2048, 3072, 4096, 5120, 6144}},
        {"six heard as six in 32 bits", 6, 6, 32, -1, {1024, 2048, 3072, 4096, 5120, 6144}},
        {"the sixth dropped", 6, 6, 16, 5, {1024, 2048, 3072, 4096, 5120, 0}},
        {"the third dropped, heard as four", 6, 4, 16, 2, {1024, 2048, 0, 4096}},
        {"six heard as stereo", 6, 2, 16, -1, {1024, 2048}},
        {"six heard as mono", 6, 1, 16, -1, {1536}},
        {"four heard as six", 4, 6, 16, -1, {1024, 2048, 3072, 4096, 4096, 4096}},
        {"stereo heard as four", 2, 4, 16, -1, {1024, 2048, 2048, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WaveFormat played = mmcommon::pcm_format(8000, 16, c.played_channels);
        std::vector<BYTE> bytes;
        for (size_t n = 0; n < 8000; ++n)
            bytes.insert(bytes.end(), buffer.begin() + n * 12,
                         buffer.begin() + n * 12 + played.block_align);
        for (DWORD volume : {0xFFFFFFFFu, 0x40008000u}) {
            mmdrv::virt::VirtualDevice input;
            input.source = mmdrv::virt::RecordSource::loopback;
            input.heard = std::make_shared<mmdrv::virt::Monitor>();
            input.heard->play(0, played, bytes.data(), static_cast<DWORD>(bytes.size()), volume,
                              1.0, {.dropped_channel = c.dropped});
            const WaveFormat heard = mmcommon::pcm_format(8000, c.bits, c.heard_channels);
            std::vector<BYTE> data = record(input, heard, 0, 100, {100});
            const size_t width = c.bits / 8;
            for (WORD channel = 0; channel < c.heard_channels; ++channel) {
                const int value = mmcommon::read_sample(
                                      &data[50 * heard.block_align + channel * width], c.bits) >>
                                  16;
                // At the volume of the channel heard (the buffer's of that number, or its
                // last); a mono input hears the mean of the first two, each at its own.
                const int from = std::min<int>(channel, c.played_channels - 1);
                const double left = (volume & 0xFFFF) / 65535.0, right = (volume >> 16) / 65535.0;
                const double expected = c.heard_channels == 1
                                            ? (1024 * left + 2048 * right) / 2
                                            : c.expected[channel] * (from % 2 == 0 ? left : right);
                EXPECT_NEAR(value, expected, 1)
                    << "channel " << channel << " volume " << std::hex << volume;
            }
        }
    }
}

TEST(RecordingFill, LoopbackEdgesGapsAndCuts) {
    const WaveFormat played = mmcommon::pcm_format(1000, 8, 1);
    std::vector<BYTE> buffer(1000, 0xC0);  // +0.5 of full scale, unsigned 8-bit
    const WaveFormat heard = mmcommon::pcm_format(1000, 16, 1);
    auto hear = [&](mmdrv::virt::SoundFaults faults, bool cut) {
        mmdrv::virt::VirtualDevice input;
        input.source = mmdrv::virt::RecordSource::loopback;
        input.heard = std::make_shared<mmdrv::virt::Monitor>();
        input.heard->listen();  // the input is open while the output plays
        input.heard->play(0, played, buffer.data(), 1000, 0xFFFFFFFF, 1.0, faults);
        if (cut) input.heard->cut(300);
        std::vector<BYTE> data = record(input, heard, 0, 2000, {2000});
        std::vector<int> values(2000);
        for (size_t n = 0; n < 2000; ++n) values[n] = mmcommon::read_sample(&data[n * 2], 16) >> 16;
        return values;
    };
    std::vector<int> plain = hear({}, false);
    EXPECT_EQ(plain[0], 16384);
    EXPECT_EQ(plain[999], 16384);
    EXPECT_EQ(plain[1000], 0);
    std::vector<int> gap = hear({.gap_ms = 100}, false);
    EXPECT_EQ(gap[449], 16384);
    EXPECT_EQ(gap[450], 0);
    EXPECT_EQ(gap[549], 0);
    EXPECT_EQ(gap[550], 16384);
    std::vector<int> late = hear({.late_ms = 250}, false);
    EXPECT_EQ(late[249], 0);
    EXPECT_EQ(late[250], 16384);
    EXPECT_EQ(late[1249], 16384);
    std::vector<int> flipped = hear({.flips_8bit_sign = true}, false);
    EXPECT_EQ(flipped[10], -16384);
    std::vector<int> cut = hear({}, true);
    EXPECT_EQ(cut[299], 16384);
    EXPECT_EQ(cut[300], 0);
    std::vector<int> clipped = hear({.clip = 0.25}, false);
    EXPECT_EQ(clipped[10], 8192);

    // While no input listens, what has ended is given back: an input opened after the
    // output went quiet hears nothing of it, and what still sounds is kept.
    mmdrv::virt::VirtualDevice later;
    later.source = mmdrv::virt::RecordSource::loopback;
    later.heard = std::make_shared<mmdrv::virt::Monitor>();
    later.heard->play(0, played, buffer.data(), 1000, 0xFFFFFFFF, 1.0, {});
    later.heard->play(1000, played, buffer.data(), 1000, 0xFFFFFFFF, 1.0, {});
    std::vector<BYTE> after = record(later, heard, 0, 2000, {2000});
    EXPECT_EQ(mmcommon::read_sample(&after[999 * 2], 16), 0);
    EXPECT_EQ(mmcommon::read_sample(&after[1000 * 2], 16) >> 16, 16384);
    later.heard->cut(1500);
    after = record(later, heard, 0, 2000, {2000});
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), 4000);

    mmdrv::virt::VirtualDevice zeros;
    zeros.source = mmdrv::virt::RecordSource::loopback;
    zeros.sound.records_zeros = true;
    zeros.heard = std::make_shared<mmdrv::virt::Monitor>();
    zeros.heard->play(0, played, buffer.data(), 1000, 0xFFFFFFFF, 1.0, {});
    std::vector<BYTE> data = record(zeros, heard, 0, 100, {100});
    EXPECT_EQ(std::count(data.begin(), data.end(), 0), 200);
}

// Recorded frame N hears played frame (origin + N / target rate - start) * played rate,
// reckoned in doubles (and 1e-9 more, so that a frame due at an instant is heard from it),
// cut toward zero. Whatever shortcut the render takes for rates whose frames step alike, on
// clocks late enough that the reckoning's rounding moves frames across a boundary, at
// speeds that make the played rate whole or not, every frame is that one. The played
// frames are numbered in their samples (left n mod 2^15, right n / 2^15).
TEST(RecordingFill, LoopbackFramesFollowTheTimesAtEveryRatePair) {
    struct Case {
        DWORD played_rate, heard_rate;
        double speed;
        uint64_t start_ms;
        double origin_s;  // the recording's frame 0
    };
    const Case cases[] = {
        {8000, 48000, 1.0, 1000, 1.0},          {8000, 11025, 1.0, 1000, 1.0},
        {8000, 22050, 1.0, 250000, 250.0},      {44100, 8000, 1.0, 7000, 7.0 - 0.1234567},
        {48000, 8000, 1.0, 3000, 3.0},          {96000, 44100, 1.0, 2000, 2.0},
        {8000, 8000, 1.0, 200000000, 200000.0}, {48000, 44100, 1.0, 90000000, 90000.0},
        {44100, 8000, 1.07, 5000, 5.0},         {8000, 48000, 2.0, 4000, 4.0 - 1.0 / 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.played_rate) + " -> " + std::to_string(c.heard_rate) +
                     " at speed " + std::to_string(c.speed) + " from " +
                     std::to_string(c.start_ms) + " ms");
        const WaveFormat played = mmcommon::pcm_format(c.played_rate, 16, 2);
        const size_t played_frames = c.played_rate * 3 / 2;
        std::vector<BYTE> buffer(played_frames * played.block_align);
        for (size_t n = 0; n < played_frames; ++n) {
            mmcommon::write_sample(&buffer[n * 4], 16, static_cast<int32_t>(n & 0x7FFF) << 16);
            mmcommon::write_sample(&buffer[n * 4 + 2], 16, static_cast<int32_t>(n >> 15) << 16);
        }
        mmdrv::virt::Monitor monitor;
        monitor.listen();
        monitor.play(c.start_ms, played, buffer.data(), static_cast<DWORD>(buffer.size()),
                     0xFFFFFFFF, c.speed, {});
        const WaveFormat heard = mmcommon::pcm_format(c.heard_rate, 16, 2);
        const size_t frames = c.heard_rate * 2;
        std::vector<BYTE> data(frames * heard.block_align, 0x5A);
        for (size_t from = 0; from < frames; from += 7777) {
            const size_t count = std::min<size_t>(7777, frames - from);
            BYTE* at = data.data() + from * heard.block_align;
            if (!monitor.render(c.origin_s, heard, from, at, count))
                std::fill_n(at, count * heard.block_align, 0);  // nothing sounded
        }

        const double start_s = c.start_ms / 1000.0, rate = c.played_rate / c.speed;
        const double end_s = start_s + played_frames / rate, period = 1.0 / c.heard_rate;
        size_t wrong = 0, sounding = 0;
        for (size_t frame = 0; frame < frames; ++frame) {
            const double t = c.origin_s + static_cast<double>(frame) * period;
            int32_t left = 0, right = 0;
            if (t >= start_s && t < end_s) {
                const auto n = static_cast<int64_t>((t - start_s) * rate + 1e-9);
                if (n < static_cast<int64_t>(played_frames)) {
                    left = static_cast<int32_t>(n & 0x7FFF);
                    right = static_cast<int32_t>(n >> 15);
                    ++sounding;
                }
            }
            const int32_t got_left = mmcommon::read_sample(&data[frame * 4], 16) >> 16;
            const int32_t got_right = mmcommon::read_sample(&data[frame * 4 + 2], 16) >> 16;
            if (got_left != left || got_right != right) {
                if (++wrong <= 3)
                    ADD_FAILURE() << "frame " << frame << ": heard " << got_left << "/" << got_right
                                  << ", played " << left << "/" << right;
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(sounding, frames / 2);
    }
}
