// The front's hot calls, each on an output device of the profile MM_DEVICES selects (the
// default profile when unset): open and close, a capability query, a position query, and
// header prepare and unprepare. These are the calls the wave test makes per format.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "support/formats.h"

namespace {

// The first standard format that output device 0 opens, as the wave test opens it.
struct OpenTarget {
    bool found = false;
    WAVEFORMATEX format = {};
};

const OpenTarget& open_target() {
    static const OpenTarget target = [] {
        OpenTarget t;
        if (waveOutGetNumDevs() == 0) return t;
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        for (const support::StandardFormat& row : support::standard_formats) {
            support::fill_standard_format(row, &t.format);
            HWAVEOUT handle = nullptr;
            if (waveOutOpen(&handle, 0, &t.format, reinterpret_cast<DWORD_PTR>(event), 0,
                            CALLBACK_EVENT) == MMSYSERR_NOERROR) {
                waveOutClose(handle);
                t.found = true;
                break;
            }
        }
        CloseHandle(event);
        return t;
    }();
    return target;
}

// An open device for the calls that need a handle, closed when the benchmark ends.
class OpenDevice {
  public:
    explicit OpenDevice(benchmark::State& state) {
        const OpenTarget& target = open_target();
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!target.found ||
            waveOutOpen(&handle_, 0, &target.format, reinterpret_cast<DWORD_PTR>(event_), 0,
                        CALLBACK_EVENT) != MMSYSERR_NOERROR) {
            state.SkipWithError("output device 0 opens no standard format");
            handle_ = nullptr;
        }
    }
    ~OpenDevice() {
        if (handle_ != nullptr) waveOutClose(handle_);
        CloseHandle(event_);
    }
    HWAVEOUT handle() const { return handle_; }

  private:
    HANDLE event_ = nullptr;
    HWAVEOUT handle_ = nullptr;
};

void BM_open_close(benchmark::State& state) {
    const OpenTarget& target = open_target();
    if (!target.found) {
        state.SkipWithError("output device 0 opens no standard format");
        return;
    }
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        HWAVEOUT handle = nullptr;
        MMRESULT rc = waveOutOpen(&handle, 0, &target.format, reinterpret_cast<DWORD_PTR>(event), 0,
                                  CALLBACK_EVENT);
        if (rc != MMSYSERR_NOERROR) {
            state.SkipWithError("open failed");
            break;
        }
        waveOutClose(handle);
    }
    CloseHandle(event);
}
BENCHMARK(BM_open_close);

void BM_get_dev_caps(benchmark::State& state) {
    WAVEOUTCAPSA caps = {};
    for (auto _ : state) {
        MMRESULT rc = waveOutGetDevCapsA(0, &caps, sizeof(caps));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_get_dev_caps);

// The wave test asks in these four formats one after the other.
void BM_get_position(benchmark::State& state) {
    OpenDevice device(state);
    if (device.handle() == nullptr) return;
    MMTIME time = {};
    const UINT type = static_cast<UINT>(state.range(0));
    for (auto _ : state) {
        time.wType = type;
        MMRESULT rc = waveOutGetPosition(device.handle(), &time, sizeof(MMTIME));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_get_position)->Arg(TIME_BYTES)->Arg(TIME_SAMPLES)->Arg(TIME_MS)->Arg(TIME_SMPTE);

void BM_prepare_unprepare(benchmark::State& state) {
    OpenDevice device(state);
    if (device.handle() == nullptr) return;
    const WAVEFORMATEX& format = open_target().format;
    // One second of silence, as long as the wave test's tones.
    DWORD length = format.nAvgBytesPerSec;
    void* data = calloc(length, 1);
    WAVEHDR header = {};
    for (auto _ : state) {
        header.lpData = static_cast<LPSTR>(data);
        header.dwBufferLength = length;
        header.dwFlags = 0;
        if (waveOutPrepareHeader(device.handle(), &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
            waveOutUnprepareHeader(device.handle(), &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            state.SkipWithError("prepare or unprepare failed");
            break;
        }
    }
    free(data);
}
BENCHMARK(BM_prepare_unprepare);

void BM_get_volume(benchmark::State& state) {
    OpenDevice device(state);
    if (device.handle() == nullptr) return;
    DWORD volume = 0;
    for (auto _ : state) {
        MMRESULT rc = waveOutGetVolume(device.handle(), &volume);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_get_volume);

}  // namespace

BENCHMARK_MAIN();
