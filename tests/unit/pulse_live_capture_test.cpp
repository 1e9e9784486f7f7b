// Capture through the sound-server driver on a live server: exactly the bytes asked for,
// in real time, and what the input records.
#include <cmath>
#include <thread>

#include "tests/unit/pulse_live.h"

using namespace pulse_live;
using mmcommon::WaveFormat;
using mmdrv::Direction;
using mmdrv::WaveStream;

namespace {

std::unique_ptr<WaveStream> open_input(mmdrv::Driver* d, const WaveFormat& f) {
    std::unique_ptr<WaveStream> s;
    EXPECT_EQ(d->open_stream(Direction::input, 0, f, &s), MMSYSERR_NOERROR);
    return s;
}

}  // namespace

TEST(PulseCapture, FillsExactlyTheBytesAskedForInRealTime) {
    PULSE_LIVE_DRIVER(d);
    if (d->device_count(Direction::input) == 0) GTEST_SKIP() << "the server has no input";
    WaveFormat f = pcm(1, 22050, 16);
    auto s = open_input(d, f);
    ASSERT_TRUE(s);
    // Sizes that meet no server fragment boundary, one of a single frame.
    const DWORD sizes[] = {bytes_for_ms(f, 100), 1234, 2, bytes_for_ms(f, 200)};
    std::vector<std::vector<BYTE>> buffers;
    for (DWORD n : sizes) buffers.emplace_back(n + 16, 0xEE);  // a guard beyond each
    Finishes finishes;
    for (size_t i = 0; i < buffers.size(); ++i)
        s->submit(buffers[i].data(), sizes[i], finishes.callback(static_cast<int>(i)));

    // Nothing is recorded before start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(finishes.count(), 0u);
    EXPECT_EQ(s->position_bytes(), 0u);

    auto start = Finishes::Clock::now();
    s->start();
    ASSERT_TRUE(finishes.wait(4, 3000));
    auto done = finishes.done();
    uint64_t total = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(done[i].tag, static_cast<int>(i));
        EXPECT_EQ(done[i].bytes, sizes[i]) << "buffer " << i;
        for (size_t k = sizes[i]; k < buffers[i].size(); ++k)
            ASSERT_EQ(buffers[i][k], 0xEE) << "buffer " << i << " written past its end";
        total += sizes[i];
    }
    double elapsed = ms_between(start, done.back().at);
    double recorded_ms = total * 1000.0 / f.avg_bytes_per_sec;
    EXPECT_GE(elapsed, recorded_ms - 25) << "faster than real time";
    EXPECT_LE(elapsed, recorded_ms + 200);
    s->stop();
    EXPECT_EQ(s->position_bytes(), total);
}

TEST(PulseCapture, StopAndResetHandBackWhatWasRecorded) {
    PULSE_LIVE_DRIVER(d);
    if (d->device_count(Direction::input) == 0) GTEST_SKIP() << "the server has no input";
    WaveFormat f = pcm(2, 44100, 16);
    auto s = open_input(d, f);
    ASSERT_TRUE(s);
    std::vector<BYTE> a(bytes_for_ms(f, 1000)), b(bytes_for_ms(f, 1000));
    Finishes finishes;
    s->submit(a.data(), static_cast<DWORD>(a.size()), finishes.callback(0));
    s->submit(b.data(), static_cast<DWORD>(b.size()), finishes.callback(1));
    s->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Stop gives back the buffer being filled, with what it holds; the next one stays.
    s->stop();
    ASSERT_TRUE(finishes.wait(1, 1000));
    auto done = finishes.done();
    EXPECT_GT(done[0].bytes, bytes_for_ms(f, 150));
    EXPECT_LT(done[0].bytes, bytes_for_ms(f, 600));
    EXPECT_EQ(s->position_bytes(), done[0].bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(finishes.count(), 1u);

    s->reset();
    done = finishes.done();
    ASSERT_EQ(done.size(), 2u) << "reset returned before handing back the queued buffer";
    EXPECT_EQ(done[1].tag, 1);
    EXPECT_EQ(done[1].bytes, 0u);
    EXPECT_EQ(s->position_bytes(), 0u);
}

// On the test server the input records the first sink's monitor, so a tone played there
// comes back. Elsewhere this says nothing and is skipped.
TEST(PulseCapture, RecordsWhatTheFirstSinkPlays) {
    PULSE_LIVE_DRIVER(d);
    if (d->device_count(Direction::input) == 0 || d->device_count(Direction::output) == 0 ||
        d->device_info(Direction::input, 0).interface_name != u"mmtest_mic")
        GTEST_SKIP() << "not the test server's loopback input";
    WaveFormat f = pcm(2, 44100, 16);
    std::vector<int16_t> tone(f.samples_per_sec * 2);  // 1 s, left only
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] =
            static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440 * i / f.samples_per_sec));
    std::unique_ptr<WaveStream> out;
    ASSERT_EQ(d->open_stream(Direction::output, 0, f, &out), MMSYSERR_NOERROR);
    // At full scale: a stream nobody set plays at what the server keeps for mmtest.
    ASSERT_EQ(out->set_volume(0xFFFFFFFF), MMSYSERR_NOERROR);
    auto in = open_input(d, f);
    ASSERT_TRUE(in);
    Finishes played, recorded;
    out->submit(reinterpret_cast<BYTE*>(tone.data()), static_cast<DWORD>(tone.size() * 2),
                played.callback(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int16_t> got(bytes_for_ms(f, 200) / 2);
    in->submit(reinterpret_cast<BYTE*>(got.data()), static_cast<DWORD>(got.size() * 2),
               recorded.callback(0));
    in->start();
    ASSERT_TRUE(recorded.wait(1, 2000));
    int left_peak = 0, right_peak = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
        left_peak = std::max(left_peak, std::abs(int{got[i]}));
        right_peak = std::max(right_peak, std::abs(int{got[i + 1]}));
    }
    // The channels keep their places: the tone is on the left only. (The record stream is at
    // what the server keeps for mmtest: 45000 on the left on a test server.)
    EXPECT_GT(left_peak, 5000);
    EXPECT_LT(right_peak, 100);
    out->reset();
}

// The desktop keeps mmtest's record stream volume too (a test server keeps 45000/39321, a
// balance), and puts it on a record stream of other channels as one value, which it keeps:
// recording in mono and in stereo leaves it as it was.
TEST(PulseCapture, TheVolumeTheDesktopKeepsForMmtestRecordingsStaysAsItWas) {
    PULSE_LIVE_DRIVER(d);
    if (d->device_count(Direction::input) == 0) GTEST_SKIP() << "no input";
    const std::vector<uint32_t> kept = kept_stream_volume(false);
    const std::string state = state_file_for_mmtest();
    ASSERT_FALSE(kept.empty()) << "no probe stream appeared";
    for (WORD channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        WaveFormat f = pcm(channels, 22050, 16);
        auto s = open_input(d, f);
        ASSERT_TRUE(s);
        std::vector<BYTE> data(bytes_for_ms(f, 60));
        Finishes finishes;
        s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
        s->start();
        EXPECT_TRUE(finishes.wait(1, 2000));
    }
    EXPECT_EQ(kept_stream_volume(false), kept);
    EXPECT_EQ(state_file_for_mmtest(), state) << "WirePlumber's state file";
}
