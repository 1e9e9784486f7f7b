// An interrupted mixer test puts back what it changed before the process ends, prints one
// line and ends by the signal that interrupted it. Each case runs the whole test in a child
// process on the scripted mixer, which raises the signal during a chosen call and logs every
// write on standard error, so the log shows the restore that followed the change.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "harness/check.h"
#include "harness/runner.h"
#include "platform/selection/selection.h"
#include "suites/mixer.h"
#include "tests/unit/scripted_mixer.h"

namespace {

// Runs the whole test in the child; a run that is not interrupted exits with its failures.
[[noreturn]] void run_with_signal_at(int signal, int call_number, bool stall_after) {
    // SIGQUIT's default dumps core: none is wanted from these children.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    auto script = [=](const ScriptedCall& call) {
        if (call.number == call_number) raise(signal);
        if (stall_after && call.number >= call_number) return ScriptedAnswer{MMSYSERR_ERROR, true};
        return ScriptedAnswer{};
    };
    mmselect::use_for_tests({std::make_unique<ScriptedMixerDriver>(script, true)});
    suites::mixer_put_back_patience_ms = 300;  // a stalled service is given up on soon
    testing::internal::CaptureStdout();        // the child's check lines are not the parent's
    suites::run_mixer_test();
    fflush(stdout);
    _exit(static_cast<int>(harness::failed_count));
}

// A lock directory of these tests' own, which the children inherit: a wait for another
// test's run would add a line to what they print.
class MixerInterrupt : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* inherited = getenv("XDG_RUNTIME_DIR");
        if (inherited != nullptr && strncmp(inherited, prefix, strlen(prefix)) == 0) return;
        char pattern[] = "/tmp/mixer_interrupt_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        made_ = pattern;
        setenv("XDG_RUNTIME_DIR", made_.c_str(), 1);
    }
    void TearDown() override {
        if (made_.empty()) return;
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(made_);
    }

    static constexpr const char* prefix = "/tmp/mixer_interrupt_test.";
    std::string made_;
};

TEST_F(MixerInterrupt, ChangedControlsArePutBackBeforeTheEnd) {
    struct Case {
        const char* what;
        int signal;
        int call;  // the scripted call during which the signal comes
        bool stall_after;
        const char* log;  // standard error of the child, a regular expression
    };
    const Case cases[] = {
        // The volume's change (call 2) is followed at once by its old value.
        {"SIGINT during a change", SIGINT, 2, false,
         "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by SIGINT; every mixer control "
         "it changed is put back\n$"},
        // The mute's change (call 6) comes after the volume's whole test.
        {"SIGTERM during the second control's change", SIGTERM, 6, false,
         "^write 0 = 40064\nwrite 0 = 40000\nwrite 1 = 0\nwrite 1 = 1\nmmtest: interrupted by "
         "SIGTERM; every mixer control it changed is put back\n$"},
        // During the read-back the control's own restore runs first; nothing is left to do.
        {"SIGHUP during a read-back", SIGHUP, 3, false,
         "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by SIGHUP; every mixer control "
         "it changed is put back\n$"},
        // A stalled service: the restore is tried until the patience runs out, cannot be
        // confirmed, and the line says so.
        {"SIGTERM while the service stalls", SIGTERM, 2, true,
         "^write 0 = 40064\n(write 0 = 40000\n)+mmtest: interrupted by SIGTERM; some mixer "
         "controls could not be put back \\(see the failed checks\\)\n$"},
        // Every other ending signal that can be caught is answered alike: a reader that
        // closed the pipe (SIGPIPE), SIGQUIT, a timer (SIGALRM), SIGUSR1.
        {"SIGPIPE during a change", SIGPIPE, 2, false,
         "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by SIGPIPE; every mixer control "
         "it changed is put back\n$"},
        {"SIGQUIT during a change", SIGQUIT, 2, false,
         "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by SIGQUIT; every mixer control "
         "it changed is put back\n$"},
        {"SIGALRM during a change", SIGALRM, 2, false,
         "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by SIGALRM; every mixer control "
         "it changed is put back\n$"},
        {"SIGUSR1 during a change", SIGUSR1, 2, false,
         "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by SIGUSR1; every mixer control "
         "it changed is put back\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(run_with_signal_at(c.signal, c.call, c.stall_after),
                    testing::KilledBySignal(c.signal), c.log);
    }
}

// The rest of the signals whose default ends the process (and that are not the program's own
// faults or SIGABRT) are answered alike: a signal left out of the caught ones would end the
// run with the change in place. SIGPROF is caught too but cannot be tried here: GoogleTest
// ignores it while it starts a death test's child, and a signal ignored when the run begins
// stays ignored (as under nohup).
TEST_F(MixerInterrupt, EveryOtherEndingSignalIsAnsweredAlike) {
    for (int signal : {SIGUSR2, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGIO, SIGPWR}) {
        const std::string name = std::string("SIG") + sigabbrev_np(signal);
        SCOPED_TRACE(name);
        EXPECT_EXIT(run_with_signal_at(signal, 2, false), testing::KilledBySignal(signal),
                    "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by " + name +
                        "; every mixer control it changed is put back\n$");
    }
}

// A real-time signal is an ending signal too; its name counts from SIGRTMIN.
TEST_F(MixerInterrupt, RealTimeSignalIsAnsweredWithItsName) {
    EXPECT_EXIT(run_with_signal_at(SIGRTMIN + 2, 2, false), testing::KilledBySignal(SIGRTMIN + 2),
                "^write 0 = 40064\nwrite 0 = 40000\nmmtest: interrupted by SIGRTMIN\\+2; every "
                "mixer control it changed is put back\n$");
}

// A signal that comes after the last control, while the run prints its summary, still
// ends it by the signal with the one line; every restore was confirmed by then. The run goes
// through the runner here, as the program's does.
void walk_then_signal() {
    suites::run_mixer_test();
    raise(SIGTERM);
}

TEST_F(MixerInterrupt, SignalAfterTheWalkEndsTheRunWithItsLine) {
    static const harness::TestEntry table[] = {{"mixer", walk_then_signal}, {nullptr, nullptr}};
    auto untouched = [](const ScriptedCall&) { return ScriptedAnswer{}; };
    EXPECT_EXIT(
        {
            mmselect::use_for_tests({std::make_unique<ScriptedMixerDriver>(untouched)});
            testing::internal::CaptureStdout();
            _exit(harness::run_named_test(table, "mixer"));
        },
        testing::KilledBySignal(SIGTERM),
        "^mmtest: interrupted by SIGTERM; every mixer control it changed is put back\n$");
}

// A signal that was ignored when the test began (nohup) stays ignored: the run goes on.
TEST_F(MixerInterrupt, IgnoredSignalStaysIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            run_with_signal_at(SIGHUP, 2, false);
        },
        testing::ExitedWithCode(0), "^(write [01] = [0-9]+\n)+$");
}

}  // namespace
