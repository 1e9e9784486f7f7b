// A whole mixer test run leaves every control of the profile as it found it: each value
// slot of each control (every channel, every item) is read before and after the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness/check.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"
#include "suites/mixer.h"
#include "test_profiles.h"
#include "tests/unit/scripted_mixer.h"

namespace {

// (mixer id, control id) -> every value slot of the control.
using Snapshot = std::map<std::pair<UINT, DWORD>, std::vector<DWORD>>;

HMIXEROBJ object(HMIXER mixer) {
    return reinterpret_cast<HMIXEROBJ>(mixer);
}

void read_line_controls(UINT id, HMIXER mixer, const MIXERLINEA& line, Snapshot* snapshot) {
    if (line.cControls == 0) return;
    std::vector<MIXERCONTROLA> controls(line.cControls);
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof(query);
    query.dwLineID = line.dwLineID;
    query.cControls = line.cControls;
    query.cbmxctrl = sizeof(MIXERCONTROLA);
    query.pamxctrl = controls.data();
    ASSERT_EQ(mixerGetLineControlsA(object(mixer), &query, MIXER_GETLINECONTROLSF_ALL),
              MMSYSERR_NOERROR);
    for (const MIXERCONTROLA& control : controls) {
        bool multiple = (control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) != 0;
        DWORD channels = (control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : line.cChannels;
        DWORD items = multiple ? control.cMultipleItems : 1;
        std::vector<DWORD> values(channels * items);
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof(details);
        details.dwControlID = control.dwControlID;
        details.cChannels = channels;
        details.cMultipleItems = multiple ? control.cMultipleItems : 0;
        details.cbDetails = sizeof(DWORD);
        details.paDetails = values.data();
        ASSERT_EQ(mixerGetControlDetailsA(object(mixer), &details, MIXER_GETCONTROLDETAILSF_VALUE),
                  MMSYSERR_NOERROR)
            << "mixer " << id << " control " << control.dwControlID;
        (*snapshot)[{id, control.dwControlID}] = values;
    }
}

// Destination controls too: the test must not touch them either.
Snapshot read_all_controls() {
    Snapshot snapshot;
    for (UINT id = 0; id < mixerGetNumDevs(); ++id) {
        MIXERCAPSA caps{};
        EXPECT_EQ(mixerGetDevCapsA(id, &caps, sizeof(caps)), MMSYSERR_NOERROR);
        HMIXER mixer = nullptr;
        EXPECT_EQ(mixerOpen(&mixer, id, 0, 0, 0), MMSYSERR_NOERROR);
        for (DWORD d = 0; d < caps.cDestinations; ++d) {
            MIXERLINEA destination{};
            destination.cbStruct = sizeof(destination);
            destination.dwDestination = d;
            EXPECT_EQ(
                mixerGetLineInfoA(object(mixer), &destination, MIXER_GETLINEINFOF_DESTINATION),
                MMSYSERR_NOERROR);
            read_line_controls(id, mixer, destination, &snapshot);
            for (DWORD s = 0; s < destination.cConnections; ++s) {
                MIXERLINEA source{};
                source.cbStruct = sizeof(source);
                source.dwDestination = d;
                source.dwSource = s;
                EXPECT_EQ(mixerGetLineInfoA(object(mixer), &source, MIXER_GETLINEINFOF_SOURCE),
                          MMSYSERR_NOERROR);
                read_line_controls(id, mixer, source, &snapshot);
            }
        }
        mixerClose(mixer);
    }
    return snapshot;
}

struct RunResult {
    LONG failures;
    std::string output;
};

RunResult run_whole_test() {
    LONG failed_before = harness::failed_count;
    testing::internal::CaptureStdout();
    suites::run_mixer_test();
    fflush(stdout);
    std::string output = testing::internal::GetCapturedStdout();
    return {harness::failed_count - failed_before, output};
}

void use_profile(const std::string& toml, const char* name) {
    mmprofile::ProfileReason error;
    ASSERT_TRUE(test_profiles::use_text(toml, name, &error)) << mmprofile::describe(error);
}

TEST(MixerRestore, DefaultProfileKeepsEveryControl) {
    std::string reason;
    ASSERT_TRUE(test_profiles::use_devices("default", &reason)) << reason;
    Snapshot before = read_all_controls();
    ASSERT_FALSE(before.empty());

    RunResult run = run_whole_test();
    EXPECT_EQ(run.failures, 0) << run.output;
    EXPECT_EQ(read_all_controls(), before);
}

// One mixer, one source line per deviation, plus a destination control that the test has
// no business changing. Control ids count through the tree from 0.
const char* const deviant_profile = R"(
[[mixer]]
name = "Deviant Mixer"

[[mixer.destination]]
name = "Master"
channels = 2
[[mixer.destination.control]]
type = "VOLUME"
name = "Master Volume"
steps = 64
value = [1000, 2000]

[[mixer.destination.source]]
name = "Two Off"
channels = 2
[[mixer.destination.source.control]]
type = "VOLUME"
name = "Two Off Volume"
steps = 64
value = 32768
readback_offset = 2

[[mixer.destination.source]]
name = "One Off"
[[mixer.destination.source.control]]
type = "UNSIGNED"
name = "One Off Gain"
max = 100
steps = 10
value = 50
readback_offset = -1

[[mixer.destination.source]]
name = "Refusing"
[[mixer.destination.source.control]]
type = "MUTE"
name = "Refusing Mute"
value = 1
write_result = "MMSYSERR_NOTSUPPORTED"

[[mixer.destination.source]]
name = "Deaf"
[[mixer.destination.source.control]]
type = "BOOLEAN"
name = "Deaf Switch"
value = 0
ignore_writes = true

[[mixer.destination.source]]
name = "Plain"
channels = 2
[[mixer.destination.source.control]]
type = "VOLUME"
name = "Plain Volume"
steps = 64
value = 65500
[[mixer.destination.source.control]]
type = "BUTTON"
name = "Plain Button"
value = 0
[[mixer.destination.source.control]]
type = "ONOFF"
name = "Plain On/Off"
value = 1
)";

// A control that adds an offset to every written value holds, after each pass, the old
// value it was restored to plus that offset; the two passes add it twice. A pass that did
// not restore would leave the changed value plus the offset. The read after each restore
// shows the offset, so each pass reports the control as not put back, naming both values.
TEST(MixerRestore, OldValueWrittenBackEvenWhenTheReadBackIsOff) {
    use_profile(deviant_profile, "deviant");
    Snapshot before = read_all_controls();
    ASSERT_EQ(before.size(), 8u);

    RunResult run = run_whole_test();

    Snapshot expected = before;
    expected[{0, 1}] = {32768 + 2 * 2, 32768 + 2 * 2};
    expected[{0, 2}] = {50 - 2 * 1};
    EXPECT_EQ(read_all_controls(), expected);

    // Per pass: the two-off comparison, the refused write, the ignored write, and the two
    // controls whose offset kept them from their old value.
    EXPECT_EQ(run.failures, 10) << run.output;
    auto count = [&](const std::string& text) {
        size_t found = 0;
        for (size_t at = run.output.find(text); at != std::string::npos;
             at = run.output.find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("Couldn't change value from 32768 to 32832, returned 32834\n"), 1u);
    EXPECT_EQ(count("Couldn't change value from 32770 to 32834, returned 32836\n"), 1u);
    EXPECT_EQ(count("Couldn't change value from 0 to 1, returned 0\n"), 2u);
    EXPECT_EQ(count("mixerSetControlDetails(MIXER_SETCONTROLDETAILSF_VALUE): MMSYSERR_NOERROR "
                    "expected, got MMSYSERR_NOTSUPPORTED\n"),
              2u);
    EXPECT_EQ(count("Couldn't change value from 50"), 0u);
    EXPECT_EQ(count("control 1 (Two Off Volume) was not put back: 32768 before the test, 32770 "
                    "after\n"),
              1u);
    EXPECT_EQ(count("control 1 (Two Off Volume) was not put back: 32770 before the test, 32772 "
                    "after\n"),
              1u);
    EXPECT_EQ(count("control 2 (One Off Gain) was not put back: 49 before the test, 48 after\n"),
              1u);
    // The refused and the ignored writes changed nothing, so nothing is reported for them.
    EXPECT_EQ(count("control 3 (Refusing Mute) was not put back"), 0u);
    EXPECT_EQ(count("control 4 (Deaf Switch) was not put back"), 0u);
}

}  // namespace

// The change and restore ask for one channel, which sets every channel alike; a control
// whose channels held different values gets each of them back.
TEST(MixerRestore, ChannelsThatDifferAreEachPutBack) {
    use_profile(R"(
[[mixer]]
name = "Balance Mixer"
[[mixer.destination]]
name = "Master"
[[mixer.destination.source]]
name = "Wave"
channels = 2
[[mixer.destination.source.control]]
type = "VOLUME"
name = "Wave Volume"
steps = 64
value = [40000, 41000]
[[mixer.destination.source.control]]
type = "MUTE"
name = "Wave Mute"
value = [0, 1]
[[mixer.destination.source.control]]
type = "VOLUME"
name = "Wave Level"
flags = ["UNIFORM"]
steps = 64
value = 30000
)",
                "balance");
    Snapshot before = read_all_controls();
    ASSERT_EQ(before.size(), 3u);
    const std::vector<DWORD> balance = {40000, 41000};
    ASSERT_EQ(before[std::make_pair(0u, DWORD{0})], balance);

