// Stop signals recorded in a flag, and the end of an interrupted run.
#include "harness/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "harness/report.h"

namespace harness {

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t recorded_signal = 0;
const char* interrupted_outcome = "the run had ended";

void record_signal(int signal) {
    if (recorded_signal == 0) recorded_signal = signal;
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

void catch_stop_signals() {
    recorded_signal = 0;
    struct sigaction action = {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on: every wait of the service is bounded, and the test looks at
    // the flag between its steps.
    action.sa_flags = SA_RESTART;
    for (int signal : stop_signals) {
        struct sigaction previous = {};
        if (sigaction(signal, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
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
    fprintf(stderr, "mmtest: interrupted by %s; %s\n", signal_name(signal), what);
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
    _exit(128 + signal);  // not reached: the default action of the three signals ends us
}

}  // namespace harness
