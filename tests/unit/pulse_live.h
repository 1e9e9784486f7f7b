// Helpers for the tests that talk to a live sound server (the one tests/pulse/server.sh
// starts, reached through PULSE_SERVER): the driver, pactl as an independent witness,
// and a record of finished buffers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/drivers/pulse/pulse_driver.h"

namespace pulse_live {

inline bool server_required() {
    const char* v = std::getenv("MMTEST_REQUIRE_PULSE");
    return v && std::string(v) == "1";
}

// One driver per test process; nullptr with the reason when no server answers.
inline mmdrv::Driver* driver(std::string* reason) {
    static std::string error;
    static std::unique_ptr<mmdrv::Driver> d = mmdrv::pulse::make_pulse_driver(&error);
    *reason = error;
    return d.get();
}

// Every live test starts with this: no server is a skip, or a failure where one must be.
#define PULSE_LIVE_DRIVER(var)                                                                 \
    std::string pulse_live_reason;                                                             \
    mmdrv::Driver* var = pulse_live::driver(&pulse_live_reason);                               \
    if (!var) {                                                                                \
        if (pulse_live::server_required()) FAIL() << "no sound server: " << pulse_live_reason; \
        GTEST_SKIP() << "no sound server: " << pulse_live_reason;                              \
    }

// Output of a shell command (pactl), or empty when it failed.
inline std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
    return out;
}

// The pid a command started in the background printed (`... & echo $!`), without its newline.
inline std::string background_pid(const std::string& command) {
    std::string pid = shell(command);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Raw server volumes of every channel in a `pactl get-*-volume` or `list` answer.
inline std::vector<uint32_t> raw_volumes(const std::string& text) {
    std::vector<uint32_t> out;
    static const std::regex channel(R"(([a-z][a-z0-9-]*): (\d+) /)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), channel);
         it != std::sregex_iterator(); ++it)
        out.push_back(static_cast<uint32_t>(std::stoul((*it)[2])));
    return out;
}

// The volume the desktop keeps for mmtest's playback (or record) streams (WirePlumber's
// restore-stream, PulseAudio's module-stream-restore), as a stream of mmtest's client name
// that nobody sets is given it.
inline std::vector<uint32_t> kept_stream_volume(bool playback = true) {
    std::string pid =
        background_pid(std::string("pacat ") + (playback ? "--playback" : "--record") +
                       " --client-name=mmtest --stream-name=mmtest-kept-volume-probe --raw "
                       "--format=s16le --rate=44100 --channels=2 /dev/" +
                       (playback ? "zero" : "null") + " >/dev/null 2>&1 & echo $!");
    auto read = [playback] {
        std::string streams =
            shell(std::string("pactl list ") + (playback ? "sink-inputs" : "source-outputs"));
        size_t probe = streams.find("media.name = \"mmtest-kept-volume-probe\"");
        if (probe == std::string::npos) return std::vector<uint32_t>{};
        size_t line = streams.rfind("Volume:", probe);
        return raw_volumes(streams.substr(line, streams.find('\n', line) - line));
    };
    for (int i = 0; i < 60 && read().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // PipeWire reports 0 for a new stream's first milliseconds, then what it restored.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<uint32_t> volume = read();
    shell("kill " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.02; done");
    return volume;
}

// What WirePlumber's state file (beside the test server's socket) holds for mmtest's
// streams once it has been written (about a second after the last change: 1.5 s waited,
// then until it has not changed for 2 s); empty on PulseAudio, which has no such file.
inline std::string state_file_for_mmtest() {
    const char* at = std::getenv("PULSE_SERVER");
    const std::string prefix = "unix:", socket = "/native";
    std::string address = at ? at : "";
    if (!address.starts_with(prefix) || !address.ends_with(socket)) return "";
    const std::string state =
        address.substr(prefix.size(), address.size() - prefix.size() - socket.size()) +
        "/state/wireplumber/restore-stream";
    return shell("f=" + state + "; [ -f $f ] || exit 0; sleep 1.5; for i in $(seq 50); do " +
                 "[ $(($(date +%s) - $(stat -c %Y $f))) -ge 2 ] && break; sleep 0.1; done; " +
                 "grep ':mmtest:' $f || true");
}

// A sink or source as pactl lists it.
struct Listed {
    std::string name;
    std::string description;
    bool monitor = false;  // a source that is a sink's monitor
};

// `kind` is "sinks" or "sources"; monitors are left out when asked.
inline std::vector<Listed> listed(const char* kind, bool without_monitors) {
    std::vector<Listed> out;
    for (const std::string& line : lines(shell(std::string("pactl list ") + kind))) {
        std::smatch m;
        static const std::regex name(R"(^\s*Name: (.*)$)"),
            description(R"(^\s*Description: (.*)$)"), monitor(R"(^\s*Monitor of Sink: (.*)$)");
        if (std::regex_match(line, m, name))
            out.push_back({m[1], "", false});
        else if (!out.empty() && std::regex_match(line, m, description))
            out.back().description = m[1];
        else if (!out.empty() && std::regex_match(line, m, monitor) && m[1] != "n/a")
            out.back().monitor = true;
    }
    if (without_monitors) std::erase_if(out, [](const Listed& l) { return l.monitor; });
    return out;
}

// Finished buffers, in the order and at the time they were handed back.
class Finishes {
  public:
    using Clock = std::chrono::steady_clock;

    mmdrv::WaveStream::Finished callback(int tag) {
        return [this, tag](DWORD bytes) {
            std::lock_guard<std::mutex> guard(mutex_);
            done_.push_back({tag, bytes, Clock::now()});
            cv_.notify_all();
        };
    }

    // Waits until `count` buffers are back, at most `timeout_ms`.
    bool wait(size_t count, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return done_.size() >= count; });
    }

    struct Done {
        int tag;
        DWORD bytes;
        Clock::time_point at;
    };
    std::vector<Done> done() {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return done_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Done> done_;
};

inline double ms_between(Finishes::Clock::time_point a, Finishes::Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline mmcommon::WaveFormat pcm(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM) {
    mmcommon::WaveFormat f;
    f.tag = tag;
    f.channels = channels;
    f.samples_per_sec = rate;
    f.bits_per_sample = bits;
    f.block_align = static_cast<WORD>(channels * bits / 8);
    f.avg_bytes_per_sec = rate * f.block_align;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        f.extensible = true;
        f.valid_bits = bits;
        f.channel_mask = 0;
        f.sub_format = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
}

inline DWORD bytes_for_ms(const mmcommon::WaveFormat& f, DWORD ms) {
    return static_cast<DWORD>(uint64_t{f.samples_per_sec} * ms / 1000) * f.block_align;
}

}  // namespace pulse_live
