// The program entry: settings, test lookup, one test run, summary line, exit code.
#include "harness/runner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/check.h"
#include "harness/interruption.h"
#include "harness/report_record.h"
#include "harness/settings.h"
#include "platform/kernel.h"

namespace harness {

namespace {

int saved_argc;
char** saved_argv;

// The counters are 32-bit; their sums wrap as they do on a 32-bit platform.
LONG sum(LONG a, LONG b) {
    return (LONG)((DWORD)a + (DWORD)b);
}

struct Counts {
    LONG executed, todo, failures;
};

Counts current_counts() {
    return {sum(sum(passed_count, failed_count), sum(todo_failed_count, todo_passed_count)),
            todo_failed_count, sum(failed_count, todo_passed_count)};
}

void print_counts(const char* prefix, const Counts& c) {
    printf("%s: %ld tests executed, %ld marked as todo, %ld %s.\n", prefix, (long)c.executed,
           (long)c.todo, (long)c.failures, c.failures == 1 ? "failure" : "failures");
}

constexpr long kMaxPasses = 1000000;

// MMTEST_REPEAT: how many times the test runs in this process (1 when unset). Anything but a
// whole number from 1 to kMaxPasses is refused before the test starts.
int repeat_passes() {
    const char* value = getenv("MMTEST_REPEAT");
    if (value == nullptr || value[0] == '\0') return 1;
    char* end = nullptr;
    errno = 0;
    long passes = strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || passes < 1 || passes > kMaxPasses) {
        fprintf(stderr, "mmtest: MMTEST_REPEAT=%s: the number of passes must be 1 to %ld\n", value,
                kMaxPasses);
        flush_and_exit(1);
    }
    return static_cast<int>(passes);
}

// After a repeated run: which checks failed in which passes, one line per check site.
void print_failed_passes(const char* name, int passes) {
    std::vector<FailedSite> failed = failed_sites_by_pass();
    if (failed.empty()) {
        printf("%s: no check failed in %d passes\n", name, passes);
        return;
    }
    printf("%s: checks that failed, by pass:\n", name);
    for (const FailedSite& site : failed) {
        std::string list;
        for (int pass : site.passes) list += (list.empty() ? "" : ", ") + std::to_string(pass);
        printf("  %s:%d %s: %zu of %d passes (%s)\n", site.file.c_str(), site.line,
               site.operation.c_str(), site.passes.size(), passes, list.c_str());
    }
}

}  // namespace

int program_main(int argc, char** argv, const TestEntry* tests) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    saved_argc = argc;
    saved_argv = argv;
    read_settings();
    if (argc > 1) return run_named_test(tests, argv[1]);
    print_usage(tests, argc > 0 && argv[0] != nullptr ? argv[0] : "mmtest");
}

int run_named_test(const TestEntry* tests, const char* name) {
    const TestEntry* test = lookup_test(tests, name);
    if (test == nullptr) {
        printf("Fatal: test '%s' does not exist.\n", name != nullptr ? name : "");
        flush_and_exit(1);
    }

    const int passes = repeat_passes();
    passed_count = 0;
    failed_count = 0;
    todo_failed_count = 0;
    todo_passed_count = 0;
    // When no slot can be had the harness falls back to a record of its own per thread.
    state_slot = TlsAlloc();

    report_run_start(name, test->name, passes);
    if (passes == 1) {
        test->entry();
    } else {
        // Each pass is a whole run of the test; its line gives that pass's own counts. An
        // interrupted pass is the last one.
        std::string label = name != nullptr ? name : "";
        for (int pass = 1; pass <= passes; ++pass) {
            report_pass_start(pass);
            Counts before = current_counts();
            test->entry();
            Counts after = current_counts();
            if (debug_level != 0) {
                std::string prefix =
                    label + ": pass " + std::to_string(pass) + " of " + std::to_string(passes);
                print_counts(prefix.c_str(),
                             {sum(after.executed, -before.executed), sum(after.todo, -before.todo),
                              sum(after.failures, -before.failures)});
            }
            if (stop_signal() != 0) break;
        }
        if (debug_level != 0) print_failed_passes(label.c_str(), passes);
    }

    Counts total = current_counts();
    LONG failures = total.failures;
    report_run_end(total.executed, total.todo, failures);
    if (debug_level != 0) print_counts(name, total);
    // A test that puts back what it changed catches the stop signals; one that came after
    // its last step ends the run here, by that signal.
    end_if_interrupted();
    return failures < 0 || failures > 255 ? 255 : (int)failures;
}

const TestEntry* lookup_test(const TestEntry* tests, const char* name) {
    if (name == nullptr) return nullptr;
    // Both separators are dropped, the slash first, then the backslash.
    if (const char* cut = strrchr(name, '/')) name = cut + 1;
    if (const char* cut = strrchr(name, '\\')) name = cut + 1;
    size_t length = strlen(name);
    if (length > 2 && strcmp(name + length - 2, ".c") == 0) length -= 2;

    for (const TestEntry* row = tests; row->name != nullptr; row++) {
        if (strlen(row->name) == length && strncmp(row->name, name, length) == 0) return row;
    }
    return nullptr;
}

void print_usage(const TestEntry* tests, const char* program_name) {
    printf("Usage: %s test_name\n", program_name);
    printf("\nValid test names:\n");
    for (const TestEntry* row = tests; row->name != nullptr; row++) printf("    %s\n", row->name);
    flush_and_exit(1);
}

void flush_and_exit(int code) {
    fflush(stdout);
    ExitProcess((UINT)code);
}

int get_saved_arguments(char*** argv) {
    if (argv != nullptr) *argv = saved_argv;
    return saved_argc;
}

}  // namespace harness
