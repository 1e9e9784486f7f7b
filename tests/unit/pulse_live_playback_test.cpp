// Playback through the sound-server driver on a live server: a buffer is done when it has
// been heard, the position ends at the bytes written, reset hands everything back, and the
// volume is the stream's own on the server.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "tests/unit/pulse_live.h"

using namespace pulse_live;
using mmcommon::WaveFormat;
using mmdrv::Direction;
using mmdrv::WaveStream;

namespace {

// Server volumes of the driver's playback streams, one list per stream (a handle may have
// its next run's stream connected beside the current one).
std::vector<std::vector<uint32_t>> playback_volumes() {
    std::vector<std::vector<uint32_t>> out;
    std::string inputs = shell("pactl list sink-inputs");
    size_t at = 0;
    while ((at = inputs.find("Sink Input #", at)) != std::string::npos) {
        size_t end = inputs.find("Sink Input #", at + 1);
        std::string block = inputs.substr(at, end == std::string::npos ? end : end - at);
        if (block.find("media.name = \"mmtest playback\"") != std::string::npos) {
            size_t line = block.find("Volume:");
            out.push_back(raw_volumes(block.substr(line, block.find('\n', line) - line)));
        }
        at = end;
    }
    return out;
}

// Every playback stream of the driver is at `volumes`, and there is one.
void expect_playback_volumes(const std::vector<uint32_t>& volumes) {
    auto streams = playback_volumes();
    EXPECT_FALSE(streams.empty()) << "no mmtest playback stream on the server";
    for (const auto& v : streams) EXPECT_EQ(v, volumes);
}

std::unique_ptr<WaveStream> open_output(mmdrv::Driver* d, const WaveFormat& f) {
    std::unique_ptr<WaveStream> s;
    EXPECT_EQ(d->open_stream(Direction::output, 0, f, &s), MMSYSERR_NOERROR);
    return s;
}

// A 440 Hz tone, 16-bit, at half scale: no sample of it is near silence for long.
std::vector<BYTE> tone(const WaveFormat& f, DWORD ms) {
    std::vector<BYTE> data(bytes_for_ms(f, ms));
    auto* samples = reinterpret_cast<int16_t*>(data.data());
    size_t frames = data.size() / f.block_align;
    for (size_t i = 0; i < frames; ++i)
        for (WORD c = 0; c < f.channels; ++c)
            samples[i * f.channels + c] =
                static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440.0 * i / f.samples_per_sec));
    return data;
}

