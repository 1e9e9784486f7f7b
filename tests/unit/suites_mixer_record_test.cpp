// A run killed outright leaves the record of the changes it had not put back; the next run
// that holds the mixer puts those values back first and says so in one line. A record that
// cannot be trusted is said and left alone, and so are the mixer's controls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/check.h"
#include "platform/selection/selection.h"
#include "suites/mixer.h"
#include "support/exclusive_run.h"
#include "support/pending_changes.h"
#include "tests/unit/scripted_mixer.h"

namespace {

namespace fs = std::filesystem;

const char* const kInterfaceName = "scripted unix:/run/scripted/native";

class MixerRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mixer_record_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        support::use_user_place_for_tests(dir_ + "/user");
        // Where the record of the scripted mixer goes: beside its lock.
        support::ExclusiveRun run = support::exclusive_acquire(
            std::string("mixer ") + kInterfaceName, 0, [](long) { return true; },
            support::Place::user);
        ASSERT_EQ(run.outcome, support::ExclusiveRun::Outcome::held) << run.reason;
        record_ = run.directory + "/" + run.stem + ".changes";
        support::exclusive_release(&run);
    }
    void TearDown() override {
        mmselect::use_for_tests({nullptr});
        support::use_user_place_for_tests("");
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    // The scripted mixer with its interface name; `script` may end the process.
    static ScriptedMixerDriver* use_driver(ScriptedMixerDriver::Script script, DWORD channels) {
        auto owned = std::make_unique<ScriptedMixerDriver>(std::move(script), false, channels);
        owned->set_interface_name(kInterfaceName);
        ScriptedMixerDriver* driver = owned.get();
        mmselect::use_for_tests({std::move(owned)});
        return driver;
    }

    // The whole test: its standard output, standard error and failure count.
    static void run(std::string* out, std::string* err, LONG* failures) {
        LONG before = harness::failed_count;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        suites::run_mixer_test();
        fflush(stdout);
        fflush(stderr);
        *out = testing::internal::GetCapturedStdout();
        *err = testing::internal::GetCapturedStderr();
        *failures = harness::failed_count - before;
    }

    std::string read_record() const {
        std::ifstream in(record_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    std::string record_;
};

TEST_F(MixerRecord, KilledRunIsRepairedByTheNext) {
    struct Case {
        const char* what;
        // The run ends amid the first write to this control, its change: killed, or its
        // driver gone from then on (a sound server that closed the connection).
        DWORD control;
        bool gone;
        DWORD channels;
        DWORD left[2];
        DWORD before[2];
    };
    const Case cases[] = {
        // What it left there, and what it held before.
        {"amid the volume's change", 0, false, 1, {40064, 0}, {40000, 0}},
        {"amid the mute's change", 1, false, 1, {0, 0}, {1, 0}},
        // A balance: the one-channel change flattened both channels; each comes back.
        {"amid a balance's change", 0, false, 2, {40064, 40064}, {40000, 30000}},
        {"its driver gone after the change", 0, true, 1, {40064, 0}, {40000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool gone = false;
            use_driver(
                [&](const ScriptedCall& call) {
                    if (call.write && call.control == c.control) {
                        if (!c.gone) raise(SIGKILL);
                        gone = true;
                    }
                    return gone ? ScriptedAnswer{MMSYSERR_NODRIVER, true} : ScriptedAnswer{};
                },
                c.channels);
            testing::internal::CaptureStdout();
            suites::run_mixer_test();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.gone)
            ASSERT_TRUE(WIFEXITED(status)) << status;
        else
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // What the killed run left: the control's values from before its change.
        support::PendingChanges left;
        std::string reason;
        ASSERT_EQ(support::read_pending_changes(record_, &left, &reason),
                  support::PendingRead::read)
            << reason;
        EXPECT_EQ(left.pid, static_cast<long>(child));
        EXPECT_EQ(left.mixer, kInterfaceName);
        ASSERT_EQ(left.controls.size(), 1u);
        EXPECT_EQ(left.controls[0].control_id, c.control);
        EXPECT_EQ(left.controls[0].value, c.before[0]);

        // The device still holds the change; the next run puts it back before its own walk.
        ScriptedMixerDriver* driver =
            use_driver([](const ScriptedCall&) { return ScriptedAnswer{}; }, c.channels);
        for (DWORD ch = 0; ch < c.channels; ++ch) driver->preset(c.control, ch, c.left[ch]);
        std::string out, err;
        LONG failures = 0;
        run(&out, &err, &failures);
        EXPECT_EQ(failures, 0) << out;
        EXPECT_EQ(err, "mmtest: mixer 0 \"Scripted Mixer\": run " + std::to_string(child) +
                           " ended before it put back 1 control; it is put back now\n");
        for (DWORD ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(driver->value(c.control, ch), c.before[ch]) << "channel " << ch;
        EXPECT_FALSE(fs::exists(record_));
    }
}

// The record is never trusted blindly: one that does not read as a record of this mixer stays
// as it is, the controls are not touched, and the run says why.
TEST_F(MixerRecord, RecordThatCannotBeTrustedIsLeftAlone) {
    struct Case {
        const char* what;
        std::string text;
        const char* said;
    };
    const std::string header = "mmtest mixer changes 1\npid 4242\n";
    const Case cases[] = {
        {"not a record", "volume was 40000\n", "cannot be read"},
        {"cut short", header + "mixer " + kInterfaceName + "\ncontrol 0 400", "cannot be read"},
        {"a control line out of range",
         header + "mixer " + kInterfaceName + "\ncontrol 0 99999999999 0\tWave/Wave\tWave Volume\n",
         "cannot be read"},
        {"another mixer's", header + "mixer pulse unix:/elsewhere\ncontrol 0 1 0\tW/W\tV\n",
         "is of another mixer (pulse unix:/elsewhere)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(fs::path(record_).parent_path());
        std::ofstream(record_, std::ios::binary | std::ios::trunc) << c.text;
        int writes = 0;
        use_driver(
            [&](const ScriptedCall& call) {
                writes += call.write ? 1 : 0;
                return ScriptedAnswer{};
            },
            1);
        std::string out, err;
        LONG failures = 0;
        run(&out, &err, &failures);
        EXPECT_EQ(writes, 0) << out;
        // Said once: the mixer is left alone for the rest of the run.
        EXPECT_EQ(failures, 1) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(read_record(), c.text);
    }
}

// A change that cannot be recorded first is not made: the run says so once and leaves the
// mixer's controls alone.
TEST_F(MixerRecord, ChangeThatCannotBeRecordedIsNotMade) {
    // The temporary file of the record cannot be made where a directory stands.
    fs::create_directories(record_ + ".new");
    int writes = 0;
    use_driver(
        [&](const ScriptedCall& call) {
            writes += call.write ? 1 : 0;
            return ScriptedAnswer{};
        },
        1);
    std::string out, err;
    LONG failures = 0;
    run(&out, &err, &failures);
    EXPECT_EQ(writes, 0) << out;
    EXPECT_EQ(failures, 1) << out;
    EXPECT_NE(out.find("mixer 0 \"Scripted Mixer\": the record of its changes cannot be written "
                       "(cannot create " +
                       record_ + ".new: Is a directory); its controls are left alone\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
