// One mixer run at a time: a run waits for another that holds the mixer, and when the wait
// runs out, or no lock can be had, it says so and changes nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "harness/check.h"
#include "platform/selection/selection.h"
#include "suites/mixer.h"
#include "support/exclusive_run.h"
#include "tests/unit/scripted_mixer.h"
#include "tests/unit/test_profiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The resource a run takes for mixer 0 of the scripted driver.
const char* const scripted_mixer = "mixer 0 \"Scripted Mixer\"";

class MixerLock : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mixer_lock_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        auto owned = std::make_unique<ScriptedMixerDriver>([this](const ScriptedCall& call) {
            if (call.write && first_write_ == Clock::time_point{}) first_write_ = Clock::now();
            return ScriptedAnswer{};
        });
        driver_ = owned.get();
        mmselect::use_for_tests({std::move(owned)});
    }
    void TearDown() override {
        suites::mixer_lock_wait_ms = 30000;
        mmselect::use_for_tests({nullptr});
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime_);
    }

    // The whole test, with its output and failure count.
    std::string run(LONG* failures) {
        // The count runs on through the whole process, so a run's own failures are the difference.
        LONG before = harness::failed_count;
        testing::internal::CaptureStdout();
        suites::run_mixer_test();
        // Text still in the stdio buffer has to reach the captured stream before it is read.
        fflush(stdout);
        std::string output = testing::internal::GetCapturedStdout();
        *failures = harness::failed_count - before;
        return output;
    }

    std::string runtime_;
    ScriptedMixerDriver* driver_ = nullptr;
    Clock::time_point first_write_{};
};

TEST_F(MixerLock, HeldMixerIsLeftAlone) {
    support::ExclusiveRun other =
        support::exclusive_acquire(scripted_mixer, 0, [](long) { return true; });
    ASSERT_EQ(other.outcome, support::ExclusiveRun::Outcome::held) << other.reason;
    // Short enough for a quick test; the message expected below repeats this number.
    suites::mixer_lock_wait_ms = 200;
    LONG failures = 0;
    std::string output = run(&failures);
    support::exclusive_release(&other);

    EXPECT_EQ(first_write_, Clock::time_point{}) << output;
    EXPECT_EQ(failures, 1) << output;
    // The holder is this same process, so the pid reported is our own, and the lock must keep out
    // a second taker even within one process.
    std::string line = std::string(scripted_mixer) + ": another mmtest run (pid " +
                       std::to_string(getpid()) +
                       ") held it for 200 ms; its controls are left "
                       "alone\n";
    EXPECT_NE(output.find(line), std::string::npos) << output;

    // Once it is free, the next run has it.
    output = run(&failures);
    EXPECT_EQ(failures, 0) << output;
    EXPECT_NE(first_write_, Clock::time_point{});
}

TEST_F(MixerLock, SecondRunWaitsForTheFirst) {
    support::ExclusiveRun other =
        support::exclusive_acquire(scripted_mixer, 0, [](long) { return true; });
    ASSERT_EQ(other.outcome, support::ExclusiveRun::Outcome::held) << other.reason;
    Clock::time_point released_at;
    std::thread first([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Noted before the release, not after: the waiting run may write the moment the lock is
        // free, and a later time could then exceed its first write.
        released_at = Clock::now();
        support::exclusive_release(&other);
    });
    LONG failures = 0;
    std::string output = run(&failures);
    // Joined before released_at is read, as the other thread writes it.
    first.join();
    EXPECT_EQ(failures, 0) << output;
    ASSERT_NE(first_write_, Clock::time_point{});
    EXPECT_GE(first_write_, released_at);
    // The volume starts at 40000, so the run that waited has also put it back.
    EXPECT_EQ(driver_->value(0), 40000u);
}

TEST_F(MixerLock, NoPrivateDirectoryNoChange) {
    const fs::path directory = fs::path(runtime_) / "mmtest";
    fs::create_directory(directory);
    // Mode 0707 on the directory the lock would live in: others may write to it, so it doesn't
    // count as private. Set explicitly because the umask limits what create_directory grants.
    fs::permissions(directory, fs::perms::owner_all | fs::perms::others_all);
    LONG failures = 0;
    std::string output = run(&failures);
    EXPECT_EQ(first_write_, Clock::time_point{}) << output;
    // Going without the lock is reported as one failed check rather than passed over in silence.
    EXPECT_EQ(failures, 1) << output;
    EXPECT_NE(
        output.find(std::string(scripted_mixer) + ": no lock keeps other mmtest runs off it (" +
                    directory.string() + " is not a private directory of this user"),
        std::string::npos)
        << output;
}

// A mixer is held only while it is walked: a run over more mixers than it may open
// descriptors takes each in turn (before, it kept one descriptor per mixer to the end of the
// run, and the mixers past the limit failed with no lock).
TEST_F(MixerLock, ManyMixersUnderADescriptorLimit) {
    std::string profile;
    for (int i = 0; i < 300; ++i)
        profile += "[[mixer]]\nname = \"Mixer " + std::to_string(i) + "\"\n";
    std::string path = runtime_ + "/many.toml";
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(profile.c_str(), file);
    fclose(file);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run_limited = [&] {
        std::string reason;
        if (!test_profiles::use_devices(path, &reason)) _exit(100);
        struct rlimit few = {};
        few.rlim_cur = few.rlim_max = 64;
        setrlimit(RLIMIT_NOFILE, &few);
        LONG failures = 0;
        std::string output = run(&failures);
        fputs(output.substr(0, 2000).c_str(), stderr);
        _exit(failures == 0 ? 0 : 1);
    };
    EXPECT_EXIT(run_limited(), testing::ExitedWithCode(0), "");
}

}  // namespace