// What the first sink really played, as its monitor records it (parecord, an independent
// witness): milliseconds of signal, counted in 10 ms blocks that hold any sample above
// a whisper.
class MonitorRecording {
  public:
    explicit MonitorRecording(const std::string& sink)
        : file_(std::string(MMTEST_BINARY_DIR) + "/monitor-" + std::to_string(getpid()) + ".raw") {
        pid_ = background_pid(
            "parecord --device=" + sink + ".monitor --raw --format=s16le --rate=8000" +
            " --channels=1 --latency-msec=20 " + file_ + " >/dev/null 2>&1 & echo $!");
        // The recorder is running once its file grows.
        for (int i = 0; i < 100 && file_size() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~MonitorRecording() {
        stop();
        std::remove(file_.c_str());
    }
    // Stops the recorder and returns the milliseconds of signal it heard.
    int signal_ms() {
        stop();
        FILE* in = std::fopen(file_.c_str(), "rb");
        if (!in) return -1;
        int blocks = 0;
        int16_t block[80];  // 10 ms at 8 kHz
        while (std::fread(block, sizeof block, 1, in) == 1) {
            bool loud = false;
            for (int16_t v : block) loud = loud || v > 1000 || v < -1000;
            blocks += loud;
        }
        std::fclose(in);
        return blocks * 10;
    }

  private:
    long file_size() {
        FILE* in = std::fopen(file_.c_str(), "rb");
        if (!in) return 0;
        std::fseek(in, 0, SEEK_END);
        long size = std::ftell(in);
        std::fclose(in);
        return size;
    }
    void stop() {
        if (pid_.empty()) return;
        // Time for the last of the tone to reach the recorder.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shell("kill " + pid_ + "; while kill -0 " + pid_ + "; do sleep 0.02; done");
        pid_.clear();
    }
    std::string file_;
    std::string pid_;
};

}  // namespace

// A stream that has been idle for a while (after the open, or after its last run) must
// still play all of the next buffer, and only then call it done.
TEST(PulsePlayback, AWriteAfterAPauseIsPlayedWhole) {
    PULSE_LIVE_DRIVER(d);
    WaveFormat f = pcm(2, 44100, 16);
    const std::string sink = listed("sinks", false)[0].name;
    std::vector<BYTE> data = tone(f, 1000);
    auto s = open_output(d, f);
    ASSERT_TRUE(s);
    for (const char* after : {"the open", "the last run"}) {
        SCOPED_TRACE(std::string("1.5 s after ") + after);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        MonitorRecording recording(sink);
        Finishes finishes;
        auto start = Finishes::Clock::now();
        s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
        ASSERT_TRUE(finishes.wait(1, 3000)) << "the buffer never finished";
        double elapsed = ms_between(start, finishes.done()[0].at);
        EXPECT_GE(elapsed, 1000.0) << "done before the last frame could be heard";
        EXPECT_LE(elapsed, 1150.0);
        EXPECT_GE(recording.signal_ms(), 950) << "the sink did not play the whole second";
    }
}

TEST(PulsePlayback, OneSecondIsDoneWhenHeardAndThePositionEndsAtTheBytes) {
    PULSE_LIVE_DRIVER(d);
    ASSERT_GT(d->device_count(Direction::output), 0u);
    WaveFormat f = pcm(2, 44100, 16);
    auto s = open_output(d, f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->position_bytes(), 0u);

    std::vector<BYTE> data(bytes_for_ms(f, 1000), 0);
    Finishes finishes;
    auto start = Finishes::Clock::now();
    s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t halfway = s->position_bytes();
    EXPECT_GT(halfway, data.size() / 4);
    EXPECT_LT(halfway, data.size() * 3 / 4);
    EXPECT_EQ(finishes.count(), 0u) << "done after half a second";

    ASSERT_TRUE(finishes.wait(1, 3000)) << "the buffer never finished";
    auto done = finishes.done();
    double elapsed = ms_between(start, done[0].at);
    // Heard, not taken: never before its length (PipeWire's stream time ran up to 3.5 ms
    // ahead of that); the margin above is for a loaded machine (the latency benchmark
    // measures it properly).
    EXPECT_GE(elapsed, 1000.0) << "done before the last frame could be heard";
    EXPECT_LE(elapsed, 1150.0);
    EXPECT_EQ(done[0].bytes, data.size());
    EXPECT_EQ(s->position_bytes(), data.size());
    // Nothing more plays, so the position stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s->position_bytes(), data.size());
}

TEST(PulsePlayback, EveryKindOfFormatPlaysOutAndEndsAtItsBytes) {
    PULSE_LIVE_DRIVER(d);
    struct Case {
        const char* what;
        WaveFormat format;
        DWORD ms;
    };
    const Case cases[] = {
        {"8-bit mono", pcm(1, 11025, 8), 150},
        {"24-bit stereo", pcm(2, 48000, 24), 150},
        {"32-bit stereo 96 kHz", pcm(2, 96000, 32), 150},
        {"mu-law", pcm(1, 8000, 8, WAVE_FORMAT_MULAW), 150},
        {"6 channels extensible", pcm(6, 22050, 16, WAVE_FORMAT_EXTENSIBLE), 150},
        // Shorter than the server's pre-buffer: plays only because it is drained.
        {"10 ms", pcm(2, 44100, 16), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(d->takes_format(Direction::output, 0, c.format));
        auto s = open_output(d, c.format);
        ASSERT_TRUE(s);
        std::vector<BYTE> data(bytes_for_ms(c.format, c.ms),
                               c.format.bits_per_sample == 8 ? 0x80 : 0);
        // Two runs on one stream: the second starts after the first has been heard.
        for (int run = 0; run < 2; ++run) {
            Finishes finishes;
            auto start = Finishes::Clock::now();
            s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(run));
            ASSERT_TRUE(finishes.wait(1, 2000)) << "run " << run << " never finished";
            double elapsed = ms_between(start, finishes.done()[0].at);
            EXPECT_GE(elapsed, c.ms) << "run " << run;
            EXPECT_LE(elapsed, c.ms + 200.0) << "run " << run;
            EXPECT_EQ(s->position_bytes(), data.size() * (run + 1)) << "run " << run;
        }
    }
}

TEST(PulsePlayback, QueuedBuffersFinishInOrderEachAtItsOwnEnd) {
    PULSE_LIVE_DRIVER(d);
    WaveFormat f = pcm(2, 22050, 16);
    auto s = open_output(d, f);
    ASSERT_TRUE(s);
    std::vector<BYTE> data(bytes_for_ms(f, 200), 0);
    Finishes finishes;
    auto start = Finishes::Clock::now();
    for (int i = 0; i < 3; ++i)
        s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(i));
    ASSERT_TRUE(finishes.wait(3, 3000));
    auto done = finishes.done();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].tag, i);
        EXPECT_EQ(done[i].bytes, data.size());
        double elapsed = ms_between(start, done[i].at);
        EXPECT_GE(elapsed, 200.0 * (i + 1)) << "buffer " << i;
        EXPECT_LE(elapsed, 200.0 * (i + 1) + 150) << "buffer " << i;
    }
    EXPECT_EQ(s->position_bytes(), 3 * data.size());
}