    RunResult run = run_whole_test();
    EXPECT_EQ(run.failures, 0) << run.output;
    EXPECT_EQ(read_all_controls(), before);
}

// Reads that answer success without filling the value: such a control's value is not known,
// so it is not changed at all (the values are read from the driver, past the front, whose
// reads are the deviant ones). A control whose real value equals the marker of the first
// read is still exercised.
TEST(MixerRestore, UnfilledReadsChangeNothing) {
    use_profile(R"(
[[mixer]]
name = "Unfilled Mixer"
[[mixer.destination]]
name = "Master"
[[mixer.destination.source]]
name = "Wave"
channels = 2
[[mixer.destination.source.control]]
type = "VOLUME"
name = "Wave Volume"
steps = 64
value = [40000, 65500]
unfilled_reads = true
[[mixer.destination.source.control]]
type = "MUTE"
name = "Wave Mute"
value = 1
unfilled_reads = true
[[mixer.destination.source.control]]
type = "UNSIGNED"
name = "Marker Gain"
max = 0xFFFFFFFF
steps = 16
value = 0xA5A5A5A5
)",
                "unfilled");
    mmdrv::Driver* driver = mmselect::active_driver();
    ASSERT_NE(driver, nullptr);
    auto value = [&](DWORD control, DWORD channel) {
        DWORD v = 0;
        EXPECT_EQ(driver->get_control_value(0, control, channel, &v), MMSYSERR_NOERROR);
        return v;
    };

    RunResult run = run_whole_test();
    EXPECT_EQ(value(0, 0), 40000u);
    EXPECT_EQ(value(0, 1), 65500u);
    EXPECT_EQ(value(1, 0), 1u);
    EXPECT_EQ(value(1, 1), 1u);
    EXPECT_EQ(value(2, 0), 0xA5A5A5A5u);
    // Two unfilled controls, two passes; the marker gain passes.
    EXPECT_EQ(run.failures, 4) << run.output;
    EXPECT_NE(run.output.find("control 0 (Wave Volume) answered MMSYSERR_NOERROR without "
                              "filling the value; it is left unchanged\n"),
              std::string::npos)
        << run.output;
}

