// Interruption of a test that must put back what it changed (the mixer test, and the wave
// test's tone volume).
//
// From the start of such a test to the end of the program every signal whose default ends
// the process and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE from a reader
// that closed the output, SIGALRM, SIGUSR1, the real-time signals, ...) only records itself
// (async-signal-safe: one flag). The test looks at stop_signal() between
// its steps, puts back what it changed and calls end_interrupted(), which prints one line on
// standard error and ends the process by that same signal, so that its parent sees an
// interrupted run: a shell shows 128 + the signal's number (130 for Ctrl-C, 143 for SIGTERM,
// 129 for SIGHUP, 141 for a closed pipe). A signal that comes after the test's last step ends the
// run the same way once its summary is printed (end_if_interrupted), with what the test left as its
// outcome. A signal that was ignored when the test began (nohup) stays ignored.
#pragma once

#include <cstddef>

namespace harness {

// From now on the ending signals are recorded instead of ending the process.
void catch_stop_signals();

// The first signal recorded since catch_stop_signals(), or 0.
int stop_signal();

// What the line of a signal that comes after the test's last step says of the run; the test
// sets it when its work is done. `what` must live to the end of the program.
void set_interrupted_outcome(const char* what);

// After the run's summary: a signal recorded since catch_stop_signals() ends the process by
// it, with the line. A signal that comes later still is recorded and goes unanswered: the
// run is over.
void end_if_interrupted();

// The signal's name as a shell spells it ("SIGINT", "SIGRTMIN+3").
void signal_name(int signal, char* buffer, size_t size);

// Prints "mmtest: interrupted by SIGNAME; WHAT" on standard error and ends the process by
// `signal`.
[[noreturn]] void end_interrupted(int signal, const char* what);

}  // namespace harness
