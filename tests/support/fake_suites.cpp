// Stand-in test entries for the runner tests: each makes the checks that the
// environment asks for, so the runner's counting and output can be seen from outside.
//   FAKE_PASS, FAKE_FAIL          ordinary checks that pass / fail
//   FAKE_TODO_PASS, FAKE_TODO_FAIL checks in a todo block that pass / fail
//   FAKE_TODO_PLATFORM            the block's platform (default "windows")
//   FAKE_NOTE                     make one note when set
//   FAKE_FAIL_TEXT                one failing check whose message is this text (any bytes)
//   FAKE_ATEXIT                   register an exit handler that prints a line
//   FAKE_MEASURE                  a device with a cell and a measurement on each (report events)
//   FAKE_FLAKY                    a comma-separated list of runs (1, 2...) of the test in this
//                                 process (MMTEST_REPEAT's passes) in which one check fails
//   FAKE_REFUSAL                  a driver's reason for a refusal, told as the service does
//   FAKE_UNDERRUNS=N              a stream's N underruns, told as a driver does at its end
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/check.h"
#include "harness/report.h"
#include "harness/runner.h"
#include "harness/settings.h"
#include "platform/drivers/refusal.h"
#include "suites/capture.h"
#include "suites/mixer.h"
#include "suites/wave.h"

namespace {

int env_count(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? atoi(value) : 0;
}

void print_exit_handler_line() {
    printf("exit handler ran\n");
}

// Registered before main, so that it also stands ready on the usage and fatal paths.
[[maybe_unused]] const bool exit_handler_registered =
    getenv("FAKE_ATEXIT") != nullptr && atexit(print_exit_handler_line) == 0;

void run_fake(const char* test) {
    char** argv = nullptr;
    int argc = harness::get_saved_arguments(&argv);
    std::string args;
    for (int i = 0; i < argc; i++) args += (i ? " " : "") + std::string(argv[i]);
    printf("ran %s: argv=%s; interactive=%d; platform=%s\n", test, args.c_str(),
           (int)harness::interactive_mode, harness::platform_name);
    // Written past stdio: it lands after the line above only when stdout is unbuffered.
    const char raw[] = "raw write\n";
    if (write(1, raw, sizeof raw - 1) < 0) abort();

    for (int i = env_count("FAKE_PASS"); i > 0; i--) CHECK(1, "pass %d\n", i);
    for (int i = env_count("FAKE_FAIL"); i > 0; i--) CHECK(0, "fail %d\n", i);
    const char* todo_platform = getenv("FAKE_TODO_PLATFORM");
    TODO(todo_platform != nullptr ? todo_platform : "windows") {
        for (int i = env_count("FAKE_TODO_PASS"); i > 0; i--) CHECK(1, "todo pass %d\n", i);
        for (int i = env_count("FAKE_TODO_FAIL"); i > 0; i--) CHECK(0, "todo fail %d\n", i);
    }
    if (getenv("FAKE_NOTE") != nullptr) NOTE("note from %s\n", test);
    if (const char* text = getenv("FAKE_FAIL_TEXT")) CHECK(0, "%s\n", text);
    if (getenv("FAKE_MEASURE") != nullptr) {
        harness::report_device("fake device");
        harness::report_measurement("latency", 12.5, "ms");
        harness::report_cell("tone", "loopback", -1, "MMSYSERR_NOERROR");
        harness::report_measurement("level", -3.25, "dB");
        CHECK(1, "measured\n");
    }
    static int runs = 0;
    runs++;
    if (const char* flaky = getenv("FAKE_FLAKY")) {
        std::string list = std::string(",") + flaky + ",";
        bool fails = list.find("," + std::to_string(runs) + ",") != std::string::npos;
        CHECK(!fails, "flaky in run %d\n", runs);
    }
    if (const char* reason = getenv("FAKE_REFUSAL")) mmdrv::tell_refusal(reason);
    if (int underruns = env_count("FAKE_UNDERRUNS")) {
        harness::report_device("fake device");
        harness::report_cell("tone", "plain", 1, "MMSYSERR_NOERROR");
        std::string line = "fake: " + std::to_string(underruns) + " underruns";
        mmdrv::tell_stream_count({"underruns", static_cast<unsigned>(underruns), line});
    }
}

}  // namespace

void suites::run_capture_test() {
    run_fake("capture");
}
void suites::run_mixer_test() {
    run_fake("mixer");
}
void suites::run_wave_test() {
    run_fake("wave");
}
