// Wall time from waveOutWrite to the done notice of a 1 second buffer on a virtual output
// device whose profile runs the realtime clock. The ideal is 1000 ms.
//
// MM_DEVICES may name another profile (it must use clock = "realtime"); without it the
// program loads the one-device profile below.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"

namespace {

// The single format accepted here is the one BM_realtime_write_to_done opens, so the two must
// change together.
const char* const realtime_profile = R"(
clock = "realtime"

[[output]]
name = "Realtime Speakers"
takes = { rates = [44100], bits = [16], channels = [2] }
)";

// Returns true without reading the profile when MM_DEVICES is set, so its clock is not checked
// here; an empty value counts as unset. False means that the built-in profile did not parse.
bool select_profile() {
    const char* devices = std::getenv("MM_DEVICES");
    if (devices != nullptr && *devices != '\0') return true;
    mmprofile::Profile profile;
    mmprofile::ProfileReason error;
    if (!mmprofile::parse_profile(realtime_profile, "realtime.toml", "", &profile, &error)) {
        std::fprintf(stderr, "%s\n", mmprofile::describe(error).c_str());
        return false;
    }
    mmselect::use_for_tests(mmselect::virtual_installation(std::move(profile)));
    return true;
}

void BM_realtime_write_to_done(benchmark::State& state) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    // 2 channels of 16 bits make 4 bytes a frame, and 44100 frames of 4 bytes make 176400 bytes a
    // second, which is also the buffer length below.
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 176400;
    format.wBitsPerSample = 16;

    // Auto-reset: each wait that succeeds consumes the signal, so one event can serve the open
    // notice and then the done notice.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT handle = nullptr;
    if (waveOutOpen(&handle, 0, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        state.SkipWithError("output device 0 does not open 44100x16x2");
        CloseHandle(event);
        return;
    }
    // Left unconsumed, this signal would end the first wait in the loop at once and the time would
    // come out near zero.
    WaitForSingleObject(event, 1000);  // the open notice

    std::vector<char> data(format.nAvgBytesPerSec);  // one second of silence
    WAVEHDR header = {};
    for (auto _ : state) {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(data.size());
        header.dwFlags = 0;
        waveOutPrepareHeader(handle, &header, sizeof(WAVEHDR));
        auto start = std::chrono::steady_clock::now();
        MMRESULT rc = waveOutWrite(handle, &header, sizeof(WAVEHDR));
        // A failed write skips the wait and takes the same error branch as a timeout.
        DWORD waited = rc == MMSYSERR_NOERROR ? WaitForSingleObject(event, 5000) : WAIT_FAILED;
        auto end = std::chrono::steady_clock::now();
        waveOutUnprepareHeader(handle, &header, sizeof(WAVEHDR));
        if (waited != WAIT_OBJECT_0) {
            state.SkipWithError("no done notice within 5 s");
            break;
        }
        // In seconds, as manual timing expects: 1.0 is reported as 1000 ms.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    waveOutClose(handle);
    CloseHandle(event);
}
BENCHMARK(BM_realtime_write_to_done)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Runs before any benchmark, so the devices are chosen before the first waveOutOpen.
    if (!select_profile()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
