// The front's half of the driver contract (platform/drivers/driver.h): whatever a caller
// passes, a driver sees ids in range, formats it said it takes, control ids of its own tree
// with a value slot in range, and one call at a time per stream. A watching driver over each
// driver of the table (the virtual one on the default profile) logs every breach while the
// three whole tests run on it and while hostile calls go to the front. In simulated time the
// tests run in interactive mode, so that buffers play and record; a real-time driver runs
// them as a plain run does, which still opens, plays and records on every device.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "harness/check.h"
#include "harness/settings.h"
#include "platform/drivers/driver.h"
#include "platform/drivers/mixer_values.h"
#include "platform/kernel/clock.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"
#include "suites/capture.h"
#include "suites/mixer.h"
#include "suites/wave.h"
#include "table_drivers.h"

namespace {

using mmcommon::WaveFormat;
using mmdrv::Direction;

// What the watching driver saw; it outlives the driver, which goes when replaced.
struct Log {
    // Guards breaches and live_streams. The four counters are atomic, so they are raised without
    // it.
    std::mutex mutex;
    std::vector<std::string> breaches;
    int live_streams = 0;
    std::atomic<int> opens{0}, submits{0}, reads{0}, writes{0};

    // Takes the mutex itself and the mutex is not recursive, so a caller must not already hold it.
    // Breaches after the twentieth are dropped, which keeps a failure message short and still
    // leaves the list non-empty.
    void breach(const std::string& what) {
        std::lock_guard lock(mutex);
        if (breaches.size() < 20) breaches.push_back(what);
    }
};

std::string dir_name(Direction d) {
    return d == Direction::output ? "output" : "input";
}

// Packs the format into a tuple so that two formats compare field by field; a difference in a
// single field, such as channel_mask, makes them different formats.
auto fields(const WaveFormat& f) {
    return std::make_tuple(f.tag, f.channels, f.samples_per_sec, f.avg_bytes_per_sec, f.block_align,
                           f.bits_per_sample, f.extensible, f.valid_bits, f.channel_mask);
}

// Wraps a driver's stream and forwards each call with a Call object alive around it, so an overlap
// is noticed for as long as the inner call runs. The wrapper changes no argument and no result.
class WatchedStream : public mmdrv::WaveStream {
  public:
    WatchedStream(std::unique_ptr<WaveStream> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {
        // Counted under the lock here and taken off in the destructor, so the number tells whether
        // the streams went before their driver did.
        std::lock_guard lock(log_->mutex);
        ++log_->live_streams;
    }
    ~WatchedStream() override {
        // Destruction counts as a call too: a call still running on the stream at this point is
        // logged as a breach.
        Call call(this, "destruction");
        // Destroys the inner stream while the Call object and the log are still there, so a call
        // that reaches the wrapper meanwhile is noticed. Left to the member destructors, it would
        // go only after the stream was counted as gone.
        inner_.reset();
        std::lock_guard lock(log_->mutex);
        --log_->live_streams;
    }
    void submit(BYTE* data, DWORD bytes, Finished finished) override {
        Call call(this, "submit");
        // A null buffer is logged and the call still goes on to the driver.
        if (!data) log_->breach("submit() without a buffer");
        ++log_->submits;
        // The callback is handed on as it came, so a finished buffer goes straight to whoever
        // submitted it and not through this wrapper.
        inner_->submit(data, bytes, std::move(finished));
    }
    void start() override {
        Call call(this, "start");
        inner_->start();
    }
    void stop() override {
        Call call(this, "stop");
        inner_->stop();
    }
    void reset() override {
        Call call(this, "reset");
        inner_->reset();
    }
    uint64_t position_bytes() override {
        Call call(this, "position_bytes");
        return inner_->position_bytes();
    }
    MMRESULT get_volume(DWORD* volume) override {
        Call call(this, "get_volume");
        return inner_->get_volume(volume);
    }
    MMRESULT set_volume(DWORD volume) override {
        Call call(this, "set_volume");
        return inner_->set_volume(volume);
    }

  private:
    // Marks one call in progress; a second at the same time is a breach.
    struct Call {
        // The post-increment gives the number of calls already running: the first sees 0, a second
        // one meanwhile sees 1 and is logged. The thread is not looked at, so a nested call on the
        // same thread counts as well.
        Call(WatchedStream* s, const char* what) : stream(s) {
            if (stream->calls_++ != 0)
                stream->log_->breach(std::string(what) + " while another call ran on the stream");
        }
        // Runs on each way out of the wrapped call, an exception included, so the count falls back
        // to 0.
        ~Call() { --stream->calls_; }
        WatchedStream* stream;
    };

    std::unique_ptr<WaveStream> inner_;
    std::shared_ptr<Log> log_;
    std::atomic<int> calls_{0};
};

// Logs what breaks the contract, then forwards the call all the same, so a test sees the driver's
// real answer. The limits are asked of the inner driver at each call and not kept here.
class WatchingDriver : public mmdrv::Driver {
  public:
    WatchingDriver(std::unique_ptr<Driver> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    // This body runs before inner_ is destroyed, so a stream still counted here would be left
    // without its driver.
    ~WatchingDriver() override {
        if (log_->live_streams != 0) log_->breach("the driver went before its streams");
    }

    UINT device_count(Direction direction) override { return inner_->device_count(direction); }
    const mmdrv::WaveDeviceInfo& device_info(Direction direction, UINT id) override {
        in_range(direction, id, "device_info");
        return inner_->device_info(direction, id);
    }
    bool takes_format(Direction direction, UINT id, const WaveFormat& format) override {
        in_range(direction, id, "takes_format");
        bool takes = inner_->takes_format(direction, id, format);
        if (takes) {
            std::lock_guard lock(mutex_);
            // Keeps a copy of each accepted format for open_stream() to look up later. A format
            // accepted twice is stored twice, which does not matter because the search stops at
            // the first match.
            taken_.push_back({direction, id, format});
        }
        return takes;
    }
    MMRESULT open_stream(Direction direction, UINT id, const WaveFormat& format,
                         std::unique_ptr<mmdrv::WaveStream>* stream) override {
        in_range(direction, id, "open_stream");
        // Counts attempts, so an open that the driver refuses is included.
        ++log_->opens;
        if (!was_taken(direction, id, format))
            log_->breach("open_stream(" + dir_name(direction) + " " + std::to_string(id) +
                         ") in a format takes_format() never accepted");
        std::unique_ptr<mmdrv::WaveStream> inner;
        MMRESULT rc = inner_->open_stream(direction, id, format, &inner);
        // The caller's pointer is written only when the driver made a stream; after a failure it
        // stays as it was, and the driver's result code goes back unchanged.
        if (inner) *stream = std::make_unique<WatchedStream>(std::move(inner), log_);
        return rc;
    }
    MMRESULT get_device_volume(Direction direction, UINT id, DWORD* volume) override {
        in_range(direction, id, "get_device_volume");
        return inner_->get_device_volume(direction, id, volume);
    }
    MMRESULT set_device_volume(Direction direction, UINT id, DWORD volume) override {
        in_range(direction, id, "set_device_volume");
        return inner_->set_device_volume(direction, id, volume);
    }

    UINT mixer_count() override { return inner_->mixer_count(); }
    const mmdrv::MixerInfo& mixer_info(UINT id) override {
        mixer_in_range(id, "mixer_info");
        return inner_->mixer_info(id);
    }
    MMRESULT get_control_value(UINT mixer, DWORD control, DWORD slot, DWORD* value) override {
        ++log_->reads;
        control_in_range(mixer, control, slot, "get_control_value");
        return inner_->get_control_value(mixer, control, slot, value);
    }
    MMRESULT set_control_value(UINT mixer, DWORD control, DWORD slot, DWORD value) override {
        ++log_->writes;
        control_in_range(mixer, control, slot, "set_control_value");
        return inner_->set_control_value(mixer, control, slot, value);
    }

  private:
    struct Taken {
        Direction direction;
        UINT id;
        WaveFormat format;
    };

    // Ids start at 0: with two devices 0 and 1 pass, and 2 is logged.
    void in_range(Direction direction, UINT id, const char* what) {
        if (id >= inner_->device_count(direction))
            log_->breach(std::string(what) + "(" + dir_name(direction) + " " + std::to_string(id) +
                         ") past the devices");
    }
    // Tells the caller whether the id is good, so that control_in_range() can stop before it asks
    // the driver for the tree of a mixer that does not exist.
    bool mixer_in_range(UINT id, const char* what) {
        if (id < inner_->mixer_count()) return true;
        log_->breach(std::string(what) + "(mixer " + std::to_string(id) + ") past the mixers");
        return false;
    }
    // Walks the mixer's tree, each destination and then its sources, until a line owns the
    // control. One call logs one breach at most: a bad mixer, a bad slot or an unknown control.
    void control_in_range(UINT mixer, DWORD control, DWORD slot, const char* what) {
        if (!mixer_in_range(mixer, what)) return;
        auto check_line = [&](const mmdrv::MixerLineInfo& line) {
            for (const mmdrv::MixerControlInfo& c : line.controls)
                if (c.id == control) {
                    // The slot count depends on the line as well as the control, so both are
                    // passed. With two slots, 0 and 1 pass and 2 is a breach.
                    if (slot >= mmdrv::control_value_slots(line, c))
                        log_->breach(std::string(what) + ": slot " + std::to_string(slot) +
                                     " of control " + std::to_string(control));
                    // Returns true even after a bad slot, because the control itself was found;
                    // otherwise the walk would go on and also report it as unknown.
                    return true;
                }
            return false;
        };
        for (const auto& destination : inner_->mixer_info(mixer).destinations) {
            if (check_line(destination)) return;
            for (const auto& source : destination.sources)
                if (check_line(source)) return;
        }
        // Reached only when no destination or source of the mixer has the control.
        log_->breach(std::string(what) + ": control " + std::to_string(control) +
                     " is no control of mixer " + std::to_string(mixer));
    }
    // The direction, the id and each format field must match one earlier acceptance; a format
    // taken by device 0 does not cover device 1.
    bool was_taken(Direction direction, UINT id, const WaveFormat& format) {
        std::lock_guard lock(mutex_);
        for (const Taken& t : taken_)
            if (t.direction == direction && t.id == id && fields(t.format) == fields(format))
                return true;
        return false;
    }

    std::unique_ptr<Driver> inner_;
    std::shared_ptr<Log> log_;
    // Guards taken_ only. was_taken() releases it before open_stream() logs a breach, so this lock
    // and the log's are not held together.
    std::mutex mutex_;
    std::vector<Taken> taken_;
};

WAVEFORMATEX pcm(DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Multiplies before dividing, in whole numbers: 2 channels of 16 bits give 4 bytes, and 3
    // channels of 12 bits give 36 / 8 = 4. At 44100 Hz both come to 176400 bytes per second.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Every device plays or records a few short buffers through the front, with the calls a
// caller makes meanwhile (position, volume, a reset amid the queue) and the event of each
// finished buffer waited for (bounded).
struct ShortStreams {
    int streams = 0, played_out = 0;  // streams opened, and those whose first round came back
    int queued = 0;                   // buffers
};
ShortStreams short_streams() {
    constexpr int kBuffers = 6;
    constexpr DWORD kWaitMs = 3000;
    const WAVEFORMATEX candidates[] = {pcm(44100, 16, 2), pcm(48000, 16, 2), pcm(44100, 16, 1),
                                       pcm(22050, 8, 1)};
    ShortStreams made;
    for (bool output : {true, false}) {
        const UINT count = output ? waveOutGetNumDevs() : waveInGetNumDevs();
        for (UINT id = 0; id < count; ++id) {
            const WAVEFORMATEX* format = nullptr;
            // A query opens nothing, so it needs no handle. The first format accepted is used, and
            // a device that takes none of them is passed over and not counted.
            for (const WAVEFORMATEX& f : candidates)
                if ((output ? waveOutOpen(nullptr, id, &f, 0, 0, WAVE_FORMAT_QUERY)
                            : waveInOpen(nullptr, id, &f, 0, 0, WAVE_FORMAT_QUERY)) ==
                    MMSYSERR_NOERROR) {
                    format = &f;
                    break;
                }
            if (!format) continue;
            // An auto-reset event: several buffers finishing between two waits can leave just one
            // signal. The loop below therefore looks at the headers' flags and does not count
            // signals.
            HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            const auto callback = reinterpret_cast<DWORD_PTR>(event);
            HWAVEOUT out = nullptr;
            HWAVEIN in = nullptr;
            MMRESULT rc = output ? waveOutOpen(&out, id, format, callback, 0, CALLBACK_EVENT)
                                 : waveInOpen(&in, id, format, callback, 0, CALLBACK_EVENT);
            if (rc != MMSYSERR_NOERROR) {
                CloseHandle(event);
                continue;
            }
            ++made.streams;
            // A fiftieth of a second per buffer: 176400 / 50 = 3528 bytes for 44100 Hz, 16 bits,
            // stereo. Both vectors get their full size here, since the queued headers and their
            // data must not move.
            std::vector<std::vector<BYTE>> data(kBuffers,
                                                std::vector<BYTE>(format->nAvgBytesPerSec / 50));
            std::vector<WAVEHDR> headers(kBuffers);
            for (int round = 0; round < 2; ++round) {
                for (int i = 0; i < kBuffers; ++i) {
                    // Starts from a blank header in each round, so the prepared and done flags of
                    // the first round do not carry over into the second.
                    headers[i] = WAVEHDR{};
                    headers[i].lpData = reinterpret_cast<LPSTR>(data[i].data());
                    headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
                    if (output) {
                        waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
                        waveOutWrite(out, &headers[i], sizeof(WAVEHDR));
                    } else {
                        waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR));
                        waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR));
                    }
                    // Counted whatever the calls above returned, 6 buffers in each of 2 rounds, so
                    // 12 per stream. The test compares this with the submits the driver saw, so
                    // refused buffers would show there.
                    ++made.queued;
                }
                MMTIME time{};
                time.wType = TIME_BYTES;
                DWORD volume = 0;
                if (output) {
                    waveOutGetPosition(out, &time, sizeof time);
                    waveOutGetVolume(out, &volume);
                    // The low word is the left channel and the high word the right, so this sets
                    // both to about half.
                    waveOutSetVolume(out, 0x80008000);
                } else {
                    // Recording starts only once the buffers are queued, whereas output starts
                    // with the first write.
                    waveInStart(in);
                }
                // The first round plays out; the second is reset amid its queue.
                auto all_done = [&] {
                    for (const WAVEHDR& h : headers)
                        if (!(h.dwFlags & WHDR_DONE)) return false;
                    return true;
                };
                // Each wait is bounded, and a timeout ends the loop instead of hanging. The second
                // round skips the wait, so its buffers are still queued when the reset comes.
                while (round == 0 && !all_done())
                    if (WaitForSingleObject(event, kWaitMs) != WAIT_OBJECT_0) break;
                // Looks at the flags again, so a stream that timed out is not counted and
                // played_out stays below streams.
                if (round == 0 && all_done()) ++made.played_out;
                if (output) {
                    waveOutReset(out);
                } else {
                    waveInStop(in);
                    waveInReset(in);
                }
                // Must follow the reset, which hands back the buffers still queued; a header in
                // the queue cannot be unprepared.
                for (WAVEHDR& h : headers)
                    output ? waveOutUnprepareHeader(out, &h, sizeof h)
                           : waveInUnprepareHeader(in, &h, sizeof h);
            }
            // The stream is closed before its event, so the handle stays valid for as long as the
            // stream may signal it. The headers and data go later still, at the end of the loop
            // body.
            output ? waveOutClose(out) : waveInClose(in);
            CloseHandle(event);
        }
    }
    return made;
}