TEST(PulsePlayback, ResetHandsBackEveryBufferAndRewinds) {
    PULSE_LIVE_DRIVER(d);
    WaveFormat f = pcm(2, 44100, 16);
    auto s = open_output(d, f);
    ASSERT_TRUE(s);
    std::vector<BYTE> data(bytes_for_ms(f, 500), 0);
    Finishes finishes;
    for (int i = 0; i < 3; ++i)
        s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    s->reset();
    // Every callback has run when reset returns, in order, with what was heard.
    auto done = finishes.done();
    ASSERT_EQ(done.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(done[i].tag, i);
    EXPECT_GT(done[0].bytes, 0u);
    EXPECT_LT(done[0].bytes, data.size());
    EXPECT_EQ(done[1].bytes, 0u);
    EXPECT_EQ(done[2].bytes, 0u);
    EXPECT_EQ(s->position_bytes(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(finishes.count(), 3u) << "a callback after reset";

    // The stream plays on after a reset, from position 0.
    Finishes after;
    std::vector<BYTE> short_data(bytes_for_ms(f, 100), 0);
    s->submit(short_data.data(), static_cast<DWORD>(short_data.size()), after.callback(9));
    ASSERT_TRUE(after.wait(1, 2000));
    EXPECT_EQ(after.done()[0].bytes, short_data.size());
    EXPECT_EQ(s->position_bytes(), short_data.size());

    // A reset with nothing queued is harmless.
    s->reset();
    EXPECT_EQ(s->position_bytes(), 0u);
}

TEST(PulsePlayback, VolumeIsTheStreamsOwnOnTheServer) {
    PULSE_LIVE_DRIVER(d);
    WaveFormat f = pcm(2, 44100, 16);
    auto s = open_output(d, f);
    ASSERT_TRUE(s);
    DWORD v = 0;
    ASSERT_EQ(s->get_volume(&v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    // Set before playing: the stream starts at it.
    ASSERT_EQ(s->set_volume(0x20004000), MMSYSERR_NOERROR);
    std::vector<BYTE> data(bytes_for_ms(f, 1000), 0);
    Finishes finishes;
    s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string inputs = shell("pactl list sink-inputs");
    ASSERT_NE(inputs.find("mmtest playback"), std::string::npos) << inputs;
    // A quarter and an eighth of the amplitude, on the server's cubic scale.
    expect_playback_volumes({41285, 32768});
    ASSERT_EQ(s->get_volume(&v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0x20004000u);

    // Set while playing: the server's volume changes at once.
    ASSERT_EQ(s->set_volume(0xFFFF0000), MMSYSERR_NOERROR);
    expect_playback_volumes({0, 65536});
    ASSERT_EQ(s->get_volume(&v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0xFFFF0000u);
    s->reset();
    // Kept for the next run.
    ASSERT_EQ(s->get_volume(&v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0xFFFF0000u);
}

// A handle whose volume nobody set answers its own full volume until it plays (on a sink
// without flat volumes: see PulseFlatVolumes), and gives its streams no volume of its own:
// they carry what the server gives an mmtest stream (with flat volumes, 100% put on a
// stream raised its sink to 100%).
TEST(PulsePlayback, ANewHandleAnswersFullVolumeAndGivesItsStreamsNone) {
    PULSE_LIVE_DRIVER(d);
    WaveFormat f = pcm(2, 44100, 16);
    const std::vector<uint32_t> kept = kept_stream_volume();
    ASSERT_FALSE(kept.empty()) << "no probe stream appeared";
    auto s = open_output(d, f);
    ASSERT_TRUE(s);
    DWORD v = 0;
    ASSERT_EQ(s->get_volume(&v), MMSYSERR_NOERROR);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_TRUE(playback_volumes().empty()) << "a stream before the first write";
    std::vector<BYTE> data(bytes_for_ms(f, 300), 0);
    Finishes finishes;
    s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expect_playback_volumes(kept);
    EXPECT_TRUE(finishes.wait(1, 3000));
}

// Every sink's volume, raw, per channel, as pactl lists them.
std::string sink_volumes() {
    std::string out;
    for (const std::string& line : lines(shell("pactl list sinks")))
        if (line.find("Name:") != std::string::npos || line.find("\tVolume:") != std::string::npos)
            out += line + "\n";
    return out;
}

// Under PulseAudio's flat volumes a stream's volume is its sink's: a stream given 100%
// raises a sink at 30000/40000 to 100%. Handles that are opened, played and closed on
// every sink without a volume set leave every sink, and what the desktop keeps for mmtest,
// as they were. (tests/pulse runs this on a flat-volume server; on the others it holds all
// the same.) Handles of other channels than the sink's too: the server put the kept volume
// remapped on a 4- or 6-channel stream nobody set, which raised the left of a 30000/40000
// sink to 32767; and what it keeps is a ratio to the sink's volume, which a put-back on the
// second sink (32768/32769) took from 32768 to 32767 on the first.
TEST(PulseFlatVolumes, HandlesNobodySetTheVolumeOfLeaveEverySinkAsItWas) {
    PULSE_LIVE_DRIVER(d);
    const std::string before = sink_volumes();
    ASSERT_FALSE(before.empty());
    const std::vector<uint32_t> kept = kept_stream_volume();
    ASSERT_FALSE(kept.empty()) << "no probe stream appeared";
    for (WORD channels : {2, 1, 4, 6})
        for (UINT id = 0; id < d->device_count(Direction::output); ++id) {
            WaveFormat f = pcm(channels, 44100, 16);
            std::vector<BYTE> data(bytes_for_ms(f, 100), 0);
            SCOPED_TRACE("device " + std::to_string(id) + ", channels " + std::to_string(channels));
            std::unique_ptr<WaveStream> idle, played;
            ASSERT_EQ(d->open_stream(Direction::output, id, f, &idle), MMSYSERR_NOERROR);
            ASSERT_EQ(d->open_stream(Direction::output, id, f, &played), MMSYSERR_NOERROR);
            DWORD v = 0;
            EXPECT_EQ(played->get_volume(&v), MMSYSERR_NOERROR);
            Finishes finishes;
            played->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
            EXPECT_TRUE(finishes.wait(1, 3000));
            EXPECT_EQ(played->get_volume(&v), MMSYSERR_NOERROR);
            EXPECT_EQ(sink_volumes(), before) << "while the handles are open";
        }
    EXPECT_EQ(sink_volumes(), before) << "after the handles were closed";
    EXPECT_EQ(kept_stream_volume(), kept) << "what the desktop keeps for mmtest";
}

// The wave test turns a handle down for a tone and then puts back what it read. Under flat
// volumes a volume set is absolute: a handle that answered the 100% of its own state before
// it played raised its sink to 100% with that put-back, and the sink stayed there after the
// close; the tone at 0x2000, louder than the left of a 30000/40000 sink, raised it and
// it stayed raised. Handles of 1, 2, 4 and 6 channels on the first sink (30000/40000 on
// the flat server).
TEST(PulseFlatVolumes, AToneAndItsPutBackLeaveTheSinkAsItWas) {
    PULSE_LIVE_DRIVER(d);
    const std::string before = sink_volumes();
    ASSERT_FALSE(before.empty());
    for (WORD channels : {2, 1, 4, 6}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        WaveFormat f = pcm(channels, 44100, 16);
        std::vector<BYTE> data(bytes_for_ms(f, 100), 0);
        std::unique_ptr<WaveStream> s;
        ASSERT_EQ(d->open_stream(Direction::output, 0, f, &s), MMSYSERR_NOERROR);
        DWORD read = 0;
        ASSERT_EQ(s->get_volume(&read), MMSYSERR_NOERROR);
        ASSERT_EQ(s->set_volume(0x20002000), MMSYSERR_NOERROR);
        Finishes finishes;
        s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
        EXPECT_TRUE(finishes.wait(1, 3000));
        ASSERT_EQ(s->set_volume(read), MMSYSERR_NOERROR);
        EXPECT_EQ(sink_volumes(), before) << "after the put-back";
        s.reset();
        EXPECT_EQ(sink_volumes(), before) << "after the close";
    }
}

// A run longer than the server's queue (4 MB) is finished from libpulse's own thread (the
// write callback), where nothing may wait for the server; under flat volumes the next
// stream's volume is read from it, and libpulse aborted the program there. 1.2 s at
// 192000x32x6 is 5.5 MB.
TEST(PulseFlatVolumes, ARunLongerThanTheServersQueueWithAVolumeSetPlaysWhole) {
    PULSE_LIVE_DRIVER(d);
    WaveFormat f = pcm(6, 192000, 32);
    std::vector<BYTE> data(bytes_for_ms(f, 1200), 0);
    std::unique_ptr<WaveStream> s;
    ASSERT_EQ(d->open_stream(Direction::output, 0, f, &s), MMSYSERR_NOERROR);
    ASSERT_EQ(s->set_volume(0x20002000), MMSYSERR_NOERROR);
    Finishes finishes;
    s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
    EXPECT_TRUE(finishes.wait(1, 5000));
}

// The wave test turns a handle down for a tone and puts its volume back before the close:
// what the desktop keeps for mmtest (a test server keeps 40%/50%) must be what it kept
// before, also when the handle's next stream was still connecting when the volume went
// back, for a handle turned down before its first write, and for one of other channels.
TEST(PulsePlayback, TheVolumeTheDesktopKeepsForMmtestStaysAsItWas) {
    PULSE_LIVE_DRIVER(d);
    WaveFormat f = pcm(2, 44100, 16);
    const std::vector<uint32_t> kept = kept_stream_volume();
    const std::string state = state_file_for_mmtest();
    ASSERT_FALSE(kept.empty()) << "no probe stream appeared";
    std::vector<BYTE> data(bytes_for_ms(f, 100), 0);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto s = open_output(d, f);
        ASSERT_TRUE(s);
        DWORD volume = 0;
        ASSERT_EQ(s->get_volume(&volume), MMSYSERR_NOERROR);
        Finishes finishes;
        if (round == 5) {  // played first, at what the desktop put on it
            s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
            ASSERT_TRUE(finishes.wait(1, 5000));
            ASSERT_EQ(s->get_volume(&volume), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(s->set_volume(0x20002000), MMSYSERR_NOERROR);
        s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(1));
        // Put back at once, while the next stream connects, or once the tone is done.
        if (round % 2) {
            ASSERT_TRUE(finishes.wait(round == 5 ? 2 : 1, 5000));
        }
        ASSERT_EQ(s->set_volume(volume), MMSYSERR_NOERROR);
        finishes.wait(round == 5 ? 2 : 1, 5000);
    }
    // A mono handle nobody set: the server puts the kept balance on it as one value, and
    // keeps that.
    WaveFormat mono = pcm(1, 22050, 16);
    auto s = open_output(d, mono);
    ASSERT_TRUE(s);
    std::vector<BYTE> mono_data(bytes_for_ms(mono, 100), 0);
    Finishes finishes;
    s->submit(mono_data.data(), static_cast<DWORD>(mono_data.size()), finishes.callback(0));
    ASSERT_TRUE(finishes.wait(1, 5000));
    s.reset();
    EXPECT_EQ(kept_stream_volume(), kept);
    EXPECT_EQ(state_file_for_mmtest(), state) << "WirePlumber's state file";
}

// A buffer is done when the server confirms it was played: not while the server is frozen
// (SIGSTOP on every process of the test server, whose pids server.sh keeps beside the socket).
TEST(PulsePlayback, NothingIsDoneWhileTheServerIsFrozen) {
    PULSE_LIVE_DRIVER(d);
    const char* at = std::getenv("PULSE_SERVER");
    const std::string prefix = "unix:", socket = "/native";
    std::string address = at ? at : "";
    ASSERT_TRUE(address.starts_with(prefix) && address.ends_with(socket)) << address;
    const std::string pids = shell(
        "cat " + address.substr(prefix.size(), address.size() - prefix.size() - socket.size()) +
        "/pids | tr '\\n' ' '");
    ASSERT_FALSE(pids.empty()) << "no pids beside " << address;

    WaveFormat f = pcm(2, 44100, 16);
    auto s = open_output(d, f);
    ASSERT_TRUE(s);
    std::vector<BYTE> data(bytes_for_ms(f, 1000), 0);
    Finishes finishes;
    s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shell("kill -STOP " + pids);
    bool done_while_frozen = finishes.wait(1, 1500);
    shell("kill -CONT " + pids);
    EXPECT_FALSE(done_while_frozen) << "done while the server could not have played it";
    EXPECT_TRUE(finishes.wait(1, 3000)) << "never done after the server came back";
    EXPECT_EQ(d->fault(), "") << "a short freeze is no lost server";
}
