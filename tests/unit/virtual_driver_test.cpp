// The virtual driver through the driver interface: which formats its devices take, and
// streams that consume and produce frames on the platform clock.
#include "platform/drivers/virtual/virtual_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/kernel/clock.h"
#include "platform/profile/profile.h"

namespace {

using mmcommon::WaveFormat;
using mmdrv::Direction;

// The tests name a device by its place among those of its own direction: outputs 0 Lists, 1
// Announced, 2 Slow; inputs 0 Silence, 1 Tone. A device put in ahead of another shifts the ids
// used below.
const char* const profile = R"(
[[output]]
name = "Lists"
takes = { rates = [8000, 44100], bits = [8, 16], channels = [1, 2], tags = ["pcm", "extensible", "mulaw", "adpcm"] }

[[output]]
name = "Announced"
formats = ["4S16"]

[[output]]
name = "Slow"
speed = 1.5
takes = { rates = [44100], bits = [16], channels = [2] }

[[input]]
name = "Silence"
takes = { rates = [8000], bits = [8, 16], channels = [1], tags = ["pcm", "mulaw"] }

[[input]]
name = "Tone"
record = "tone"
frequency = 1000
amplitude = 0.5
takes = { rates = [8000], bits = [16], channels = [2] }
)";

// A text that does not parse is recorded as a failure, but EXPECT lets the function go on and
// still return a driver.
std::unique_ptr<mmdrv::virt::VirtualDriver> make_driver(const char* text = profile) {
    mmprofile::Profile parsed;
    mmprofile::ProfileReason error;
    EXPECT_TRUE(mmprofile::parse_profile(text, "driver.toml", "", &parsed, &error))
        << mmprofile::describe(error);
    return std::make_unique<mmdrv::virt::VirtualDriver>(std::move(parsed.devices));
}

