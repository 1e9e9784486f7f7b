// The "mixer" test. Each check of the device walk exists once, in a walk written over
// the ANSI or the wide records and operations; the messages name the form in use.
#include "suites/mixer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/check.h"
#include "harness/interruption.h"
#include "harness/runner.h"
#include "harness/settings.h"
#include "platform/kernel.h"
#include "support/device_selection.h"
#include "support/exclusive_run.h"
#include "support/interface_name.h"
#include "support/mixer_names.h"
#include "support/names.h"
#include "support/pending_changes.h"
#include "support/report_events.h"
#include "support/wide_text.h"

namespace suites {

unsigned mixer_lock_wait_ms = 30000;
unsigned mixer_put_back_patience_ms = 10000;
unsigned mixer_reconfirm_after_failed_write_ms = 1000;

namespace {

constexpr DWORD kInvalidFlags = 0xFFFFFFFFu;

HMIXEROBJ mixer_object(HMIXER mixer) {
    return reinterpret_cast<HMIXEROBJ>(mixer);
}

// Every read and write of the test asks for one channel and no item list, with one 32-bit
// value whatever the control's channels, items and flags say.
MMRESULT transfer_value(HMIXER mixer, DWORD control_id, DWORD* value, bool write) {
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(MIXERCONTROLDETAILS);
    details.dwControlID = control_id;
    details.cChannels = 1;
    details.cMultipleItems = 0;
    details.cbDetails = 4;
    details.paDetails = value;
    return write ? mixerSetControlDetails(mixer_object(mixer), &details,
                                          MIXER_SETCONTROLDETAILSF_VALUE)
                 : mixerGetControlDetailsA(mixer_object(mixer), &details,
                                           MIXER_GETCONTROLDETAILSF_VALUE);
}

// The change and restore ask for one channel, which sets every channel alike: a control
// whose channels held different values (a balance) would come back flattened. So the walk
// keeps every channel's value of a control with channels of its own, puts back those that
// differ afterwards, and confirms each of them (a restore cut short by a failed call may
// have set some channels only).
struct ChannelValues {
    DWORD control_id = 0;
    DWORD channels = 0;  // 0: nothing kept
    DWORD values[32] = {};
    bool balance = false;  // the channels held different values
    // Not MMSYSERR_NOERROR: the channels could not be read, so a balance could not be put
    // back; the control is then not changed.
    MMRESULT unread = MMSYSERR_NOERROR;
};

MMRESULT transfer_channels(HMIXER mixer, ChannelValues* kept, bool write) {
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(MIXERCONTROLDETAILS);
    details.dwControlID = kept->control_id;
    details.cChannels = kept->channels;
    details.cMultipleItems = 0;
    details.cbDetails = 4;
    details.paDetails = kept->values;
    return write ? mixerSetControlDetails(mixer_object(mixer), &details,
                                          MIXER_SETCONTROLDETAILSF_VALUE)
                 : mixerGetControlDetailsA(mixer_object(mixer), &details,
                                           MIXER_GETCONTROLDETAILSF_VALUE);
}

template <typename Control>
ChannelValues keep_channel_values(HMIXER mixer, const Control& control, DWORD line_channels) {
    ChannelValues kept;
    if (control_group(control.dwControlType) == ControlGroup::skipped ||
        (control.fdwControl & (MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE)) ||
        line_channels < 2 || line_channels > 32)
        return kept;
    kept.control_id = control.dwControlID;
    kept.channels = line_channels;
    MMRESULT rc = transfer_channels(mixer, &kept, false);
    // A stalled service may let one read time out; a second one tells.
    if (rc != MMSYSERR_NOERROR) rc = transfer_channels(mixer, &kept, false);
    if (rc != MMSYSERR_NOERROR) {
        kept.channels = 0;
        kept.unread = rc;
        return kept;
    }
    for (DWORD c = 1; c < kept.channels; ++c)
        if (kept.values[c] != kept.values[0]) kept.balance = true;
    return kept;
}

// Answers the write's result, or MMSYSERR_NOERROR when nothing was to be written.
MMRESULT put_back_channel_values(HMIXER mixer, ChannelValues kept) {
    if (kept.channels == 0) return MMSYSERR_NOERROR;
    ChannelValues now = kept;
    if (transfer_channels(mixer, &now, false) == MMSYSERR_NOERROR &&
        std::equal(now.values, now.values + now.channels, kept.values))
        return MMSYSERR_NOERROR;
    return transfer_channels(mixer, &kept, true);
}

// A service may answer a read with success and leave the value as it was. The value is
// preset with a marker; when the marker comes back, a second read with another marker tells
// a control that holds the first marker from a value that was never filled. Only the first
// read's result is returned: the second one answers the question of the marker alone.
constexpr DWORD kFirstMarker = 0xA5A5A5A5u;
constexpr DWORD kSecondMarker = 0x5A5A5A5Au;

MMRESULT read_filled_value(HMIXER mixer, DWORD control_id, DWORD* value, bool* filled) {
    *value = kFirstMarker;
    *filled = false;
    MMRESULT rc = transfer_value(mixer, control_id, value, false);
    if (rc != MMSYSERR_NOERROR) return rc;
    if (*value != kFirstMarker) {
        *filled = true;
        return rc;
    }
    DWORD again = kSecondMarker;
    *filled = transfer_value(mixer, control_id, &again, false) == MMSYSERR_NOERROR &&
              again == kFirstMarker;
    return rc;
}

// ---- What the test must put back -------------------------------------------------------------
//
// A control is kept here from before its change is written until a read shows its old value
// back. A write that failed or timed out may still have been applied, so the old value goes
// back after every change, whatever the change answered. A restore that no read could confirm
// stays kept: it is tried once more before the mixer is closed, and an interruption (any
// ending signal that can be caught) puts back whatever is kept before the program ends.

struct KeptControl {
    HMIXER mixer = nullptr;
    DWORD control_id = 0;
    char name[MIXER_LONG_NAME_CHARS] = {};
    // Its line's names and its own, as the record of changes on disk keeps them
    // (support/pending_changes.h), for a mixer that other runs reach.
    std::string record_line;
    std::string record_name;
    DWORD value = 0;         // the one-channel value read before the change
    ChannelValues channels;  // each channel's value, for a control with channels of its own
    // A write of the test on the control failed or timed out: it may be carried out late,
    // after a restore that was answered, so a read that differs is not the last word, and
    bool write_failed = false;
    // One of them failed with MMSYSERR_ERROR, what a driver answers when the service did not
    // answer in time (a definite refusal has a code of its own): then neither is the first
    // read that shows the old value (see restore_settled).
    bool write_unanswered = false;
    // Since when the reads have shown the old value, after a failed write; unset otherwise.
    std::chrono::steady_clock::time_point same_since{};
};

// The controls of the open mixer whose restore is not confirmed yet; the walk works on one
// mixer at a time, so they all belong to the handle the walk holds open.
std::vector<KeptControl> kept_controls;

void forget_kept_control(DWORD control_id) {
    kept_controls.erase(
        std::remove_if(kept_controls.begin(), kept_controls.end(),
                       [&](const KeptControl& k) { return k.control_id == control_id; }),
        kept_controls.end());
}

enum class Confirmation { same, differs, unknown };

struct Reading {
    Confirmation result = Confirmation::unknown;
    MMRESULT rc = MMSYSERR_NOERROR;
    DWORD channel = 0;  // the first channel that differs, when channels were kept
    DWORD now = 0;
};

// Reads the control once more and compares it with what it held before the test: the
// one-channel value, or each channel of a control with channels of its own.
Reading confirm_put_back(const KeptControl& kept) {
    Reading reading;
    bool filled = false;
    reading.rc = read_filled_value(kept.mixer, kept.control_id, &reading.now, &filled);
    if (reading.rc != MMSYSERR_NOERROR || !filled) return reading;
    if (kept.channels.channels == 0) {
        reading.result = reading.now == kept.value ? Confirmation::same : Confirmation::differs;
        return reading;
    }
    ChannelValues now = kept.channels;
    std::fill(now.values, now.values + now.channels, kFirstMarker);
    reading.rc = transfer_channels(kept.mixer, &now, false);
    if (reading.rc != MMSYSERR_NOERROR) return reading;
    reading.result = Confirmation::same;
    for (DWORD c = 0; c < now.channels; ++c) {
        if (now.values[c] == kept.channels.values[c]) continue;
        reading.result = Confirmation::differs;
        reading.channel = c;
        reading.now = now.values[c];
        break;
    }
    return reading;
}

// The restores of this run reported as not confirmed, for the line of an interruption.
int restores_not_confirmed = 0;

const char* put_back_outcome() {
    return restores_not_confirmed == 0
               ? "every mixer control it changed is put back"
               : "some mixer controls could not be put back (see the failed checks)";
}

// The restore's writes: the one-channel value, which sets every channel alike, then each
// channel of a balance. Answers the one-channel write's result.
MMRESULT write_back(KeptControl& kept) {
    DWORD value = kept.value;
    MMRESULT rc = transfer_value(kept.mixer, kept.control_id, &value, true);
    MMRESULT channels_rc = put_back_channel_values(kept.mixer, kept.channels);
    if (rc != MMSYSERR_NOERROR || channels_rc != MMSYSERR_NOERROR) kept.write_failed = true;
    if (rc == MMSYSERR_ERROR || channels_rc == MMSYSERR_ERROR) kept.write_unanswered = true;
    return rc;
}

// A restore is done with when a read confirms it, or when it still differs and every write
// on the control was answered: the service does not take the old value back. After a write
// that failed (a stall) the control may be half put back (a balance flattened by the
// one-channel write) or changed again by the late write; that restore is tried again. And a
// read that shows the old value may be an answer from before a write that was not answered
// in time lands (PipeWire acknowledges a change before its reads show it, and a stalled
// server carries out late what it was sent): the restore is confirmed only by the reads
// of a while later (mixer_reconfirm_after_failed_write_ms) still showing it, each after a
// write of the old value again. The first of them counts only once it is answered, which a
// server does after every request sent before it (the driver's connection keeps them in
// order), the late write included: the reads after it tell whether the server's view has
// caught up with what it carried out. A mixer whose driver is gone (the sound server closed the
// connection) never answers again: trying again only makes the run wait.
bool restore_settled(const Reading& reading, KeptControl& kept) {
    if (reading.rc == MMSYSERR_NODRIVER) return true;
    if (reading.result != Confirmation::same) {
        kept.same_since = {};
        return reading.result == Confirmation::differs && !kept.write_failed;
    }
    if (!kept.write_unanswered) return true;
    const auto now = std::chrono::steady_clock::now();
    if (kept.same_since == std::chrono::steady_clock::time_point{}) kept.same_since = now;
    return now - kept.same_since >=
           std::chrono::milliseconds(mixer_reconfirm_after_failed_write_ms);
}

// Checked only where a restore did not work, so that a run whose restores all worked prints
// and counts what it always did.
void report_not_put_back(const KeptControl& kept, const Reading& reading, bool last_word) {
    if (reading.result == Confirmation::same && last_word) return;
    ++restores_not_confirmed;
    if (reading.rc == MMSYSERR_NODRIVER) {
        CHECK(false,
              "control %ld (%s) could not be put back: the mixer's driver is gone "
              "(MMSYSERR_NODRIVER); it may no longer hold %ld\n",
              (long)(LONG)kept.control_id, kept.name, (long)(LONG)kept.value);
    } else if (reading.result == Confirmation::same) {
        CHECK(false,
              "control %ld (%s) reads %ld again, but a write on it failed and no read a while "
              "later confirmed it; it may no longer hold it\n",
              (long)(LONG)kept.control_id, kept.name, (long)(LONG)kept.value);
    } else if (reading.result == Confirmation::unknown) {
        CHECK(false,
              "control %ld (%s) could not be read after it was put back (%s); it may no longer "
              "hold %ld\n",
              (long)(LONG)kept.control_id, kept.name,
              reading.rc != MMSYSERR_NOERROR ? support::result_code_name(reading.rc)
                                             : "value not filled",
              (long)(LONG)kept.value);
    } else if (!kept.channels.balance && reading.channel == 0) {
        CHECK(false, "control %ld (%s) was not put back: %ld before the test, %ld after\n",
              (long)(LONG)kept.control_id, kept.name, (long)(LONG)kept.value,
              (long)(LONG)reading.now);
    } else {
        CHECK(false,
              "control %ld (%s) was not put back: channel %ld %ld before the test, %ld after\n",
              (long)(LONG)kept.control_id, kept.name, (long)(LONG)reading.channel,
              (long)(LONG)kept.channels.values[reading.channel], (long)(LONG)reading.now);
    }
}

bool save_record_of_changes();
std::vector<KeptControl>& unconfirmed_restores();

// A restore that is done with is reported where it did not work; one that no driver could
// take stays in the record of changes, for the next run that reaches the device.
void settle_restore(const KeptControl& kept, const Reading& reading) {
    report_not_put_back(kept, reading, true);
    if (reading.rc == MMSYSERR_NODRIVER) unconfirmed_restores().push_back(kept);
}

// Writes back every kept control and confirms it, again and again for a while: a stalled
// service may still carry out what it was sent before it stopped answering, and answer
// again. Whatever is still not confirmed then is reported, as nothing more will be tried.
void put_back_kept_controls() {
    std::vector<std::pair<KeptControl, Reading>> open;
    for (const KeptControl& k : kept_controls) open.push_back({k, Reading{}});
    kept_controls.clear();
    // Wall time: the platform clock may be simulated, and the service is not.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(mixer_put_back_patience_ms);
    while (!open.empty()) {
        std::vector<std::pair<KeptControl, Reading>> still_open;
        for (auto& [k, reading] : open) {
            write_back(k);
            reading = confirm_put_back(k);
            if (!restore_settled(reading, k)) {
                still_open.push_back({k, reading});
                continue;
            }
            settle_restore(k, reading);
        }
        open.swap(still_open);
        if (open.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A read that showed the old value is not the last word here: it was not confirmed.
    for (const auto& [k, reading] : open) {
        report_not_put_back(k, reading, false);
        unconfirmed_restores().push_back(k);
    }
    // What no read confirmed, or no driver could take, stays in the record for the next run.
    save_record_of_changes();
}

// Between the steps of a control: an interruption puts back what is kept and ends the run.
void stop_if_interrupted() {
    int signal = harness::stop_signal();
    if (signal == 0) return;
    put_back_kept_controls();
    harness::end_interrupted(signal, put_back_outcome());
}

// ---- One run at a time per mixer --------------------------------------------------------------
//
// Two runs on one mixer would each take the other's change for the old value and put that
// back. So a run holds each mixer while it walks it (each walk reads the old values afresh,
// so another run may walk it between the two forms' walks): one lock at a time, however many
// mixers there are. A run that cannot have a mixer within the wait says so once and leaves
// that mixer's controls alone for the rest of the run.
//
// A mixer with an interface name is a device that other processes reach (a sound server, a
// card): its lock is keyed on that name, in the user's place whatever the environment, so
// that every run that reaches it takes the same lock. Beside the lock is the record of the
// changes not put back yet, which the holder alone reads and writes.

struct HeldMixer {
    UINT device_id = 0;
    support::ExclusiveRun run;
    std::string resource;        // "mixer 0 \"NAME\"", for the messages
    std::string interface_name;  // "" for a mixer of this process alone: no record is kept
    std::string record_path;
    bool record_failed = false;  // the record could not be written: no more changes
    // Restores of this walk that no read confirmed: they stay in the record.
    std::vector<KeptControl> unconfirmed;
};

// The mixer being walked, when its lock is held.
HeldMixer held_mixer;
// The mixers this run could not have: they are not waited for again.
std::vector<UINT> refused_mixers;

std::vector<KeptControl>& unconfirmed_restores() {
    return held_mixer.unconfirmed;
}

// Whether this run may change the controls of the device; when it may, it holds the device
// until release_mixers().
bool hold_mixer(UINT device_id, const char* device_name) {
    if (std::find(refused_mixers.begin(), refused_mixers.end(), device_id) != refused_mixers.end())
        return false;

    char resource[64 + MAXPNAMELEN];
    snprintf(resource, sizeof(resource), "mixer %u \"%s\"", device_id, device_name);
    const std::string interface_name = support::mixer_interface_name(device_id);
    auto started = std::chrono::steady_clock::now();
    bool told = false;
    HeldMixer held;
    held.device_id = device_id;
    held.resource = resource;
    held.interface_name = interface_name;
    held.run = support::exclusive_acquire(
        interface_name.empty() ? std::string(resource) : "mixer " + interface_name,
        mixer_lock_wait_ms,
        [&](long holder) {
            if (harness::stop_signal() != 0) return false;
            if (!told && std::chrono::steady_clock::now() - started >= std::chrono::seconds(1)) {
                harness::report_before_output();
                fprintf(stderr,
                        "mmtest: %s is in use by another mmtest run (pid %ld); waiting up to %u "
                        "s\n",
                        resource, holder, mixer_lock_wait_ms / 1000);
                harness::report_after_output();
                told = true;
            }
            return true;
        },
        interface_name.empty() ? support::Place::runtime : support::Place::user);
    if (held.run.outcome == support::ExclusiveRun::Outcome::held) {
        if (!interface_name.empty())
            held.record_path = held.run.directory + "/" + held.run.stem + ".changes";
        held_mixer = std::move(held);
        return true;
    }
    refused_mixers.push_back(device_id);
    switch (held.run.outcome) {
        case support::ExclusiveRun::Outcome::held:
            break;
        case support::ExclusiveRun::Outcome::busy:
            CHECK(false,
                  "%s: another mmtest run (pid %ld) held it for %u ms; its controls are left "
                  "alone\n",
                  resource, held.run.holder, mixer_lock_wait_ms);
            break;
        case support::ExclusiveRun::Outcome::failed:
            CHECK(false,
                  "%s: no lock keeps other mmtest runs off it (%s); its controls are left "
                  "alone\n",
                  resource, held.run.reason.c_str());
            break;
        case support::ExclusiveRun::Outcome::stopped:
            stop_if_interrupted();
            break;
    }
    return false;
}

void release_mixers() {
    support::exclusive_release(&held_mixer.run);
    held_mixer = HeldMixer{};
}

// ---- The record of changes on disk -------------------------------------------------------------
//
// Written before each change and after each confirmed restore, for a mixer with an interface
// name; a run killed outright leaves it, and the next run that holds the mixer puts its
// values back before it changes anything.

// The names that tell a control of a later run from another of the same id: its line's short
// and long name and its own name.
bool record_names(HMIXER mixer, DWORD control_id, std::string* line, std::string* name) {
    MIXERCONTROLA control{};
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof(controls);
    controls.dwControlID = control_id;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(control);
    controls.pamxctrl = &control;
    if (mixerGetLineControlsA(mixer_object(mixer), &controls, MIXER_GETLINECONTROLSF_ONEBYID) !=
        MMSYSERR_NOERROR)
        return false;
    MIXERLINEA info{};
    info.cbStruct = sizeof(info);
    info.dwLineID = controls.dwLineID;
    if (mixerGetLineInfoA(mixer_object(mixer), &info, MIXER_GETLINEINFOF_LINEID) !=
        MMSYSERR_NOERROR)
        return false;
    char short_name[MIXER_SHORT_NAME_CHARS], long_name[MIXER_LONG_NAME_CHARS],
        control_name[MIXER_LONG_NAME_CHARS];
    *line =
        std::string(support::terminated_field(info.szShortName, sizeof(info.szShortName),
                                              short_name, sizeof(short_name))) +
        "/" +
        support::terminated_field(info.szName, sizeof(info.szName), long_name, sizeof(long_name));
    *name = support::terminated_field(control.szName, sizeof(control.szName), control_name,
                                      sizeof(control_name));
    return true;
}

bool save_record_of_changes() {
    if (held_mixer.record_path.empty()) return true;
    support::PendingChanges changes;
    changes.pid = static_cast<long>(getpid());
    changes.mixer = held_mixer.interface_name;
    auto add = [&](const KeptControl& k) {
        support::PendingControl& c = changes.controls.emplace_back();
        c.control_id = k.control_id;
        c.value = k.value;
        c.channels.assign(k.channels.values, k.channels.values + k.channels.channels);
        c.line = k.record_line;
        c.name = k.record_name;
    };
    for (const KeptControl& k : held_mixer.unconfirmed) add(k);
    for (const KeptControl& k : kept_controls) add(k);
    std::string reason;
    if (support::write_pending_changes(held_mixer.record_path, changes, &reason)) return true;
    if (!held_mixer.record_failed)
        CHECK(false,
              "%s: the record of its changes cannot be written (%s); its controls are left "
              "alone\n",
              held_mixer.resource.c_str(), reason.c_str());
    // Left alone for the rest of the run, as a mixer that another run holds.
    if (!held_mixer.record_failed) refused_mixers.push_back(held_mixer.device_id);
    held_mixer.record_failed = true;
    return false;
}

// A record that cannot be trusted is neither rewritten nor removed, and the mixer is left
// alone for the rest of the run, as one that another run holds.
void leave_record_alone() {
    held_mixer.record_path.clear();
    refused_mixers.push_back(held_mixer.device_id);
}

// Before the walk of a held mixer: puts back what a run that is gone left in the record, and
// says so in one line. Answers whether the walk may change the mixer's controls: not when the
// record cannot be read, which is then left as it is for its owner to look at.
bool put_back_left_changes(HMIXER mixer) {
    if (held_mixer.record_path.empty()) return true;
    support::PendingChanges left;
    std::string reason;
    switch (support::read_pending_changes(held_mixer.record_path, &left, &reason)) {
        case support::PendingRead::none:
            return true;
        case support::PendingRead::unreadable:
            CHECK(false,
                  "%s: the record of changes an earlier run left cannot be read (%s); it is "
                  "left alone, and so are the mixer's controls\n",
                  held_mixer.resource.c_str(), reason.c_str());
            leave_record_alone();
            return false;
        case support::PendingRead::read:
            break;
    }
    if (left.mixer != held_mixer.interface_name) {
        CHECK(false,
              "%s: the record of changes at %s is of another mixer (%s); it is left alone, and "
              "so are the mixer's controls\n",
              held_mixer.resource.c_str(), held_mixer.record_path.c_str(),
              support::escaped_record_text(left.mixer).c_str());
        leave_record_alone();
        return false;
    }
    // A control is put back only where the same control is found under its id.
    size_t gone = 0;
    for (const support::PendingControl& c : left.controls) {
        std::string line, name;
        if (!record_names(mixer, c.control_id, &line, &name) || line != c.line || name != c.name) {
            ++gone;
            continue;
        }
        KeptControl& k = kept_controls.emplace_back();
        k.mixer = mixer;
        k.control_id = c.control_id;
        snprintf(k.name, sizeof(k.name), "%s", c.name.c_str());
        k.record_line = c.line;
        k.record_name = c.name;
        k.value = c.value;
        if (!c.channels.empty()) {
            k.channels.control_id = c.control_id;
            k.channels.channels = static_cast<DWORD>(c.channels.size());
            std::copy(c.channels.begin(), c.channels.end(), k.channels.values);
            for (DWORD value : c.channels)
                if (value != c.channels[0]) k.channels.balance = true;
        }
    }
    const int failed_before = restores_not_confirmed;
    put_back_kept_controls();
    const int failed = restores_not_confirmed - failed_before;

    const size_t count = left.controls.size();
    std::string outcome;
    if (failed != 0)
        outcome = std::to_string(failed) + " of them could not be put back (see the failed checks)";
    else if (gone == count)
        outcome = count == 1 ? "it is not on the mixer now" : "none of them is on the mixer now";
    else if (gone != 0)
        outcome = "those still on the mixer are put back now (" + std::to_string(gone) +
                  " no longer on it)";
    else
        outcome = count == 1 ? "it is put back now" : "they are put back now";
    harness::report_before_output();
    fprintf(stderr, "mmtest: %s: run %ld ended before it put back %zu control%s; %s\n",
            held_mixer.resource.c_str(), left.pid, count, count == 1 ? "" : "s", outcome.c_str());
    harness::report_after_output();
    return true;
}

// Reads, changes, reads back and restores one control, then confirms the restore.
void test_control_value(HMIXER mixer, DWORD control_id, const char* name, DWORD control_type,
                        DWORD maximum, DWORD steps, const ChannelValues& channels) {
    ControlGroup group = control_group(control_type);
    if (group == ControlGroup::skipped || held_mixer.record_failed) return;
    stop_if_interrupted();

    DWORD old_value = 0;
    bool filled = false;
    MMRESULT rc = read_filled_value(mixer, control_id, &old_value, &filled);
    CHECK(rc == MMSYSERR_NOERROR,
          "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE): MMSYSERR_NOERROR expected, "
          "got %s\n",
          support::result_code_name(rc));
    if (rc != MMSYSERR_NOERROR) return;
    // Checked only when it fails, as the restore checks are.
    if (!filled) {
        CHECK(false,
              "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE): control %ld (%s) answered "
              "MMSYSERR_NOERROR without filling the value; it is left unchanged\n",
              (long)(LONG)control_id, name);
        return;
    }
    // Checked only when it fails, as the restore checks are.
    if (channels.unread != MMSYSERR_NOERROR) {
        CHECK(false,
              "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE): the channels of control "
              "%ld (%s) could not be read (%s); it is left unchanged\n",
              (long)(LONG)control_id, name, support::result_code_name(channels.unread));
        return;
    }
    if (harness::interactive_mode) NOTE("            Value=%ld\n", (long)(LONG)old_value);

    // Kept from here on, so that an interruption puts it back; the walk updates the same
    // record.
    KeptControl& kept = kept_controls.emplace_back();
    kept.mixer = mixer;
    kept.control_id = control_id;
    snprintf(kept.name, sizeof(kept.name), "%s", name);
    kept.value = old_value;
    kept.channels = channels;
    // On disk before the change, for a mixer that other runs reach; a change that could not
    // be recorded is not made.
    if (!held_mixer.record_path.empty()) {
        record_names(mixer, control_id, &kept.record_line, &kept.record_name);
        if (!save_record_of_changes()) {
            forget_kept_control(control_id);
            return;
        }
    }

    DWORD new_value = changed_control_value(group, old_value, maximum, steps);
    DWORD written = new_value;
    rc = transfer_value(mixer, control_id, &written, true);
    const bool changed = rc == MMSYSERR_NOERROR;
    if (!changed) kept.write_failed = true;
    if (rc == MMSYSERR_ERROR) kept.write_unanswered = true;
    CHECK(changed,
          "mixerSetControlDetails(MIXER_SETCONTROLDETAILSF_VALUE): MMSYSERR_NOERROR expected, "
          "got %s\n",
          support::result_code_name(rc));
    stop_if_interrupted();

    if (changed) {
        DWORD read_back = 0;
        rc = transfer_value(mixer, control_id, &read_back, false);
        support::report_control_read_back(rc, read_back);
        CHECK(rc == MMSYSERR_NOERROR,
              "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE): MMSYSERR_NOERROR "
              "expected, got %s\n",
              support::result_code_name(rc));
        if (rc == MMSYSERR_NOERROR) {
            CHECK(read_back_matches(group, new_value, read_back),
                  "Couldn't change value from %ld to %ld, returned %ld\n", (long)(LONG)old_value,
                  (long)(LONG)new_value, (long)(LONG)read_back);
        }
    }

    // After a refused change the restore is not a check of its own: the read below tells
    // whether the control holds its old value.
    rc = write_back(kept);
    if (changed) {
        CHECK(rc == MMSYSERR_NOERROR,
              "mixerSetControlDetails(MIXER_SETCONTROLDETAILSF_VALUE): MMSYSERR_NOERROR "
              "expected, got %s\n",
              support::result_code_name(rc));
    }

    // A restore that failed may have been kept from the service by a stall: a control that
    // still differs after it gets the retry too, and is reported only when that fails.
    Reading reading = confirm_put_back(kept);
    support::report_control_values(
        old_value, new_value, changed,
        reading.result == Confirmation::unknown ? -1 : reading.result == Confirmation::same,
        reading.now);
    if (restore_settled(reading, kept)) {
        settle_restore(kept, reading);
        forget_kept_control(control_id);
        save_record_of_changes();
    }
    stop_if_interrupted();
}

// The records, operations and name texts of the two forms of the walk.
struct AnsiForm {
    static constexpr bool wide = false;
    using Caps = MIXERCAPSA;
    using Line = MIXERLINEA;
    using LineControls = MIXERLINECONTROLSA;
    using Control = MIXERCONTROLA;

    static MMRESULT get_caps(UINT_PTR id, Caps* caps, UINT size) {
        return mixerGetDevCapsA(id, caps, size);
    }
    static MMRESULT get_line(HMIXER mixer, Line* line, DWORD flags) {
        return mixerGetLineInfoA(mixer_object(mixer), line, flags);
    }
    static MMRESULT get_controls(HMIXER mixer, LineControls* controls, DWORD flags) {
        return mixerGetLineControlsA(mixer_object(mixer), controls, flags);
    }
    static void test_control(HMIXER mixer, const Control* control, DWORD line_channels) {
        test_control_value_a(mixer, control, line_channels);
    }
    // ANSI names print as they are; a field the service left without a terminator is
    // printed from a terminated copy, so nothing past the field is read.
    template <size_t N>
    static const char* text(const CHAR (&field)[N], char (&buffer)[N]) {
        return support::terminated_field(field, N, buffer, N);
    }
};

struct WideForm {
    static constexpr bool wide = true;
    using Caps = MIXERCAPSW;
    using Line = MIXERLINEW;
    using LineControls = MIXERLINECONTROLSW;
    using Control = MIXERCONTROLW;

    static MMRESULT get_caps(UINT_PTR id, Caps* caps, UINT size) {
        return mixerGetDevCapsW(id, caps, size);
    }
    static MMRESULT get_line(HMIXER mixer, Line* line, DWORD flags) {
        return mixerGetLineInfoW(mixer_object(mixer), line, flags);
    }
    static MMRESULT get_controls(HMIXER mixer, LineControls* controls, DWORD flags) {
        return mixerGetLineControlsW(mixer_object(mixer), controls, flags);
    }
    static void test_control(HMIXER mixer, const Control* control, DWORD line_channels) {
        test_control_value_w(mixer, control, line_channels);
    }
    // A wide name is converted as a whole field, terminator included, into a buffer as
    // large in bytes as the field is in characters. When that does not fit, or leaves no
    // terminator in the buffer, the name is cut at a character boundary instead.
    template <size_t N>
    static const char* text(const WCHAR (&field)[N], char (&buffer)[N]) {
        int written = WideCharToMultiByte(CP_ACP, 0, field, static_cast<int>(N), buffer,
                                          static_cast<int>(N), nullptr, nullptr);
        if (written > 0 && memchr(buffer, '\0', static_cast<size_t>(written)) != nullptr)
            return buffer;
        support::wide_to_ansi_bounded(field, static_cast<int>(N), buffer, static_cast<int>(N));
        return buffer;
    }
};

// The message of a check in the form at hand: `op` is the ANSI/wide operation's stem.
#define FORM_TEXT(op, rest) (Form::wide ? op "W" rest : op "A" rest)

// Buffers for printable names: device names, short names, long names.
struct NameBuffers {
    char device[MAXPNAMELEN];
    char short_name[MIXER_SHORT_NAME_CHARS];
    char long_name[MIXER_LONG_NAME_CHARS];
};

// The six listing lines of a destination (index d) or source line (index s).
template <typename Form>
void note_line(const typename Form::Line& line, DWORD index, bool source, NameBuffers* names) {
    const char* short_name = Form::text(line.szShortName, names->short_name);
    const char* long_name = Form::text(line.szName, names->long_name);
    const char* target_name = Form::text(line.Target.szPname, names->device);
    NOTE(source ? "      %ld: \"%s\" (%s) Destination=%ld Source=%ld\n"
                : "    %ld: \"%s\" (%s) Destination=%ld Source=%ld\n",
         (long)(LONG)index, short_name, long_name, (long)(LONG)line.dwDestination,
         (long)(LONG)line.dwSource);
    NOTE(source ? "          LineID=%08lx Channels=%ld Connections=%ld Controls=%ld \n"
                : "        LineID=%08lx Channels=%ld Connections=%ld Controls=%ld \n",
         (unsigned long)(DWORD)line.dwLineID, (long)(LONG)line.cChannels,
         (long)(LONG)line.cConnections, (long)(LONG)line.cControls);
    NOTE(source ? "          State=0x%08lx(%s)\n" : "        State=0x%08lx(%s)\n",
         (unsigned long)(DWORD)line.fdwLine, support::line_flags_text(line.fdwLine));
    NOTE(source ? "          ComponentType=%s\n" : "        ComponentType=%s\n",
         support::component_type_name(line.dwComponentType));
    NOTE(source ? "          Type=%s\n" : "        Type=%s\n",
         support::target_type_name(line.Target.dwType));
    NOTE(source ? "          Device=%ld (%s) %d.%d (%d:%d)\n"
                : "        Device=%ld (%s) %d.%d (%d:%d)\n",
         (long)(LONG)line.Target.dwDeviceID, target_name, (int)(line.Target.vDriverVersion >> 8),
         (int)(line.Target.vDriverVersion & 0xFF), (int)line.Target.wMid, (int)line.Target.wPid);
}

template <typename Form>
void note_control(const typename Form::Control& control, DWORD index, NameBuffers* names) {
    const char* short_name = Form::text(control.szShortName, names->short_name);
    const char* long_name = Form::text(control.szName, names->long_name);
    NOTE("        %ld: \"%s\" (%s) ControlID=%ld\n", (long)(LONG)index, short_name, long_name,
         (long)(LONG)control.dwControlID);
    NOTE("            ControlType=%s\n", support::control_type_name(control.dwControlType));
    NOTE("            Control=0x%08lx(%s)\n", (unsigned long)(DWORD)control.fdwControl,
         support::control_flags_text(control.fdwControl));
    NOTE("            Items=%ld Min=%ld Max=%ld Step=%ld\n", (long)(LONG)control.cMultipleItems,
         (long)(LONG)control.Bounds.lMinimum, (long)(LONG)control.Bounds.lMaximum,
         (long)(LONG)control.Metrics.cSteps);
}

// The controls of one source line: the two probes, the query, then each control.
template <typename Form>
void test_line_controls(HMIXER mixer, const typename Form::Line& line, bool may_change,
                        NameBuffers* names) {
    using Control = typename Form::Control;
    HANDLE heap = GetProcessHeap();
    auto* controls = static_cast<Control*>(
        HeapAlloc(heap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(line.cControls) * sizeof(Control)));
    if (controls == nullptr) return;

    MMRESULT rc = Form::get_controls(mixer, nullptr, MIXER_GETLINECONTROLSF_ALL);
    CHECK(rc == MMSYSERR_INVALPARAM,
          FORM_TEXT("mixerGetLineControls",
                    "(MIXER_GETLINECONTROLSF_ALL): MMSYSERR_INVALPARAM expected, got %s\n"),
          support::result_code_name(rc));

    typename Form::LineControls line_controls{};
    line_controls.cbStruct = sizeof(typename Form::LineControls);
    rc = Form::get_controls(mixer, &line_controls, kInvalidFlags);
    CHECK(rc == MMSYSERR_INVALFLAG || rc == MMSYSERR_INVALPARAM,
          FORM_TEXT("mixerGetLineControls",
                    "(-1): MMSYSERR_INVALFLAG or MMSYSERR_INVALPARAM expected, got %s\n"),
          support::result_code_name(rc));

    line_controls.cbStruct = sizeof(typename Form::LineControls);
    line_controls.dwLineID = line.dwLineID;
    line_controls.cControls = line.cControls;
    line_controls.cbmxctrl = sizeof(Control);
    line_controls.pamxctrl = controls;
    rc = Form::get_controls(mixer, &line_controls, MIXER_GETLINECONTROLSF_ALL);
    CHECK(rc == MMSYSERR_NOERROR,
          FORM_TEXT("mixerGetLineControls",
                    "(MIXER_GETLINECONTROLSF_ALL): MMSYSERR_NOERROR expected, got %s\n"),
          support::result_code_name(rc));
    if (rc == MMSYSERR_NOERROR) {
        for (DWORD c = 0; c < line.cControls; ++c) {
            support::report_mixer_line(2, controls[c].szName,
                                       support::control_type_name(controls[c].dwControlType));
            if (harness::interactive_mode) note_control<Form>(controls[c], c, names);
            if (may_change) Form::test_control(mixer, &controls[c], line.cChannels);
        }
    }
    HeapFree(heap, 0, controls);
}

template <typename Form>
void test_mixer_device(UINT device_id) {
    using Line = typename Form::Line;
    typename Form::Caps caps{};
    NameBuffers names{};

    support::report_mixer_device(device_id, Form::wide);
    MMRESULT rc = Form::get_caps(device_id, nullptr, sizeof(caps));
    CHECK(rc == MMSYSERR_INVALPARAM,
          FORM_TEXT("mixerGetDevCaps", ": MMSYSERR_INVALPARAM expected, got %s\n"),
          support::result_code_name(rc));
    rc = Form::get_caps(device_id, &caps, 4);
    CHECK(rc == MMSYSERR_NOERROR,
          FORM_TEXT("mixerGetDevCaps", ": MMSYSERR_NOERROR expected, got %s\n"),
          support::result_code_name(rc));
    rc = Form::get_caps(device_id, &caps, sizeof(caps));
    CHECK(rc == MMSYSERR_NOERROR,
          FORM_TEXT("mixerGetDevCaps", ": MMSYSERR_NOERROR expected, got %s\n"),
          support::result_code_name(rc));

    const char* device_name = Form::text(caps.szPname, names.device);
    support::report_mixer_caps(device_name, caps.wMid, caps.wPid, caps.vDriverVersion,
                               caps.cDestinations, caps.fdwSupport);
    if (harness::interactive_mode)
        NOTE("  %d: \"%s\" %d.%d (%d:%d) destinations=%ld\n", (int)device_id, device_name,
             (int)(caps.vDriverVersion >> 8), (int)(caps.vDriverVersion & 0xFF), (int)caps.wMid,
             (int)caps.wPid, (long)(LONG)caps.cDestinations);
    else
        NOTE("  %d: \"%s\" %d.%d (%d:%d)\n", (int)device_id, device_name,
             (int)(caps.vDriverVersion >> 8), (int)(caps.vDriverVersion & 0xFF), (int)caps.wMid,
             (int)caps.wPid);

    const bool held = hold_mixer(device_id, device_name);

    HMIXER mixer = nullptr;
    rc = mixerOpen(&mixer, device_id, 0, 0, 0);
    CHECK(rc == MMSYSERR_NOERROR, "mixerOpen: MMSYSERR_NOERROR expected, got %s\n",
          support::result_code_name(rc));
    if (rc != MMSYSERR_NOERROR) {
        release_mixers();
        return;
    }
    const bool may_change = held && put_back_left_changes(mixer);

    // One line record for every line query of the walk: a failed destination query leaves
    // the connection count of the last query that filled it (0 before any).
    Line line{};
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
        harness::report_checks_for_next();
        line.cbStruct = 0;
        line.dwDestination = d;
        rc = Form::get_line(mixer, &line, MIXER_GETLINEINFOF_DESTINATION);
        CHECK(rc == MMSYSERR_INVALPARAM,
              FORM_TEXT("mixerGetLineInfo",
                        "(MIXER_GETLINEINFOF_DESTINATION): MMSYSERR_INVALPARAM expected, got %s\n"),
              support::result_code_name(rc));

        line.cbStruct = sizeof(Line);
        line.dwDestination = caps.cDestinations;
        rc = Form::get_line(mixer, &line, MIXER_GETLINEINFOF_DESTINATION);
        CHECK(rc == MMSYSERR_INVALPARAM || rc == MIXERR_INVALLINE,
              FORM_TEXT("mixerGetLineInfo",
                        "(MIXER_GETLINEINFOF_DESTINATION): MMSYSERR_INVALPARAM or "
                        "MIXERR_INVALLINE expected, got %s\n"),
              support::result_code_name(rc));

        line.cbStruct = sizeof(Line);
        line.dwDestination = d;
        rc = Form::get_line(mixer, nullptr, MIXER_GETLINEINFOF_DESTINATION);
        CHECK(rc == MMSYSERR_INVALPARAM,
              FORM_TEXT("mixerGetLineInfo",
                        "(MIXER_GETLINEINFOF_DESTINATION): MMSYSERR_INVALPARAM expected, got %s\n"),
              support::result_code_name(rc));

        line.cbStruct = sizeof(Line);
        line.dwDestination = d;
        rc = Form::get_line(mixer, &line, kInvalidFlags);
        CHECK(rc == MMSYSERR_INVALFLAG,
              FORM_TEXT("mixerGetLineInfo", "(-1): MMSYSERR_INVALFLAG expected, got %s\n"),
              support::result_code_name(rc));

        line.cbStruct = sizeof(Line);
        line.dwDestination = d;
        rc = Form::get_line(mixer, &line, MIXER_GETLINEINFOF_DESTINATION);
        CHECK(rc == MMSYSERR_NOERROR,
              FORM_TEXT("mixerGetLineInfo",
                        "(MIXER_GETLINEINFOF_DESTINATION): MMSYSERR_NOERROR expected, got %s\n"),
              support::result_code_name(rc));
        if (rc == MMSYSERR_NOERROR) support::report_mixer_line(0, line.szName, "destination");
        if (rc == MMSYSERR_NOERROR && harness::interactive_mode)
            note_line<Form>(line, d, false, &names);

        DWORD sources = line.cConnections;
        for (DWORD s = 0; s < sources; ++s) {
            harness::report_checks_for_next();
            line.cbStruct = sizeof(Line);
            line.dwDestination = d;
            line.dwSource = s;
            rc = Form::get_line(mixer, &line, MIXER_GETLINEINFOF_SOURCE);
            CHECK(rc == MMSYSERR_NOERROR,
                  FORM_TEXT("mixerGetLineInfo",
                            "(MIXER_GETLINEINFOF_SOURCE): MMSYSERR_NOERROR expected, got %s\n"),
                  support::result_code_name(rc));
            if (rc != MMSYSERR_NOERROR) continue;
            support::report_mixer_line(1, line.szName, "source");
            if (harness::interactive_mode) note_line<Form>(line, s, true, &names);
            if (line.cControls == 0) continue;
            test_line_controls<Form>(mixer, line, may_change, &names);
        }
    }

    // Restores that no read confirmed get one more try while the mixer is still open.
    put_back_kept_controls();
    release_mixers();
    rc = mixerClose(mixer);
    CHECK(rc == MMSYSERR_NOERROR, "mixerClose: MMSYSERR_NOERROR expected, got %s\n",
          support::result_code_name(rc));
}

template <typename Form>
void run_mixer_tests() {
    NOTE(Form::wide ? "--- Testing WCHAR functions ---\n" : "--- Testing ASCII functions ---\n");
    UINT count = mixerGetNumDevs();
    NOTE("found %d Mixer devices\n", (int)count);
    int selected = 0;
    for (UINT id = 0; id < count; ++id) selected += support::device_selected(id) ? 1 : 0;
    harness::report_plan(selected * 2, 0);

    typename Form::Caps caps{};
    MMRESULT rc = Form::get_caps(count + 1, &caps, sizeof(caps));
    CHECK(rc == MMSYSERR_BADDEVICEID,
          FORM_TEXT("mixerGetDevCaps", ": MMSYSERR_BADDEVICEID expected, got %s\n"),
          support::result_code_name(rc));

    HMIXER mixer = nullptr;
    rc = mixerOpen(&mixer, count + 1, 0, 0, 0);
    CHECK(rc == MMSYSERR_BADDEVICEID, "mixerOpen: MMSYSERR_BADDEVICEID expected, got %s\n",
          support::result_code_name(rc));
    // A handle the open should not have given is not left open.
    if (rc == MMSYSERR_NOERROR) mixerClose(mixer);

    for (UINT id = 0; id < count; ++id) {
        if (!support::device_selected(id)) continue;
        if constexpr (Form::wide)
            test_mixer_device_w(id);
        else
            test_mixer_device_a(id);
    }
}

// The change and restore of one control in either form: the form decides only how its
// name is printed.
template <typename Form>
void test_control_value_in(HMIXER mixer, const typename Form::Control* control,
                           DWORD line_channels) {
    ChannelValues channels = keep_channel_values(mixer, *control, line_channels);
    char name[MIXER_LONG_NAME_CHARS];
    test_control_value(mixer, control->dwControlID, Form::text(control->szName, name),
                       control->dwControlType, control->Bounds.dwMaximum, control->Metrics.cSteps,
                       channels);
}

#undef FORM_TEXT

}  // namespace

ControlGroup control_group(DWORD control_type) {
    switch (control_type) {
        case MIXERCONTROL_CONTROLTYPE_BOOLEAN:
        case MIXERCONTROL_CONTROLTYPE_MUTE:
        case MIXERCONTROL_CONTROLTYPE_BUTTON:
            return ControlGroup::switch_value;
        case MIXERCONTROL_CONTROLTYPE_UNSIGNED:
        case MIXERCONTROL_CONTROLTYPE_VOLUME:
            return ControlGroup::level;
        default:
            return ControlGroup::skipped;
    }
}

DWORD changed_control_value(ControlGroup group, DWORD old_value, DWORD maximum, DWORD steps) {
    switch (group) {
        case ControlGroup::switch_value:
            return old_value == 0 ? 1 : 0;
        case ControlGroup::level: {
            DWORD sum = old_value + steps;
            return sum < maximum ? sum : old_value - steps;
        }
        case ControlGroup::skipped:
            break;
    }
    return old_value;
}

bool read_back_matches(ControlGroup group, DWORD written, DWORD read_back) {
    if (group != ControlGroup::level) return read_back == written;
    auto difference = static_cast<LONG>(read_back - written);
    return difference >= -1 && difference <= 1;
}

void test_control_value_a(HMIXER mixer, const MIXERCONTROLA* control, DWORD line_channels) {
    test_control_value_in<AnsiForm>(mixer, control, line_channels);
}

void test_control_value_w(HMIXER mixer, const MIXERCONTROLW* control, DWORD line_channels) {
    test_control_value_in<WideForm>(mixer, control, line_channels);
}

void test_mixer_device_a(UINT device_id) {
    test_mixer_device<AnsiForm>(device_id);
}

void test_mixer_device_w(UINT device_id) {
    test_mixer_device<WideForm>(device_id);
}

void run_mixer_tests_a() {
    run_mixer_tests<AnsiForm>();
}

void run_mixer_tests_w() {
    run_mixer_tests<WideForm>();
}

// The signals are caught from the start of the run to the end of the program, so that an
// interruption puts back what the run changed; one that comes after the last control ends
// the run as interrupted once its summary is printed.
void run_mixer_test() {
    restores_not_confirmed = 0;
    refused_mixers.clear();
    support::select_devices(support::DeviceKind::mixer, mixerGetNumDevs(), false);
    harness::catch_stop_signals();
    run_mixer_tests_a();
    run_mixer_tests_w();
    release_mixers();
    harness::set_interrupted_outcome(put_back_outcome());
}

}  // namespace suites
