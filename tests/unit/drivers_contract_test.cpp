// The driver contract of platform/drivers/driver.h, the same cases on every driver of the
// table that the build has: the virtual driver on the default profile always, the
// sound-server driver when a server answers and the ALSA driver on the tests' ALSA
// configuration over one (skipped without one, failed under MMTEST_REQUIRE_PULSE=1).
//
// The cases call the drivers directly, as the front does, and hold them to what every
// driver must do: no exception, a result code for everything, buffers finished once each,
// in order, never from inside submit() and never after reset() or the stream's end, and
// a Finished callback that may call back into the stream and the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/drivers/driver.h"
#include "platform/drivers/mixer_values.h"
#include "platform/kernel.h"
#include "platform/kernel/clock.h"
#include "platform/selection/selection.h"
#include "table_drivers.h"

namespace {

using mmcommon::WaveFormat;
using mmdrv::Direction;
using mmdrv::Driver;
using mmdrv::WaveStream;

// A waited-for callback that never comes is one failure, not a hang.
constexpr DWORD kWaitMs = 5000;

using table_drivers::Made;
using table_drivers::Subject;

// Each driver made once per process.
const Made& made(const mmselect::DriverEntry& entry) {
    static std::map<std::string, Made> made_by_name;
    auto [at, fresh] = made_by_name.try_emplace(entry.name);
    if (fresh) at->second = table_drivers::make(entry);
    return at->second;
}

// What a stream gave back, shared with its callbacks so that a late one finds it alive.
struct Finishes {
    std::mutex mutex;
    std::vector<std::pair<int, DWORD>> done;  // tag and bytes, in the order finished
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> from_inside_submit{false};
    ~Finishes() { CloseHandle(event); }

    size_t count() {
        std::lock_guard lock(mutex);
        return done.size();
    }
    std::vector<std::pair<int, DWORD>> list() {
        std::lock_guard lock(mutex);
        return done;
    }
};

// Set on the thread that is inside a driver's submit().
thread_local bool inside_submit = false;

struct Buffer {
    std::vector<BYTE> data;
    int tag;
};

// Lets time pass on the platform clock (virtual time advances in simulated mode).
void pass_time(DWORD ms) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, ms);
    CloseHandle(never);
}

// Waits until `count` buffers are back, each wait bounded.
bool wait_for(Finishes& f, size_t count) {
    while (f.count() < count)
        if (WaitForSingleObject(f.event, kWaitMs) != WAIT_OBJECT_0) return f.count() >= count;
    return true;
}

DWORD bytes_for_ms(const WaveFormat& format, DWORD ms) {
    return static_cast<DWORD>(uint64_t{format.samples_per_sec} * ms / 1000) * format.block_align;
}

class DriverContract : public ::testing::TestWithParam<Subject> {
  protected:
    void SetUp() override {
        const mmselect::DriverEntry& entry = *GetParam().entry;
        const Made& subject = made(entry);
        driver_ = subject.driver.get();
        TABLE_DRIVER_REQUIRE(entry, subject);
        kernel::clock_set_mode(subject.clock);
    }

    // A PCM format device 0 of the direction takes, if it has one.
    std::optional<WaveFormat> format_of_first(Direction direction) {
        if (driver_->device_count(direction) == 0) return std::nullopt;
        const WaveFormat candidates[] = {
            mmcommon::pcm_format(44100, 16, 2), mmcommon::pcm_format(48000, 16, 2),
            mmcommon::pcm_format(44100, 16, 1), mmcommon::pcm_format(22050, 8, 1)};
        for (const WaveFormat& f : candidates)
            if (driver_->takes_format(direction, 0, f)) return f;
        return std::nullopt;
    }

    // Opens device 0 of the direction, or skips the case when there is no such device.
    std::unique_ptr<WaveStream> open_first(Direction direction, WaveFormat* format) {
        auto taken = format_of_first(direction);
        if (!taken) return nullptr;
        *format = *taken;
        std::unique_ptr<WaveStream> stream;
        MMRESULT rc = driver_->open_stream(direction, 0, *format, &stream);
        EXPECT_EQ(rc == MMSYSERR_NOERROR, stream != nullptr)
            << "open_stream answered " << rc << " with" << (stream ? "" : "out") << " a stream";
        return stream;
    }

    // Submits a buffer whose callback records its tag and bytes; `also` runs in the
    // callback after recording.
    void submit(WaveStream& stream, const std::shared_ptr<Finishes>& f, Buffer& buffer,
                std::function<void()> also = {}) {
        inside_submit = true;
        stream.submit(buffer.data.data(), static_cast<DWORD>(buffer.data.size()),
                      [f, tag = buffer.tag, also](DWORD bytes) {
                          if (inside_submit) f->from_inside_submit = true;
                          {
                              std::lock_guard lock(f->mutex);
                              f->done.emplace_back(tag, bytes);
                          }
                          if (also) also();
                          SetEvent(f->event);
                      });
        inside_submit = false;
    }

    Driver* driver_ = nullptr;
};

