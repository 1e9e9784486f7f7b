// The test runner: settings, test lookup, one test run, summary line and exit code. The
// program's entry hands it the test table, so the harness knows no test by name.
#pragma once

namespace harness {

// One row of a test table; a table ends with a row without a name.
struct TestEntry {
    const char* name;
    void (*entry)();
};

int program_main(int argc, char** argv, const TestEntry* tests);
int run_named_test(const TestEntry* tests, const char* name);
const TestEntry* lookup_test(const TestEntry* tests, const char* name);
[[noreturn]] void print_usage(const TestEntry* tests, const char* program_name);
[[noreturn]] void flush_and_exit(int code);
int get_saved_arguments(char*** argv);

}  // namespace harness
