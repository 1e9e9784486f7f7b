// The test runner: program entry, test table, summary line and exit code.
#pragma once

struct TestEntry {
    const char* name;
    void (*entry)();
};

// Rows "capture", "mixer", "wave", ended by a row without a name.
extern const TestEntry test_table[];

// The suites' entry functions (suites/capture.cpp, suites/mixer.cpp, suites/wave.cpp).
void run_capture_test();
void run_mixer_test();
void run_wave_test();

int program_main(int argc, char** argv);
int run_named_test(const char* name);
const TestEntry* lookup_test(const char* name);
[[noreturn]] void print_usage(const char* program_name);
[[noreturn]] void flush_and_exit(int code);
int get_saved_arguments(char*** argv);