// Starts from plain PCM so that block align and byte rate stay consistent; the format test then
// spoils one field at a time to see it refused.
WaveFormat extensible(DWORD rate, WORD bits, WORD channels) {
    WaveFormat format = mmcommon::pcm_format(rate, bits, channels);
    format.tag = WAVE_FORMAT_EXTENSIBLE;
    format.extensible = true;
    format.valid_bits = bits;
    format.sub_format = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

// Block align and byte rate are taken as given, so a caller passes values that agree with the
// width: 2 and 16000 for 16 bits at 8000 Hz mono.
WaveFormat coded(WORD tag, DWORD rate, WORD bits, WORD channels, WORD align, DWORD bytes_per_sec) {
    WaveFormat format;
    format.tag = tag;
    format.samples_per_sec = rate;
    format.bits_per_sample = bits;
    format.channels = channels;
    format.block_align = align;
    format.avg_bytes_per_sec = bytes_per_sec;
    return format;
}

TEST(VirtualDriver, TakesWhatItsListsAndTagsAllow) {
    auto driver = make_driver();
    WaveFormat valid_bits_short = extensible(44100, 16, 2);
    valid_bits_short.valid_bits = 12;
    WaveFormat extensible_float = extensible(44100, 16, 2);
    // The subtype GUIDs made from wave tags differ only in Data1, which holds the tag, so this one
    // write turns the PCM subtype into the float one.
    extensible_float.sub_format.Data1 = WAVE_FORMAT_IEEE_FLOAT;
    WaveFormat extensible_without_fields = extensible(44100, 16, 2);
    extensible_without_fields.extensible = false;
    WaveFormat inconsistent = mmcommon::pcm_format(44100, 16, 2);
    inconsistent.avg_bytes_per_sec += 1;
    struct Case {
        const char* what;
        UINT id;
        WaveFormat format;
        bool taken;
    } cases[] = {
        {"listed PCM", 0, mmcommon::pcm_format(44100, 16, 2), true},
        {"rate not listed", 0, mmcommon::pcm_format(22050, 16, 2), false},
        {"width not listed", 0, mmcommon::pcm_format(44100, 24, 2), false},
        {"channels not listed", 0, mmcommon::pcm_format(44100, 16, 4), false},
        {"inconsistent byte rate", 0, inconsistent, false},
        {"extensible PCM", 0, extensible(8000, 8, 1), true},
        {"extensible with fewer valid bits", 0, valid_bits_short, false},
        {"extensible float", 0, extensible_float, false},
        {"extensible tag without its fields", 0, extensible_without_fields, false},
        {"mu-law", 0, coded(WAVE_FORMAT_MULAW, 8000, 8, 1, 1, 8000), true},
        {"mu-law of 16 bits", 0, coded(WAVE_FORMAT_MULAW, 8000, 16, 1, 2, 16000), false},
        {"A-law not listed", 0, coded(WAVE_FORMAT_ALAW, 8000, 8, 1, 1, 8000), false},
        {"ADPCM", 0, coded(WAVE_FORMAT_ADPCM, 44100, 4, 2, 1, 44100), true},
        {"announced only: the announced format", 1, mmcommon::pcm_format(44100, 16, 2), true},
        {"announced only: another", 1, mmcommon::pcm_format(44100, 16, 1), false},
        {"announced only: not as extensible", 1, extensible(44100, 16, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The query and the open are held to the same expected answer, and a refused open must
        // also leave the stream null.
        EXPECT_EQ(driver->takes_format(Direction::output, c.id, c.format), c.taken);
        std::unique_ptr<mmdrv::WaveStream> stream;
        EXPECT_EQ(driver->open_stream(Direction::output, c.id, c.format, &stream),
                  c.taken ? MMSYSERR_NOERROR : WAVERR_BADFORMAT);
        EXPECT_EQ(stream != nullptr, c.taken);
    }
}

// Collects the finished buffers with the clock time each finished at.
struct Finishes {
    struct Entry {
        int buffer;
        DWORD bytes;
        uint64_t at;
    };
    std::vector<Entry> entries;
    // The callback keeps a pointer to this object, so it must not run once the object is gone. The
    // tests declare their Finishes after the stream, so it is destroyed first, which relies on a
    // stream's destruction calling nothing back.
    mmdrv::WaveStream::Finished of(int buffer) {
        return [this, buffer](DWORD bytes) {
            entries.push_back({buffer, bytes, kernel::clock_now_ms()});
        };
    }
};

// Runs the clock to `ms` in simulated time.
void run_clock_to(uint64_t ms) {
    HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Nothing signals the event, so the wait ends by its timeout alone, and the buffers due by
    // then finish during it. The subtraction is unsigned: a target already past, say 500 when the
    // clock is at 1250, would wrap to a wait of 4294966546 ms.
    WaitForSingleObject(idle, static_cast<DWORD>(ms - kernel::clock_now_ms()));
    CloseHandle(idle);
}

// The clock outlives each test, so SetUp resets it and the absolute times expected below count
// from 0.
class VirtualStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        kernel::clock_set_mode(kernel::ClockMode::simulated);
        kernel::clock_reset_for_tests();
    }
    std::unique_ptr<mmdrv::virt::VirtualDriver> driver_ = make_driver();
};

TEST_F(VirtualStreams, OutputBuffersPlayBackToBackForTheirDuration) {
    WaveFormat cd = mmcommon::pcm_format(44100, 16, 2);
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver_->open_stream(Direction::output, 0, cd, &stream), MMSYSERR_NOERROR);
    // One second of sound is 176400 bytes, so the second buffer, a quarter of that, lasts 250 ms.
    std::vector<BYTE> data(cd.avg_bytes_per_sec);
    Finishes finishes;
    stream->submit(data.data(), cd.avg_bytes_per_sec, finishes.of(1));
    stream->submit(data.data(), cd.avg_bytes_per_sec / 4, finishes.of(2));
    EXPECT_TRUE(finishes.entries.empty()) << "never from inside submit";
    run_clock_to(500);
    EXPECT_EQ(stream->position_bytes(), cd.avg_bytes_per_sec / 2);
    run_clock_to(3000);
    ASSERT_EQ(finishes.entries.size(), 2u);
    EXPECT_EQ(finishes.entries[0].buffer, 1);
    EXPECT_EQ(finishes.entries[0].at, 1000u);
    EXPECT_EQ(finishes.entries[1].buffer, 2);
    EXPECT_EQ(finishes.entries[1].at, 1250u);
    EXPECT_EQ(stream->position_bytes(), cd.avg_bytes_per_sec * 5 / 4);
    // Idle since 1250: a new buffer starts when it is written.
    stream->submit(data.data(), cd.avg_bytes_per_sec, finishes.of(3));
    // The clock stood at 3000 at the submit, so this one-second buffer ends at 4000; chained to
    // the previous end it would be 2250.
    run_clock_to(5000);
    ASSERT_EQ(finishes.entries.size(), 3u);
    EXPECT_EQ(finishes.entries[2].at, 4000u);
}