// A write that failed or timed out may still have changed the control, and a stalled service
// may answer nothing for a while: the old value goes back after every change, a restore that
// no read confirms is tried again and again before the mixer is closed, and what still
// differs or cannot be read then is reported, naming the control and the values. The
// scripted mixer numbers its calls: the volume is read (1), changed (2), read back (3, not
// after a failed change), restored and read to confirm; then comes the mute.
TEST(MixerRestore, FailedAndStalledWritesArePutBack) {
    struct Case {
        const char* what;
        ScriptedMixerDriver::Script script;
        DWORD volume;  // after the run
        LONG failures;
        const char* reported;  // a line the run must print, or nullptr
    };
    auto failing = [](int from, int to, MMRESULT rc, bool apply) {
        return [=](const ScriptedCall& call) {
            if (call.number >= from && call.number <= to) return ScriptedAnswer{rc, apply};
            return ScriptedAnswer{};
        };
    };
    const Case cases[] = {
        {"change answered an error but applied", failing(2, 2, MMSYSERR_ERROR, true), 40000, 1,
         "mixerSetControlDetails(MIXER_SETCONTROLDETAILSF_VALUE): MMSYSERR_NOERROR expected, got "
         "MMSYSERR_ERROR\n"},
        // Change, restore and confirming read (2 to 4) fail: the retry before the close works.
        {"stalled from the change to the confirming read", failing(2, 4, MMSYSERR_ERROR, true),
         40000, 1, nullptr},
        // The mute's read (5) and the first retry (6, 7) fail too; a later retry works.
        {"stalled from the change past the first retry", failing(2, 7, MMSYSERR_ERROR, true), 40000,
         2, nullptr},
        // The service never answers again: every retry fails until the patience runs out; the
        // wide pass cannot read either control.
        {"stalled for good", failing(2, 1 << 30, MMSYSERR_ERROR, true), 40000, 5,
         "control 0 (Wave Volume) could not be read after it was put back (MMSYSERR_ERROR); it "
         "may no longer hold 40000\n"},
        // The change timed out and is applied late, after the restore that was answered (a
        // stalled sound server that carried out both in one go, the later one lost): the
        // control still differs, and the retry before the close puts it back.
        {"restore lost behind a late change",
         [](const ScriptedCall& call) {
             if (call.number == 2) return ScriptedAnswer{MMSYSERR_ERROR, true};
             if (call.number == 3) return ScriptedAnswer{MMSYSERR_NOERROR, false};
             return ScriptedAnswer{};
         },
         40000, 1, nullptr},
        // The restore fails and is not applied; the retry before the close puts it back.
        {"restore failed once", failing(4, 4, MMSYSERR_ERROR, false), 40000, 1, nullptr},
        // The control never takes its old value again: reported after the retry; the wide
        // pass then starts from the changed value and puts that back.
        {"restore always refused",
         [](const ScriptedCall& call) {
             if (call.write && call.control == 0 && call.value == 40000)
                 return ScriptedAnswer{MMSYSERR_NOTSUPPORTED, false};
             return ScriptedAnswer{};
         },
         40064, 2,
         "control 0 (Wave Volume) was not put back: 40000 before the test, 40064 after\n"},
    };
    // Retries go on for 300 ms of wall time here.
    suites::mixer_put_back_patience_ms = 300;
    suites::mixer_reconfirm_after_failed_write_ms = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto owned = std::make_unique<ScriptedMixerDriver>(c.script);
        ScriptedMixerDriver* driver = owned.get();
        mmselect::use_for_tests({std::move(owned)});
        RunResult run = run_whole_test();
        EXPECT_EQ(driver->value(0), c.volume) << run.output;
        EXPECT_EQ(driver->value(1), 1u) << run.output;
        EXPECT_EQ(run.failures, c.failures) << run.output;
        if (c.reported) {
            EXPECT_NE(run.output.find(c.reported), std::string::npos) << run.output;
        }
    }
    suites::mixer_put_back_patience_ms = 10000;
    suites::mixer_reconfirm_after_failed_write_ms = 1000;
    mmselect::use_for_tests({nullptr});
}