// Calls with ids, handles and control ids that name nothing the driver has.
void hostile_calls() {
    const UINT outputs = waveOutGetNumDevs(), inputs = waveInGetNumDevs();
    const UINT mixers = mixerGetNumDevs();
    WAVEFORMATEX cd = pcm(44100, 16, 2), odd = pcm(44100, 12, 3);
    // Starts with the first id past the outputs and goes up to the largest values short of all
    // ones, which would be the wave mapper. The last one, cut to a 32-bit UINT, is 0xFFFFFFFE.
    for (UINT_PTR id : {UINT_PTR{outputs}, UINT_PTR{outputs} + 1, UINT_PTR{0xFFFF},
                        UINT_PTR{0xFFFFFFFE}, ~UINT_PTR{1}}) {
        HWAVEOUT out = nullptr;
        HWAVEIN in = nullptr;
        WAVEOUTCAPSA out_caps{};
        WAVEINCAPSW in_caps{};
        DWORD volume = 0, size = 0;
        waveOutOpen(&out, static_cast<UINT>(id), &cd, 0, 0, CALLBACK_NULL);
        waveOutOpen(nullptr, static_cast<UINT>(id), &odd, 0, 0, WAVE_FORMAT_QUERY);
        // Shifts the id from the output count to the input count: with 2 outputs and 1 input, id 2
        // becomes 1, the first past the inputs.
        waveInOpen(&in, static_cast<UINT>(id + inputs - outputs), &cd, 0, 0, CALLBACK_NULL);
        waveOutGetDevCapsA(id, &out_caps, sizeof out_caps);
        waveInGetDevCapsW(id, &in_caps, sizeof in_caps);
        // The volume calls take a device id in place of a handle, so the number is passed as one.
        waveOutGetVolume(reinterpret_cast<HWAVEOUT>(id), &volume);
        waveOutSetVolume(reinterpret_cast<HWAVEOUT>(id), 0x12345678);
        waveOutMessage(reinterpret_cast<HWAVEOUT>(id), DRV_QUERYDEVICEINTERFACESIZE,
                       reinterpret_cast<DWORD_PTR>(&size), 0);
        waveInMessage(reinterpret_cast<HWAVEIN>(id), DRV_QUERYDEVICEINTERFACESIZE,
                      reinterpret_cast<DWORD_PTR>(&size), 0);
        MIXERCAPSA mixer_caps{};
        mixerGetDevCapsA(id, &mixer_caps, sizeof mixer_caps);
        mixerGetNumDevs();
        // Closes whatever did open, so that no stream is left when the driver is replaced.
        if (out) waveOutClose(out);
        if (in) waveInClose(in);
    }
    // Goes one past the last id on purpose: with one mixer, 0 is a real mixer asked for odd
    // controls and 1 is a mixer that does not exist.
    for (UINT id = 0; id <= mixers; ++id) {
        HMIXEROBJ object = reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(id));
        // Room for the largest request below: 8 channels of 7 items are 56 values.
        DWORD values[64] = {};
        for (DWORD control : {DWORD{0}, DWORD{1}, DWORD{9999}, DWORD{0xFFFFFFFF}})
            for (DWORD channels : {DWORD{1}, DWORD{2}, DWORD{3}, DWORD{8}})
                for (DWORD items : {DWORD{0}, DWORD{2}, DWORD{7}}) {
                    MIXERCONTROLDETAILS details{};
                    details.cbStruct = sizeof details;
                    details.dwControlID = control;
                    details.cChannels = channels;
                    details.cMultipleItems = items;
                    details.cbDetails = sizeof(DWORD);
                    details.paDetails = values;
                    mixerGetControlDetailsA(object, &details, MIXER_GETCONTROLDETAILSF_VALUE);
                    // Writes back what the buffer holds, which is zeros until a read has filled
                    // it.
                    mixerSetControlDetails(object, &details, MIXER_SETCONTROLDETAILSF_VALUE);
                }
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = 99;
        line.dwSource = 99;
        mixerGetLineInfoA(object, &line, MIXER_GETLINEINFOF_SOURCE);
        // Asks a second time with the same structure, now by line id instead of by destination and
        // source.
        line.dwLineID = 0xFFFF0000;
        mixerGetLineInfoA(object, &line, MIXER_GETLINEINFOF_LINEID);
    }
}

