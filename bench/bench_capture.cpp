// What an interactive capture run spends per recorded second, on the default profile's
// kinds of input: the virtual device's tone (BM_Record: 440 Hz with periods of 200 to
// 2205 frames, 1000 Hz with one of 48) and the mapper's PCM conversion of a 16-bit device
// recording (BM_Convert): the same rate at another width or channel count, twice the
// rate, and lower rates in whole and in fractional steps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/record_source.h"

namespace {

struct Case {
    DWORD from_rate;
    WORD from_channels;
    DWORD to_rate;
    WORD to_bits, to_channels;
};

const Case cases[] = {
    {44100, 1, 44100, 8, 1},  {48000, 2, 48000, 8, 2},  {44100, 1, 44100, 16, 2},
    {44100, 1, 44100, 8, 2},  {48000, 1, 96000, 8, 1},  {48000, 1, 96000, 16, 1},
    {48000, 2, 96000, 16, 2}, {48000, 1, 96000, 16, 2}, {48000, 2, 22050, 16, 2},
    {48000, 1, 11025, 8, 1},  {48000, 2, 8000, 16, 2},
};

void BM_Convert(benchmark::State& state) {
    const Case& c = cases[state.range(0)];
    const mmcommon::WaveFormat from = mmcommon::pcm_format(c.from_rate, 16, c.from_channels);
    const mmcommon::WaveFormat to = mmcommon::pcm_format(c.to_rate, c.to_bits, c.to_channels);
    std::vector<BYTE> source(from.avg_bytes_per_sec);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<BYTE>(i * 37 + i / 5);
    std::vector<BYTE> target(to.avg_bytes_per_sec);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mmcommon::convert_pcm(from, source.data(), source.size(), to,
                                                       target.data(), target.size()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(c.from_rate) + "x16x" + std::to_string(c.from_channels) + " -> " +
                   std::to_string(c.to_rate) + "x" + std::to_string(c.to_bits) + "x" +
                   std::to_string(c.to_channels));
    state.SetItemsProcessed(state.iterations() * c.to_rate);
}
BENCHMARK(BM_Convert)
    ->DenseRange(0, sizeof cases / sizeof cases[0] - 1)
    ->Unit(benchmark::kMicrosecond);

struct Recording {
    double frequency;
    DWORD rate;
    WORD bits, channels;
};

const Recording recordings[] = {
    {440, 44100, 16, 2}, {440, 48000, 8, 1}, {440, 8000, 16, 1}, {1000, 48000, 16, 2}};

// One second into one buffer, as the capture test asks for it, from a frame within the
// period (the recording goes on from the previous buffer).
void BM_Record(benchmark::State& state) {
    const Recording& r = recordings[state.range(0)];
    mmdrv::virt::VirtualDevice device;
    device.direction = mmdrv::Direction::input;
    device.source = mmdrv::virt::RecordSource::tone;
    device.frequency = r.frequency;
    const mmcommon::WaveFormat format = mmcommon::pcm_format(r.rate, r.bits, r.channels);
    std::vector<BYTE> buffer(format.avg_bytes_per_sec);
    uint64_t first = 7;
    for (auto _ : state) {
        mmdrv::virt::fill_recording(device, format, first, buffer.data(), buffer.size());
        benchmark::ClobberMemory();
        first += r.rate;
    }
    state.SetLabel(std::to_string(static_cast<int>(r.frequency)) + " Hz at " +
                   std::to_string(r.rate) + "x" + std::to_string(r.bits) + "x" +
                   std::to_string(r.channels));
    state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_Record)
    ->DenseRange(0, sizeof recordings / sizeof recordings[0] - 1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
