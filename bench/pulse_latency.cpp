// Time from write to done for 1-second buffers on the sound server, over several formats:
// through the driver interface, and through waveOutWrite with an event as the wave test
// measures it. A buffer is done when it has been heard, so the ideal is 1000 ms.
//
// `pulse_latency --round` instead makes one round of the comparison that
// bench/pulse_latency.sh --rounds runs beside pacat and paplay: in a fresh process, the
// first write (right after the open), a write after a pause of 1.5 s, and a write right
// after that one was done, each 1 s of 16-bit stereo 44100 Hz; it prints the three times
// in milliseconds. `pulse_latency --round DEVICES` makes the round on MM_DEVICES=DEVICES
// (the ALSA driver over the server's sink, beside aplay).
//
// Needs a server (PULSE_SERVER); bench/pulse_latency.sh starts a private one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/drivers/pulse/pulse_driver.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"

namespace {

struct Format {
    const char* name;
    WORD tag;
    WORD channels;
    DWORD rate;
    WORD bits;
};

const Format formats[] = {
    {"8-bit mono 22050", WAVE_FORMAT_PCM, 1, 22050, 8},
    {"16-bit stereo 44100", WAVE_FORMAT_PCM, 2, 44100, 16},
    {"24-bit stereo 48000", WAVE_FORMAT_PCM, 2, 48000, 24},
    {"32-bit stereo 96000", WAVE_FORMAT_PCM, 2, 96000, 32},
    {"16-bit stereo 96000", WAVE_FORMAT_PCM, 2, 96000, 16},
    {"32-bit stereo 44100", WAVE_FORMAT_PCM, 2, 44100, 32},
    {"16-bit 6 channels 48000", WAVE_FORMAT_PCM, 6, 48000, 16},
    {"mu-law mono 8000", WAVE_FORMAT_MULAW, 1, 8000, 8},
};

mmcommon::WaveFormat wave_format(const Format& f) {
    mmcommon::WaveFormat w;
    w.tag = f.tag;
    w.channels = f.channels;
    w.samples_per_sec = f.rate;
    w.bits_per_sample = f.bits;
    w.block_align = static_cast<WORD>(f.channels * f.bits / 8);
    w.avg_bytes_per_sec = f.rate * w.block_align;
    return w;
}

std::vector<BYTE> one_second(const mmcommon::WaveFormat& w) {
    BYTE silence = w.tag == WAVE_FORMAT_MULAW ? 0xFF : w.bits_per_sample == 8 ? 0x80 : 0;
    return std::vector<BYTE>(w.avg_bytes_per_sec, silence);
}

mmdrv::Driver* driver() {
    static std::string error;
    static std::unique_ptr<mmdrv::Driver> d = mmdrv::pulse::make_pulse_driver(&error);
    return d.get();
}

void BM_DriverWriteToDone(benchmark::State& state) {
    const Format& f = formats[state.range(0)];
    state.SetLabel(f.name);
    mmdrv::Driver* d = driver();
    if (!d || d->device_count(mmdrv::Direction::output) == 0) {
        state.SkipWithError("no sound server with an output");
        return;
    }
    mmcommon::WaveFormat w = wave_format(f);
    std::unique_ptr<mmdrv::WaveStream> stream;
    if (d->open_stream(mmdrv::Direction::output, 0, w, &stream) != MMSYSERR_NOERROR) {
        state.SkipWithError("the output does not open");
        return;
    }
    std::vector<BYTE> data = one_second(w);
    std::mutex mutex;
    std::condition_variable cv;
    for (auto _ : state) {
        bool done = false;
        auto start = std::chrono::steady_clock::now();
        stream->submit(data.data(), static_cast<DWORD>(data.size()), [&](DWORD) {
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return done; });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_WaveOutWriteToDone(benchmark::State& state) {
    const Format& f = formats[state.range(0)];
    state.SetLabel(f.name);
    mmcommon::WaveFormat w = wave_format(f);
    WAVEFORMATEX format = {};
    format.wFormatTag = w.tag;
    format.nChannels = w.channels;
    format.nSamplesPerSec = w.samples_per_sec;
    format.nAvgBytesPerSec = w.avg_bytes_per_sec;
    format.nBlockAlign = w.block_align;
    format.wBitsPerSample = w.bits_per_sample;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    MMRESULT rc =
        waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
    if (rc != MMSYSERR_NOERROR) {
        CloseHandle(event);
        state.SkipWithError("waveOutOpen failed (is MM_DEVICES=pulse reaching a server?)");
        return;
    }
    WaitForSingleObject(event, INFINITE);  // the open notification
    std::vector<BYTE> data = one_second(w);
    WAVEHDR header = {};
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = static_cast<DWORD>(data.size());
    waveOutPrepareHeader(out, &header, sizeof header);
    for (auto _ : state) {
        DWORD start = GetTickCount();
        waveOutWrite(out, &header, sizeof header);
        WaitForSingleObject(event, INFINITE);
        state.SetIterationTime((GetTickCount() - start) / 1000.0);
    }
    waveOutUnprepareHeader(out, &header, sizeof header);
    waveOutClose(out);
    CloseHandle(event);
}

void all_formats(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < std::size(formats); ++i) b->Arg(static_cast<int64_t>(i));
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);
    b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_DriverWriteToDone)->Apply(all_formats);
BENCHMARK(BM_WaveOutWriteToDone)->Apply(all_formats);

// One round: the first write of this process, one after a pause, one back to back.
int one_round() {
    mmcommon::WaveFormat w = wave_format(formats[1]);
    WAVEFORMATEX format = {};
    format.wFormatTag = w.tag;
    format.nChannels = w.channels;
    format.nSamplesPerSec = w.samples_per_sec;
    format.nAvgBytesPerSec = w.avg_bytes_per_sec;
    format.nBlockAlign = w.block_align;
    format.wBitsPerSample = w.bits_per_sample;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    if (waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        std::fprintf(stderr, "pulse_latency: waveOutOpen failed\n");
        return 1;
    }
    WaitForSingleObject(event, 5000);  // the open notification
    std::vector<BYTE> data = one_second(w);
    WAVEHDR header = {};
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = static_cast<DWORD>(data.size());
    waveOutPrepareHeader(out, &header, sizeof header);
    auto timed_write = [&] {
        auto start = std::chrono::steady_clock::now();
        waveOutWrite(out, &header, sizeof header);
        if (WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) return -1.0;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    double first = timed_write();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    double after_pause = timed_write();
    double back_to_back = timed_write();
    std::printf("%.1f %.1f %.1f\n", first, after_pause, back_to_back);
    waveOutUnprepareHeader(out, &header, sizeof header);
    waveOutClose(out);
    CloseHandle(event);
    return first > 0 && after_pause > 0 && back_to_back > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The wave operations go to the sound-server driver, or for a round to the devices
    // named (`--round alsa:mmtest_duplex`: the ALSA driver on the server's sink).
    const bool round = argc >= 2 && std::strcmp(argv[1], "--round") == 0;
    setenv("MM_DEVICES", round && argc == 3 ? argv[2] : "pulse", 1);
    if (round) return one_round();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