// Every device of both directions and every mixer: information for each id in range,
// takes_format(), the device volume and every control value answer without an
// exception, and a read that fails leaves the value as it was.
TEST_P(DriverContract, EveryIdInRangeAnswers) {
    for (Direction direction : {Direction::output, Direction::input}) {
        const UINT count = driver_->device_count(direction);
        for (UINT id = 0; id < count; ++id) {
            SCOPED_TRACE((direction == Direction::output ? "output " : "input ") +
                         std::to_string(id));
            EXPECT_NO_THROW({
                driver_->device_info(direction, id);
                driver_->takes_format(direction, id, mmcommon::pcm_format(44100, 16, 2));
                DWORD volume = 0xDEADBEEF;
                if (driver_->get_device_volume(direction, id, &volume) != MMSYSERR_NOERROR) {
                    EXPECT_EQ(volume, 0xDEADBEEFu) << "a failed read wrote the value";
                }
            });
        }
    }
    const UINT mixers = driver_->mixer_count();
    for (UINT mixer = 0; mixer < mixers; ++mixer) {
        EXPECT_NO_THROW({
            const mmdrv::MixerInfo& info = driver_->mixer_info(mixer);
            std::vector<const mmdrv::MixerLineInfo*> lines;
            for (const auto& destination : info.destinations) {
                lines.push_back(&destination);
                for (const auto& source : destination.sources) lines.push_back(&source);
            }
            for (const mmdrv::MixerLineInfo* line : lines)
                for (const mmdrv::MixerControlInfo& control : line->controls) {
                    const DWORD channels = mmdrv::control_channels(*line, control);
                    for (DWORD channel = 0; channel < channels; ++channel) {
                        DWORD value = 0xDEADBEEF;
                        MMRESULT rc =
                            driver_->get_control_value(mixer, control.id, channel, &value);
                        if (rc != MMSYSERR_NOERROR) {
                            EXPECT_EQ(value, 0xDEADBEEFu) << control.name << ": rc " << rc;
                        }
                    }
                }
        });
    }
}

// Buffers come back once each, in submission order, with at most their bytes, never from
// inside submit(); a callback may call into its stream and the driver, and may submit
// the next buffer.
TEST_P(DriverContract, BuffersFinishOnceInOrderAndCallbacksMayCallIn) {
    for (Direction direction : {Direction::output, Direction::input}) {
        SCOPED_TRACE(direction == Direction::output ? "output" : "input");
        WaveFormat format;
        std::unique_ptr<WaveStream> stream = open_first(direction, &format);
        if (!stream) continue;
        auto f = std::make_shared<Finishes>();
        std::vector<Buffer> buffers;
        for (int tag = 0; tag < 4; ++tag)
            buffers.push_back({std::vector<BYTE>(bytes_for_ms(format, 60)), tag});
        WaveStream* raw = stream.get();
        std::atomic<bool> called_in{false};
        EXPECT_NO_THROW({
            submit(*raw, f, buffers[0], [&, raw] {
                raw->position_bytes();
                DWORD volume = 0;
                raw->get_volume(&volume);
                driver_->device_count(direction);
                submit(*raw, f, buffers[3]);
                called_in = true;
            });
            submit(*raw, f, buffers[1]);
            submit(*raw, f, buffers[2]);
            raw->start();
            EXPECT_TRUE(wait_for(*f, 4)) << f->count() << " of 4 buffers came back";
            pass_time(200);
        });
        EXPECT_TRUE(called_in);
        EXPECT_FALSE(f->from_inside_submit) << "a buffer finished from inside submit()";
        auto done = f->list();
        ASSERT_EQ(done.size(), 4u) << "each buffer once";
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(done[i].first, i) << "submission order";
            EXPECT_LE(done[i].second, buffers[i].data.size());
        }
        stream->stop();
        stream.reset();
    }
}

// reset() finishes every submitted buffer before it returns and rewinds the position;
// nothing comes back after it, nor after the stream is gone with a buffer still queued.
TEST_P(DriverContract, NothingFinishesAfterResetOrTheEnd) {
    for (Direction direction : {Direction::output, Direction::input}) {
        SCOPED_TRACE(direction == Direction::output ? "output" : "input");
        WaveFormat format;
        std::unique_ptr<WaveStream> stream = open_first(direction, &format);
        if (!stream) continue;
        auto f = std::make_shared<Finishes>();
        std::vector<Buffer> buffers = {{std::vector<BYTE>(bytes_for_ms(format, 1000)), 0},
                                       {std::vector<BYTE>(bytes_for_ms(format, 1000)), 1}};
        EXPECT_NO_THROW({
            submit(*stream, f, buffers[0]);
            submit(*stream, f, buffers[1]);
            stream->start();
            pass_time(100);
            stream->reset();
        });
        auto done = f->list();
        ASSERT_EQ(done.size(), 2u) << "reset() returned before every buffer came back";
        EXPECT_EQ(done[0].first, 0);
        EXPECT_EQ(done[1].first, 1);
        EXPECT_LE(done[0].second, buffers[0].data.size());
        // The second second cannot have been heard or filled yet, unless submit() waited.
        EXPECT_LT(done[1].second, buffers[1].data.size()) << "submit() waited for the buffer";
        EXPECT_EQ(stream->position_bytes(), 0u) << "reset() rewinds the position";
        pass_time(300);
        EXPECT_EQ(f->count(), 2u) << "a buffer came back after reset()";

        // A stream that goes with a buffer queued: whatever its destructor does with the
        // buffer, no callback runs once it has returned.
        Buffer last{std::vector<BYTE>(bytes_for_ms(format, 200)), 2};
        EXPECT_NO_THROW({
            submit(*stream, f, last);
            stream->start();
            stream.reset();
        });
        const size_t at_end = f->count();
        pass_time(500);
        EXPECT_EQ(f->count(), at_end) << "a callback ran after the stream was destroyed";
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverContract, ::testing::ValuesIn(table_drivers::subjects()),
                         table_drivers::subject_name);

}  // namespace
