// Reading a profile, whole and in its two halves: the TOML parse alone, and the parse with
// everything done with the tree (devices, deviations, mixers). The profile is the file
// BENCH_PROFILE names (bench/make_profile.py 64 > /tmp/64.toml writes a large one), or
// profiles/default.toml in the working directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/drivers/virtual/virtual_driver.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_toml.h"

namespace {

std::string profile_path() {
    const char* path = std::getenv("BENCH_PROFILE");
    return path ? path : "profiles/default.toml";
}

const std::string& profile_text() {
    static const std::string text = [] {
        std::ifstream in(profile_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return text;
}

void BM_ParseToml(benchmark::State& state) {
    const std::string& text = profile_text();
    if (text.empty()) return state.SkipWithError(("cannot read " + profile_path()).c_str());
    for (auto _ : state) {
        mmprofile::toml::table root = mmprofile::toml::parse(text);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseToml);

void BM_ReadProfile(benchmark::State& state) {
    const std::string& text = profile_text();
    if (text.empty()) return state.SkipWithError(("cannot read " + profile_path()).c_str());
    for (auto _ : state) {
        mmprofile::Profile profile;
        mmprofile::ProfileReason error;
        if (!mmprofile::read_profile_file(profile_path(), &profile, &error))
            return state.SkipWithError(mmprofile::describe(error).c_str());
        benchmark::DoNotOptimize(profile);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProfile);

// The same, without freeing the profile read, which a run does only when it ends: the
// profiles are kept and freed with the timer stopped.
void BM_ReadProfileKept(benchmark::State& state) {
    const std::string& text = profile_text();
    if (text.empty()) return state.SkipWithError(("cannot read " + profile_path()).c_str());
    std::vector<mmprofile::Profile> kept;
    kept.reserve(64);
    for (auto _ : state) {
        mmprofile::Profile& profile = kept.emplace_back();
        mmprofile::ProfileReason error;
        if (!mmprofile::read_profile_file(profile_path(), &profile, &error))
            return state.SkipWithError(mmprofile::describe(error).c_str());
        benchmark::DoNotOptimize(profile);
        if (kept.size() == 64) {
            state.PauseTiming();
            kept.clear();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProfileKept);

}  // namespace

BENCHMARK_MAIN();
