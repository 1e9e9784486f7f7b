// Stop signals recorded in a flag, and the end of an interrupted run.
#include "harness/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "harness/report.h"

namespace harness {

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof(stop_signals) / sizeof(stop_signals[0]);

volatile sig_atomic_t recorded_signal = 0;
struct sigaction previous_actions[kStopSignalCount];
bool caught[kStopSignalCount];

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
    for (int i = 0; i < kStopSignalCount; ++i) {
        caught[i] = false;
        if (sigaction(stop_signals[i], nullptr, &previous_actions[i]) != 0) continue;
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        caught[i] = sigaction(stop_signals[i], &action, nullptr) == 0;
    }
}

void release_stop_signals() {
    for (int i = 0; i < kStopSignalCount; ++i) {
        if (caught[i]) sigaction(stop_signals[i], &previous_actions[i], nullptr);
        caught[i] = false;
    }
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
