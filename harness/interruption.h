// Interruption of a test that must put back what it changed (the mixer test).
//
// While such a test works it catches SIGINT, SIGTERM and SIGHUP: a signal then only records
// itself (async-signal-safe: one flag). The test looks at stop_signal() between its steps,
// puts back what it changed and calls end_interrupted(), which prints one line on standard
// error and ends the process by that same signal, so that its parent sees an interrupted
// run: a shell shows 128 + the signal's number (130 for Ctrl-C, 143 for SIGTERM, 129 for
// SIGHUP). A signal that was ignored when the test began (nohup) stays ignored.
#pragma once

namespace harness {

// From now on the three signals are recorded instead of ending the process.
void catch_stop_signals();

// The dispositions the three signals had before catch_stop_signals().
void release_stop_signals();

// The first signal recorded since catch_stop_signals(), or 0.
int stop_signal();

// Prints "mmtest: interrupted by SIGNAME; WHAT" on standard error and ends the process by
// `signal`.
[[noreturn]] void end_interrupted(int signal, const char* what);

}  // namespace harness
