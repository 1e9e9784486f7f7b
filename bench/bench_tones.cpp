// The floor of a non-interactive "wave" run: generating the tones it generates, and nothing
// else. The list of tones is taken from the service before timing: every format the wave
// test opens for playback on each output device and on the mapper, with the same flags, in
// the order the test tries them. MM_DEVICES selects the profile, as for mmtest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "support/formats.h"
#include "support/tone.h"

namespace {

// What test_playback_format opens: CALLBACK_EVENT with the extra flags.
bool opens_for_playback(UINT device, const WAVEFORMATEX* format, DWORD extra_flags) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT handle = nullptr;
    MMRESULT rc = waveOutOpen(&handle, device, format, reinterpret_cast<DWORD_PTR>(event), 0,
                              extra_flags | CALLBACK_EVENT);
    if (rc == MMSYSERR_NOERROR) waveOutClose(handle);
    CloseHandle(event);
    return rc == MMSYSERR_NOERROR;
}

struct Tone {
    WAVEFORMATEXTENSIBLE format;
    double seconds;
};

// Each open that succeeds in the wave test is one tone of that format.
void add_if_opens(std::vector<Tone>* tones, UINT device, const WAVEFORMATEX* format,
                  DWORD extra_flags, double seconds) {
    if (!opens_for_playback(device, format, extra_flags)) return;
    Tone tone = {};
    tone.format.Format = *format;
    tone.seconds = seconds;
    tones->push_back(tone);
}

void add_with_variants(std::vector<Tone>* tones, UINT device, const WAVEFORMATEX* format) {
    add_if_opens(tones, device, format, 0, 1.0);
    add_if_opens(tones, device, format, WAVE_FORMAT_DIRECT, 1.0);
    if (device != WAVE_MAPPER) add_if_opens(tones, device, format, WAVE_MAPPED, 1.0);
}

void add_device_tones(std::vector<Tone>* tones, UINT device) {
    WAVEOUTCAPSA caps = {};
    MMRESULT rc = waveOutGetDevCapsA(device, &caps, sizeof(caps));
    if (rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER) return;

    WAVEFORMATEX format = {};
    for (const support::StandardFormat& row : support::standard_formats) {
        support::fill_standard_format(row, &format);
        add_with_variants(tones, device, &format);
    }

    WAVEFORMATEX guarded;
    support::fill_standard_format(support::kGuardedRecordFormat, &guarded);
    add_with_variants(tones, device, &guarded);

    for (const support::SpecialFormat& row : support::special_formats) {
        WAVEFORMATEXTENSIBLE special;
        const WAVEFORMATEX* format = support::fill_special_format(row, &special);
        // The wave test plays a special format only after a direct open without callback.
        HWAVEOUT handle = nullptr;
        if (waveOutOpen(&handle, device, format, 0, 0, WAVE_FORMAT_DIRECT) != MMSYSERR_NOERROR)
            continue;
        waveOutClose(handle);
        add_if_opens(tones, device, format, 0, 1.0);
    }
}

const std::vector<Tone>& wave_test_tones() {
    static const std::vector<Tone> tones = [] {
        std::vector<Tone> list;
        UINT count = waveOutGetNumDevs();
        for (UINT device = 0; device < count; ++device) add_device_tones(&list, device);
        if (count > 0) add_device_tones(&list, WAVE_MAPPER);
        return list;
    }();
    return tones;
}

void BM_wave_test_tones(benchmark::State& state) {
    const std::vector<Tone>& tones = wave_test_tones();
    double frames = 0;
    double bytes = 0;
    for (const Tone& tone : tones) {
        frames += static_cast<DWORD>(tone.format.Format.nSamplesPerSec * tone.seconds);
        bytes += static_cast<DWORD>(tone.format.Format.nSamplesPerSec * tone.seconds) *
                 tone.format.Format.nBlockAlign;
    }
    for (auto _ : state) {
        for (const Tone& tone : tones) {
            DWORD length = 0;
            BYTE* buffer = support::generate_tone(&tone.format.Format, tone.seconds, &length);
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
            support::release_tone(buffer);
        }
    }
    state.counters["tones"] = static_cast<double>(tones.size());
    state.counters["frames"] = frames;
    state.counters["bytes"] = bytes;
}
BENCHMARK(BM_wave_test_tones)->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of 44100 Hz, 16-bit stereo: the unit the whole list is made of.
void BM_one_tone_44100x16x2(benchmark::State& state) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 176400;
    format.wBitsPerSample = 16;
    for (auto _ : state) {
        DWORD length = 0;
        BYTE* buffer = support::generate_tone(&format, 1.0, &length);
        benchmark::DoNotOptimize(buffer);
        support::release_tone(buffer);
    }
    state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_one_tone_44100x16x2)->Unit(benchmark::kMicrosecond);

}  // namespace

// `bench_tones --list-bytes` prints the byte count of each tone, one per line, in the order
// the wave test builds them: the sizes for bench/floor_bytes.
int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list-bytes") {
        for (const Tone& tone : wave_test_tones())
            std::printf("%lu\n",
                        static_cast<unsigned long>(
                            static_cast<DWORD>(tone.format.Format.nSamplesPerSec * tone.seconds) *
                            tone.format.Format.nBlockAlign));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
