// Ending signals recorded in a flag, and the end of an interrupted run.
#include "harness/interruption.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "harness/report.h"

namespace harness {

namespace {

// Every signal whose default action ends the process and that a handler may return from.
// The faults of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and
// SIGABRT are left alone: returning from a real fault runs the faulting instruction again,
// abort() ends the process whatever a handler does, and the guarded record and the
// sanitizers own SIGSEGV. The real-time signals follow at run time (SIGRTMIN to SIGRTMAX).
const int ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2,
                              SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR};

volatile sig_atomic_t recorded_signal = 0;
const char* interrupted_outcome = "the run had ended";

void record_signal(int signal) {
    if (recorded_signal == 0) recorded_signal = signal;
}

void catch_signal(int signal, const struct sigaction& action) {
    struct sigaction previous = {};
    if (sigaction(signal, nullptr, &previous) != 0) return;
    // A signal that was ignored when the run began (nohup, a closed pipe the parent
    // ignores) stays ignored.
    if (previous.sa_handler == SIG_IGN) return;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void signal_name(int signal, char* buffer, size_t size) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        snprintf(buffer, size, "SIGRTMIN+%d", signal - SIGRTMIN);
        return;
    }
    const char* abbreviation = sigabbrev_np(signal);
    if (abbreviation != nullptr)
        snprintf(buffer, size, "SIG%s", abbreviation);
    else
        snprintf(buffer, size, "signal %d", signal);
}

void catch_stop_signals() {
    recorded_signal = 0;
    struct sigaction action = {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on: every wait of the service is bounded, and the test looks at
    // the flag between its steps. A write on a closed pipe (SIGPIPE) fails with EPIPE from
    // then on, so the test goes on putting back with its output gone.
    action.sa_flags = SA_RESTART;
    for (int signal : ending_signals) catch_signal(signal, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) catch_signal(signal, action);
}

void set_interrupted_outcome(const char* what) {
    interrupted_outcome = what;
}

void end_if_interrupted() {
    if (int signal = recorded_signal) end_interrupted(signal, interrupted_outcome);
}

int stop_signal() {
    return recorded_signal;
}

void end_interrupted(int signal, const char* what) {
    fflush(stdout);
    report_before_output();
    char name[32];
    signal_name(signal, name, sizeof(name));
    fprintf(stderr, "mmtest: interrupted by %s; %s\n", name, what);
    fflush(stderr);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the default action of every caught signal ends us
}

}  // namespace harness