class FrontGuarantees : public ::testing::TestWithParam<table_drivers::Subject> {};

// Puts the watching driver under the front, runs the three tests, the short streams and the
// hostile calls, takes the driver away again and only then reads the log.
TEST_P(FrontGuarantees, DriversSeeOnlyWhatTheFrontChecked) {
    const mmselect::DriverEntry& entry = *GetParam().entry;
    // Makes a driver of its own, because ownership moves into the watching driver below.
    table_drivers::Made made = table_drivers::make(entry);
    TABLE_DRIVER_REQUIRE(entry, made);
    const bool simulated = made.clock == kernel::ClockMode::simulated;
    // The test keeps its own reference, so the log can still be read once the driver and its
    // streams are gone.
    auto log = std::make_shared<Log>();
    mmselect::use_for_tests(
        {std::make_unique<WatchingDriver>(std::move(made.driver), log), {}, made.clock});

    // Both settings are global to the process, so they are put back below for the tests that run
    // after this one.
    const int32_t saved_interactive = harness::interactive_mode, saved_debug = harness::debug_level;
    harness::interactive_mode = simulated ? 1 : 0;
    harness::debug_level = 0;
    // Holds back what the three tests print; it is shown only with the breaches if that check
    // fails.
    testing::internal::CaptureStdout();
    suites::run_wave_test();
    suites::run_capture_test();
    suites::run_mixer_test();
    const ShortStreams streams = short_streams();
    hostile_calls();
    std::string output = testing::internal::GetCapturedStdout();
    harness::interactive_mode = saved_interactive;
    harness::debug_level = saved_debug;
    // Must come before the checks: destroying the driver can itself log a breach, and the count of
    // live streams is final only afterwards.
    mmselect::use_for_tests({nullptr});  // the watching driver and its streams go

    EXPECT_TRUE(log->breaches.empty()) << ::testing::PrintToString(log->breaches) << output;
    EXPECT_EQ(log->live_streams, 0);
    // The run reached the driver: streams opened and played, controls read and written.
    EXPECT_GT(log->opens.load(), 100);
    EXPECT_GT(streams.streams, 0);
    // Each stream that opened must have had its whole first round back in time.
    EXPECT_EQ(streams.played_out, streams.streams);
    // With two short streams, 24 buffers are queued, so a real-time driver must see at least 24
    // submits and a simulated one 124; the other 100 have to come from the wave and capture tests.
    EXPECT_GE(log->submits.load(), streams.queued + (simulated ? 100 : 0));
    EXPECT_GT(log->reads.load(), 0);
    EXPECT_GT(log->writes.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FrontGuarantees, ::testing::ValuesIn(table_drivers::subjects()),
                         table_drivers::subject_name);

}  // namespace
