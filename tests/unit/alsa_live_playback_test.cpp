// Playback on the ALSA driver: what reaches the device, byte for byte (the file plugin of
// the tests' configuration taps the speakers), and when a buffer is done.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alsa_live.h"
#include "platform/common/g711.h"
#include "platform/common/wave_formats.h"
#include "platform/drivers/refusal.h"

namespace {

using mmdrv::Direction;
using Clock = std::chrono::steady_clock;

struct Finishes {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<DWORD, Clock::time_point>> done;

    mmdrv::WaveStream::Finished callback() {
        return [this](DWORD bytes) {
            std::lock_guard lock(mutex);
            done.emplace_back(bytes, Clock::now());
            cv.notify_all();
        };
    }
    bool wait(size_t count, int ms) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return done.size() >= count; });
    }
};

UINT output_named(mmdrv::Driver& driver, const std::u16string& name) {
    for (UINT id = 0; id < driver.device_count(Direction::output); ++id)
        if (driver.device_info(Direction::output, id).interface_name == name) return id;
    return UINT(-1);
}

// What the device got is what was submitted, scaled by the stream's volume (left channel
// by the low word, right by the high word); at full volume the very bytes.
TEST(AlsaPlayback, TheDeviceGetsTheSubmittedFramesAtTheStreamsVolume) {
    const mmcommon::WaveFormat format = mmcommon::pcm_format(44100, 16, 2);
    for (DWORD volume : {0xFFFFFFFFu, 0x40008000u}) {
        SCOPED_TRACE(volume);
        std::string tap = std::string(MMTEST_BINARY_DIR "/alsa-tap-") + std::to_string(getpid()) +
                          "-" + std::to_string(volume) + ".raw";
        std::remove(tap.c_str());
        setenv("MMTEST_ALSA_TAP", tap.c_str(), 1);
        std::string reason;
        auto driver = alsa_live::make_driver("mmtest_tap", &reason);
        ALSA_LIVE_REQUIRE(driver, reason);

        std::mt19937 random(7);
        std::vector<std::vector<BYTE>> buffers;
        for (size_t bytes : {17640u, 4u, 0u, 8820u}) {  // 100 ms, one frame, empty, 50 ms
            std::vector<BYTE> data(bytes);
            for (BYTE& b : data) b = static_cast<BYTE>(random());
            buffers.push_back(std::move(data));
        }
        Finishes finishes;
        {
            std::unique_ptr<mmdrv::WaveStream> stream;
            ASSERT_EQ(driver->open_stream(Direction::output, 0, format, &stream), MMSYSERR_NOERROR);
            ASSERT_EQ(stream->set_volume(volume), MMSYSERR_NOERROR);
            for (auto& data : buffers)
                stream->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback());
            ASSERT_TRUE(finishes.wait(buffers.size(), 5000));
        }
        std::vector<BYTE> expected;
        for (auto& data : buffers) expected.insert(expected.end(), data.begin(), data.end());
        for (size_t at = 0; at + 2 <= expected.size(); at += 2) {
            DWORD gain = (at / 2) % 2 == 0 ? (volume & 0xFFFF) : (volume >> 16);
            int32_t sample = mmcommon::read_sample(&expected[at], 16);
            mmcommon::write_sample(&expected[at], 16,
                                   static_cast<int32_t>(int64_t{sample} * gain / 0xFFFF));
        }
        std::ifstream in(tap, std::ios::binary);
        std::vector<BYTE> got((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == expected)
            << "the tap holds " << got.size() << " bytes of " << expected.size() << " expected";
        std::remove(tap.c_str());
    }
}

// The volume is heard in µ-law and A-law too: each sample is decoded, scaled as a 16-bit
// one and coded again (before, they went as they were, and the wave test's µ-law tone at
// 0x2000 was heard 18 dB loud through the monitor).
TEST(AlsaPlayback, G711SamplesAreScaledByTheStreamsVolumeToo) {
    const struct {
        WORD tag;
        BYTE (*code)(int16_t);
        int16_t (*sample)(BYTE);
    } laws[] = {{WAVE_FORMAT_MULAW, mmcommon::mulaw_of, mmcommon::mulaw_sample},
                {WAVE_FORMAT_ALAW, mmcommon::alaw_of, mmcommon::alaw_sample}};
    for (const auto& law : laws) {
        SCOPED_TRACE(law.tag);
        mmcommon::WaveFormat format = mmcommon::pcm_format(8000, 8, 2);
        format.tag = law.tag;
        const DWORD volume = 0x20008000u;
        std::string tap = std::string(MMTEST_BINARY_DIR "/alsa-tap-g711-") +
                          std::to_string(getpid()) + "-" + std::to_string(law.tag) + ".raw";
        std::remove(tap.c_str());
        setenv("MMTEST_ALSA_TAP", tap.c_str(), 1);
        std::string reason;
        auto driver = alsa_live::make_driver("mmtest_tap", &reason);
        ALSA_LIVE_REQUIRE(driver, reason);

        std::vector<BYTE> data(1600);  // 100 ms, every code more than once
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
        Finishes finishes;
        {
            std::unique_ptr<mmdrv::WaveStream> stream;
            ASSERT_EQ(driver->open_stream(Direction::output, 0, format, &stream), MMSYSERR_NOERROR);
            ASSERT_EQ(stream->set_volume(volume), MMSYSERR_NOERROR);
            stream->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback());
            ASSERT_TRUE(finishes.wait(1, 5000));
        }
        std::vector<BYTE> expected = data;
        for (size_t at = 0; at < expected.size(); ++at) {
            const DWORD gain = at % 2 == 0 ? (volume & 0xFFFF) : (volume >> 16);
            expected[at] = law.code(
                static_cast<int16_t>(int32_t{law.sample(expected[at])} * int32_t(gain) / 0xFFFF));
        }
        std::ifstream in(tap, std::ios::binary);
        std::vector<BYTE> got((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == expected)
            << "the tap holds " << got.size() << " bytes of " << expected.size() << " expected";
        std::remove(tap.c_str());
    }
}

