// The record on disk of mixer changes that are not put back yet, so that a run killed
// outright (SIGKILL, a power loss) is repaired by the next run that holds the mixer.
//
// The mixer test writes the record before each change it makes and rewrites it once the
// change is put back; the record is removed when nothing is left in it. Each write goes to a
// temporary file beside it, is synced, renamed over the record and the directory synced, so
// that the record on disk is always one whole version or the one before. The record lives
// beside the mixer's lock (support/exclusive_run.h) and is read or written only by the run
// that holds that lock: a record found by the holder was left by a run that is gone.
//
// Text, one item a line, names escaped (\xNN for controls, tabs, backslashes):
//   mmtest mixer changes 1
//   pid 4242
//   mixer pulse unix:/run/user/1000/pulse/native
//   control ID VALUE CHANNELS [CHANNEL VALUES...]<TAB>LINE<TAB>NAME
#pragma once

#include <string>
#include <vector>

#include "platform/mmsystem.h"

namespace support {

struct PendingControl {
    DWORD control_id = 0;
    DWORD value = 0;              // the one-channel value before the change
    std::vector<DWORD> channels;  // each channel's value before it, when they were kept
    // The line's short name and the control's name, which tell whether a later run's
    // control of that id is the same control.
    std::string line;
    std::string name;
};

struct PendingChanges {
    long pid = 0;       // the run that wrote the record
    std::string mixer;  // the mixer's interface name
    std::vector<PendingControl> controls;
};

enum class PendingRead {
    none,        // no record
    read,        // `changes` holds it
    unreadable,  // `reason` says why; the record is not to be trusted or replaced
};

PendingRead read_pending_changes(const std::string& path, PendingChanges* changes,
                                 std::string* reason);

// Writes the record safely, or removes it when it holds no control. False with a reason
// when the record on disk could not be made to say so.
bool write_pending_changes(const std::string& path, const PendingChanges& changes,
                           std::string* reason);

// A name as the record holds it: printable, one line, no tab.
std::string escaped_record_text(const std::string& text);

}  // namespace support