TEST_F(VirtualStreams, SpeedStretchesPlayback) {
    WaveFormat cd = mmcommon::pcm_format(44100, 16, 2);
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver_->open_stream(Direction::output, 2, cd, &stream), MMSYSERR_NOERROR);
    std::vector<BYTE> data(cd.avg_bytes_per_sec);
    Finishes finishes;
    stream->submit(data.data(), cd.avg_bytes_per_sec, finishes.of(1));
    run_clock_to(3000);
    ASSERT_EQ(finishes.entries.size(), 1u);
    // One second of data at speed 1.5 takes 1000 * 1.5 = 1500 ms: a larger speed plays slower.
    EXPECT_EQ(finishes.entries[0].at, 1500u);
}

TEST_F(VirtualStreams, ResetFinishesEverythingBeforeItReturns) {
    WaveFormat cd = mmcommon::pcm_format(44100, 16, 2);
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver_->open_stream(Direction::output, 0, cd, &stream), MMSYSERR_NOERROR);
    std::vector<BYTE> data(cd.avg_bytes_per_sec);
    Finishes finishes;
    for (int i = 1; i <= 3; ++i) stream->submit(data.data(), cd.avg_bytes_per_sec, finishes.of(i));
    // At 1250 the first buffer has finished, at 1000, the second is 250 ms in and the third has
    // not begun.
    run_clock_to(1250);
    stream->reset();
    // Checked with no wait in between, so the two outstanding callbacks must have come before
    // reset returned, in the order submitted.
    ASSERT_EQ(finishes.entries.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(finishes.entries[i].buffer, i + 1);
    EXPECT_EQ(finishes.entries[1].bytes, cd.avg_bytes_per_sec / 4) << "played so far";
    EXPECT_EQ(stream->position_bytes(), 0u);
    run_clock_to(5000);
    EXPECT_EQ(finishes.entries.size(), 3u) << "nothing after the reset";
}

TEST_F(VirtualStreams, ADestroyedStreamFinishesNothing) {
    WaveFormat cd = mmcommon::pcm_format(44100, 16, 2);
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver_->open_stream(Direction::output, 0, cd, &stream), MMSYSERR_NOERROR);
    std::vector<BYTE> data(cd.avg_bytes_per_sec);
    Finishes finishes;
    stream->submit(data.data(), cd.avg_bytes_per_sec, finishes.of(1));
    // This is unique_ptr's reset, which destroys the stream; stream->reset() would have finished
    // the buffer with a callback. A timer left pending after this would later call into a stream
    // that no longer exists.
    stream.reset();
    run_clock_to(2000);
    EXPECT_TRUE(finishes.entries.empty());
    EXPECT_EQ(kernel::timer_pending_count(), 0u);
}

TEST_F(VirtualStreams, InputFillsOnlyOnceStarted) {
    WaveFormat format = mmcommon::pcm_format(8000, 8, 1);
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver_->open_stream(Direction::input, 0, format, &stream), MMSYSERR_NOERROR);
    std::vector<BYTE> data(8000, 0x11);
    Finishes finishes;
    stream->submit(data.data(), 8000, finishes.of(1));
    run_clock_to(2000);
    EXPECT_TRUE(finishes.entries.empty());
    // Recording begins here, at 2000, and 8000 bytes at 8000 bytes per second take one second,
    // hence 3000; the time spent queued before the start does not count.
    stream->start();
    run_clock_to(4000);
    ASSERT_EQ(finishes.entries.size(), 1u);
    EXPECT_EQ(finishes.entries[0].at, 3000u);
    EXPECT_EQ(finishes.entries[0].bytes, 8000u);
    for (BYTE b : data) ASSERT_EQ(b, 0x80) << "8-bit silence";
}

