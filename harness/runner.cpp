// The program entry: settings, test lookup, one test run, summary line, exit code.
#include "harness/runner.h"

#include <cstdio>
#include <cstring>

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

    passed_count = 0;
    failed_count = 0;
    todo_failed_count = 0;
    todo_passed_count = 0;
    // When no slot can be had the harness falls back to a record of its own per thread.
    state_slot = TlsAlloc();

    report_run_start(name);
    test->entry();

    LONG executed = sum(sum(passed_count, failed_count), sum(todo_failed_count, todo_passed_count));
    LONG failures = sum(failed_count, todo_passed_count);
    report_run_end(test->name, executed, todo_failed_count, failures);
    if (debug_level != 0) {
        printf("%s: %ld tests executed, %ld marked as todo, %ld %s.\n", name, (long)executed,
               (long)todo_failed_count, (long)failures, failures == 1 ? "failure" : "failures");
    }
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