// A mixer whose driver is gone (the sound server closed the connection) never answers
// again: the restore that it refused is reported at once, in one line naming the control,
// and not tried again while the patience lasts. The change (call 2) applies and is the last
// call answered; from then on every call answers MMSYSERR_NODRIVER.
TEST(MixerRestore, ARestoreOnAGoneDriverIsNotTriedAgain) {
    int restores = 0;
    auto owned = std::make_unique<ScriptedMixerDriver>([&restores](const ScriptedCall& call) {
        if (call.write && call.control == 0 && call.value == 40000) ++restores;
        if (call.number == 2) return ScriptedAnswer{MMSYSERR_NOERROR, true};
        if (call.number > 2) return ScriptedAnswer{MMSYSERR_NODRIVER, false};
        return ScriptedAnswer{};
    });
    ScriptedMixerDriver* driver = owned.get();
    mmselect::use_for_tests({std::move(owned)});
    suites::mixer_put_back_patience_ms = 300;
    suites::mixer_reconfirm_after_failed_write_ms = 50;
    RunResult run = run_whole_test();
    suites::mixer_put_back_patience_ms = 10000;
    suites::mixer_reconfirm_after_failed_write_ms = 1000;
    EXPECT_EQ(restores, 1) << run.output;
    EXPECT_NE(driver->value(0), 40000u) << "the change was applied and never put back";
    EXPECT_NE(run.output.find("control 0 (Wave Volume) could not be put back: the mixer's driver "
                              "is gone (MMSYSERR_NODRIVER); it may no longer hold 40000\n"),
              std::string::npos)
        << run.output;
    mmselect::use_for_tests({nullptr});
}