// A buffer is done once the device has played it, not when it was handed over: a 400 ms
// buffer cannot be back before some 400 ms of real time, and the position runs behind;
// the same for a buffer after the device ran dry (the pulse plugin then answers a delay
// of 0 for a while, and such a buffer was done some 100 ms early).
TEST(AlsaPlayback, ABufferIsDoneWhenPlayed) {
    std::string reason;
    mmdrv::Driver* driver = alsa_live::driver(&reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    const mmcommon::WaveFormat format = mmcommon::pcm_format(48000, 16, 2);
    std::vector<BYTE> data(48000 * 4 * 400 / 1000);
    Finishes finishes;
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver->open_stream(Direction::output, output_named(*driver, u"mmtest_speakers"),
                                  format, &stream),
              MMSYSERR_NOERROR);
    for (const char* when : {"after the open", "after the device ran dry"}) {
        SCOPED_TRACE(when);
        const size_t before = finishes.done.size();
        const uint64_t position = stream->position_bytes();
        Clock::time_point submitted = Clock::now();
        stream->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback());
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_LT(stream->position_bytes() - position, data.size())
            << "the whole buffer counted as played after 150 ms";
        ASSERT_TRUE(finishes.wait(before + 1, 5000));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            finishes.done[before].second - submitted);
        EXPECT_GE(took.count(), 380) << "done before it could have been played";
        EXPECT_EQ(finishes.done[before].first, data.size());
        EXPECT_EQ(stream->position_bytes() - position, data.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// A device that ran dry with frames still queued (the stream's thread held up by a
// callback that takes its time) is an underrun: recovered, so that the rest still plays,
// and told, with the device's name, when the stream ends.
std::mutex told_mutex;
std::vector<std::pair<std::string, unsigned>> told_counts;
std::vector<std::string> told_lines;

TEST(AlsaPlayback, AnUnderrunIsRecoveredAndToldWhenTheStreamEnds) {
    std::string reason;
    mmdrv::Driver* driver = alsa_live::driver(&reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    mmdrv::on_stream_count([](const mmdrv::StreamCount& count) {
        std::lock_guard lock(told_mutex);
        told_counts.emplace_back(std::string(count.name), count.count);
        told_lines.emplace_back(count.line);
    });
    const mmcommon::WaveFormat format = mmcommon::pcm_format(48000, 16, 2);
    std::vector<BYTE> first(48000 * 4 * 50 / 1000), rest(48000 * 4 * 600 / 1000);
    Finishes finishes;
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver->open_stream(Direction::output, output_named(*driver, u"mmtest_speakers"),
                                  format, &stream),
              MMSYSERR_NOERROR);
    auto record = finishes.callback();
    stream->submit(first.data(), static_cast<DWORD>(first.size()), [record](DWORD bytes) {
        record(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    stream->submit(rest.data(), static_cast<DWORD>(rest.size()), finishes.callback());
    ASSERT_TRUE(finishes.wait(2, 5000));
    EXPECT_EQ(finishes.done[1].first, rest.size()) << "the rest was not played whole";
    {
        std::lock_guard lock(told_mutex);
        EXPECT_TRUE(told_counts.empty()) << "told before the stream ended";
    }
    stream.reset();
    mmdrv::on_stream_count(nullptr);
    std::lock_guard lock(told_mutex);
    ASSERT_EQ(told_counts.size(), 1u);
    EXPECT_EQ(told_counts[0].first, "underruns");
    EXPECT_GE(told_counts[0].second, 1u);
    EXPECT_NE(told_lines[0].find("mmtest_speakers"), std::string::npos) << told_lines[0];
}

}  // namespace
