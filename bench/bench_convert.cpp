// The mapper's PCM conversion of one second, for the kinds of conversion an interactive
// capture run on the default profile meets: the same rate at another width or channel
// count, twice the rate, and lower rates in whole and in fractional steps. Each case
// converts from a 16-bit device recording, as the mapper does for an input.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/common/wave_formats.h"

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

}  // namespace

BENCHMARK_MAIN();