// A change that timed out may land late, after the restore and after the read that showed the
// old value (PipeWire acknowledges a change before its reads show it): that read is not the
// last word. The volume is read (1), its change times out unapplied (2), the restore (3) and
// the confirming read (4) are answered, and the change lands just after (before call 5).
TEST(MixerRestore, AChangeThatLandsAfterTheConfirmingReadIsPutBack) {
    struct Case {
        const char* what;
        unsigned reconfirm_ms;
        DWORD volume;  // after the run
        LONG failures;
        const char* reported;
    };
    const Case cases[] = {
        // Only the failed change is a failure; the later writes and reads put it back.
        {"reads a while later confirm", 50, 40000, 1, nullptr},
        // No read comes a while later within the patience: not confirmed, and said so.
        {"no read a while later", 5000, 40000, 2,
         "control 0 (Wave Volume) reads 40000 again, but a write on it failed and no read a "
         "while later confirmed it; it may no longer hold it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMixerDriver* driver = nullptr;
        auto owned = std::make_unique<ScriptedMixerDriver>([&driver](const ScriptedCall& call) {
            if (call.number == 2) return ScriptedAnswer{MMSYSERR_ERROR, false};
            if (call.number == 5) driver->preset(0, 0, 40064);
            return ScriptedAnswer{};
        });
        driver = owned.get();
        mmselect::use_for_tests({std::move(owned)});
        suites::mixer_put_back_patience_ms = 300;
        suites::mixer_reconfirm_after_failed_write_ms = c.reconfirm_ms;
        RunResult run = run_whole_test();
        suites::mixer_put_back_patience_ms = 10000;
        suites::mixer_reconfirm_after_failed_write_ms = 1000;
        EXPECT_EQ(driver->value(0), c.volume) << run.output;
        EXPECT_EQ(run.failures, c.failures) << run.output;
        if (c.reported) {
            EXPECT_NE(run.output.find(c.reported), std::string::npos) << run.output;
        }
    }
    mmselect::use_for_tests({nullptr});
}

// A balance whose channels cannot be read as a whole could not be put back exactly: a read
// that failed once (a stall) is tried again, and a control whose channels stay unreadable is
// reported and not changed. On the stereo scripted line the volume's first whole read starts
// at call 1 and stops at the first call that fails; only the ANSI pass meets the failures, and
// a pass that flattened the balance would leave the wide pass nothing to put back.
TEST(MixerRestore, BalanceUnreadIsNotChanged) {
    struct Case {
        const char* what;
        int failing_calls;  // calls 1 to this fail
        LONG failures;
    };
    const Case cases[] = {
        {"one read timed out", 1, 0},
        {"both reads failed", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int failing = c.failing_calls;
        auto owned = std::make_unique<ScriptedMixerDriver>(
            [failing](const ScriptedCall& call) {
                if (call.number <= failing) return ScriptedAnswer{MMSYSERR_ERROR, false};
                return ScriptedAnswer{};
            },
            false, 2);
        ScriptedMixerDriver* driver = owned.get();
        mmselect::use_for_tests({std::move(owned)});
        RunResult run = run_whole_test();
        EXPECT_EQ(driver->value(0, 0), 40000u) << run.output;
        EXPECT_EQ(driver->value(0, 1), 30000u) << run.output;
        EXPECT_EQ(run.failures, c.failures) << run.output;
        if (c.failures > 0) {
            EXPECT_NE(run.output.find("the channels of control 0 (Wave Volume) could not be read "
                                      "(MMSYSERR_ERROR); it is left unchanged\n"),
                      std::string::npos)
                << run.output;
        }
    }
    mmselect::use_for_tests({nullptr});
}

// The channels of a balance are put back by a write of their own after the one-channel
// restore, which sets every channel alike. When that write fails (a stall) a read that works
// again shows the flattened channel: that is a restore still to be tried, not a control the
// service would not take back. On the stereo scripted line the balance is 40000/30000; the
// first write of 30000 fails and is not applied.
TEST(MixerRestore, AFailedBalanceWriteIsTriedAgain) {
    bool failed_once = false;
    auto owned = std::make_unique<ScriptedMixerDriver>(
        [&failed_once](const ScriptedCall& call) {
            if (call.write && call.control == 0 && call.value == 30000 && !failed_once) {
                failed_once = true;
                return ScriptedAnswer{MMSYSERR_ERROR, false};
            }
            return ScriptedAnswer{};
        },
        false, 2);
    ScriptedMixerDriver* driver = owned.get();
    mmselect::use_for_tests({std::move(owned)});
    suites::mixer_put_back_patience_ms = 300;
    suites::mixer_reconfirm_after_failed_write_ms = 50;
    RunResult run = run_whole_test();
    suites::mixer_put_back_patience_ms = 10000;
    suites::mixer_reconfirm_after_failed_write_ms = 1000;
    EXPECT_TRUE(failed_once);
    EXPECT_EQ(driver->value(0, 0), 40000u) << run.output;
    EXPECT_EQ(driver->value(0, 1), 30000u) << run.output;
    EXPECT_EQ(run.failures, 0) << run.output;
    mmselect::use_for_tests({nullptr});
}
