// The program: the test table of the suites, handed to the runner, on the platform's service.
// mmtest_fake (tests/support) is this entry over stand-in suites.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "harness/check.h"
#include "harness/report.h"
#include "harness/runner.h"
#include "platform/drivers/refusal.h"
#include "platform/kernel.h"
#include "platform/selection/selection.h"
#include "suites/capture.h"
#include "suites/mixer.h"
#include "suites/wave.h"

const harness::TestEntry test_table[] = {
    {"capture", suites::run_capture_test},
    {"mixer", suites::run_mixer_test},
    {"wave", suites::run_wave_test},
    {nullptr, nullptr},
};

namespace {

// What MM_DEVICES chose, in the words the report files name a run by (wave@default,
// wave@pulse, wave@alsa:hw:0, wave@NAME for a profile file NAME.toml).
void report_devices_chosen() {
    const char* value = std::getenv("MM_DEVICES");
    std::string devices = value == nullptr || value[0] == '\0' ? "default" : value;
    if (mmselect::names_profile_file(devices)) {
        harness::report_run_detail("profile", devices.c_str());
        size_t slash = devices.find_last_of('/');
        if (slash != std::string::npos) devices.erase(0, slash + 1);
        size_t dot = devices.rfind('.');
        if (dot != std::string::npos && dot > 0) devices.erase(dot);
    }
    harness::report_run_detail("devices", devices.c_str());
}

// A driver's reason for a refusal is a trace of the check that met it.
void show_refusal(std::string_view reason) {
    NOTE("%.*s\n", (int)reason.size(), reason.data());
}

// What a stream met (underruns, overruns) is a trace of the check that ended it, and a
// measurement of its cell or node.
void show_stream_count(const mmdrv::StreamCount& count) {
    NOTE("%.*s\n", (int)count.line.size(), count.line.data());
    std::string name(count.name);
    harness::report_measurement(name.c_str(), count.count, "");
}

}  // namespace

int main(int argc, char** argv) {
    // A block of 64 KiB or more (a tone, a recording, a table) is a mapping of its own, given
    // back whole when freed. By default glibc raises that threshold after the first such
    // block is freed, and the tones and recordings that follow then come from the heap,
    // whose freed blocks stay resident between tests: 0.1 to 0.25 MiB more at the peak of
    // an interactive run. The process heap raises it on purpose, to 512 KiB, once sound
    // buffers are asked for (platform/kernel/heap.cpp).
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mmdrv::on_refusal(show_refusal);
    mmdrv::on_stream_count(show_stream_count);
    // Choose the devices before a named test starts, so that a refused profile ends the
    // program before the test prints anything.
    if (argc > 1 && harness::lookup_test(test_table, argv[1])) {
        std::string refusal;
        if (!mmselect::choose_driver(&refusal)) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
            std::fflush(stderr);
            ExitProcess(1);
        }
        report_devices_chosen();
    }
    int status = harness::program_main(argc, argv, test_table);
    // Devices that stopped working during the run (a lost or frozen sound server) make
    // every later check meaningless, even where its answers were accepted.
    std::string fault = mmselect::active_driver()->fault();
    if (!fault.empty()) {
        std::fprintf(stderr, "mmtest: %s; the results above cannot be trusted\n", fault.c_str());
        std::fflush(stderr);
        if (status == 0) status = 1;
    }
    return status;
}