TEST_F(VirtualStreams, SilenceInEachEncoding) {
    // Silence is the byte of a zero sample in each encoding: the unsigned midpoint for 8-bit PCM,
    // zero for signed 16-bit, and 0xFF in mu-law, whose codes are stored inverted.
    struct Case {
        WaveFormat format;
        BYTE silence;
    } cases[] = {
        {mmcommon::pcm_format(8000, 8, 1), 0x80},
        {mmcommon::pcm_format(8000, 16, 1), 0x00},
        {coded(WAVE_FORMAT_MULAW, 8000, 8, 1, 1, 8000), 0xFF},
    };
    for (const Case& c : cases) {
        std::unique_ptr<mmdrv::WaveStream> stream;
        ASSERT_EQ(driver_->open_stream(Direction::input, 0, c.format, &stream), MMSYSERR_NOERROR);
        std::vector<BYTE> data(c.format.avg_bytes_per_sec / 10, 0x11);
        Finishes finishes;
        stream->submit(data.data(), static_cast<DWORD>(data.size()), finishes.of(1));
        stream->start();
        // The clock is not reset between cases, so the target is taken from the present time; 200
        // ms leaves room for the 100 ms buffer.
        run_clock_to(kernel::clock_now_ms() + 200);
        ASSERT_EQ(finishes.entries.size(), 1u);
        for (BYTE b : data) ASSERT_EQ(b, c.silence);
    }
}

TEST_F(VirtualStreams, ToneJoinsAcrossBuffers) {
    WaveFormat format = mmcommon::pcm_format(8000, 16, 2);
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver_->open_stream(Direction::input, 1, format, &stream), MMSYSERR_NOERROR);
    std::vector<BYTE> data(3200);  // two buffers of 50 ms
    Finishes finishes;
    stream->submit(data.data(), 1600, finishes.of(1));
    stream->submit(data.data() + 1600, 1600, finishes.of(2));
    stream->start();
    run_clock_to(500);
    ASSERT_EQ(finishes.entries.size(), 2u);
    EXPECT_EQ(finishes.entries[1].at, 100u);
    // The tone has 8 frames to a cycle and 37 shares no factor with 8, so the checked frames visit
    // every phase. From frame 407 on they lie in the second buffer, where the expected phase still
    // counts from frame 0.
    for (size_t frame = 0; frame < 800; frame += 37) {
        double s =
            0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 / 8000.0 * static_cast<double>(frame));
        // Samples are compared at 32-bit scale with the 16-bit value in the upper half, so the low
        // bits are masked off. At frame 74, a peak, the result is 1073741823, or 0x3FFFFFFF, and
        // the mask leaves 0x3FFF0000.
        int32_t expected = static_cast<int32_t>(s * 2147483647.0);
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_EQ(mmcommon::read_sample(&data[frame * 4 + channel * 2], 16), expected & ~0xFFFF)
                << "frame " << frame;
    }
}

// Realtime mode plays on the steady clock: a 200 ms buffer is done after at least 200 ms
// of wall time, and not long after.
TEST(VirtualStreamsRealtime, BuffersFinishOnTheWallClock) {
    kernel::clock_set_mode(kernel::ClockMode::realtime);
    auto driver = make_driver();
    WaveFormat cd = mmcommon::pcm_format(44100, 16, 2);
    std::unique_ptr<mmdrv::WaveStream> stream;
    ASSERT_EQ(driver->open_stream(Direction::output, 0, cd, &stream), MMSYSERR_NOERROR);
    std::vector<BYTE> data(cd.avg_bytes_per_sec / 5);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto start = std::chrono::steady_clock::now();
    stream->submit(data.data(), static_cast<DWORD>(data.size()), [done](DWORD) { SetEvent(done); });
    ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // duration_cast drops the fraction, so 199.9 ms reads as 199; the wide upper limit leaves room
    // for a busy machine.
    EXPECT_GE(elapsed.count(), 199);
    EXPECT_LT(elapsed.count(), 1000);
    CloseHandle(done);
    // The stream goes while the clock is still realtime; the mode is then put back because it is
    // shared with tests that run later.
    stream.reset();
    kernel::clock_set_mode(kernel::ClockMode::simulated);
}

}  // namespace
