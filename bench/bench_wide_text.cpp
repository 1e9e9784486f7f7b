// Cutting a wide name to its block (support/wide_text): names of N non-ASCII characters (three
// bytes each in the ANSI code page) into a block of N + 1 bytes, as a driver's interface name
// of N characters arrives: a third of it fits. The cost should grow linearly with N.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/wide_text.h"

namespace {

void BM_CutNonAsciiName(benchmark::State& state) {
    const int chars = static_cast<int>(state.range(0));
    const std::u16string wide(chars, u'\u20ac');
    std::vector<char> out(chars + 1);
    for (auto _ : state) {
        bool complete = support::wide_to_ansi_bounded(wide.c_str(), chars + 1, out.data(),
                                                      static_cast<int>(out.size()));
        benchmark::DoNotOptimize(complete);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetComplexityN(chars);
}
BENCHMARK(BM_CutNonAsciiName)->RangeMultiplier(10)->Range(600, 600000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
