// One run at a time per shared resource, across processes: a lock file per resource in a
// private directory of the user, held with flock for as long as the run needs the resource.
// The kernel drops the lock when its holder ends, however it ends. The holder removes the
// file when it lets the resource go; a run that locked a file that was removed meanwhile
// tries again on the file now at the path, so that two runs never hold two files of one name.
//
// The directory (see Place) is made with mode 0700 and used only when it is a real directory
// (not a symbolic link) of this user that no one else may enter; lock files are opened
// without following symbolic links, with mode 0600.
#pragma once

#include <functional>
#include <string>

namespace support {

enum class Place {
    // $XDG_RUNTIME_DIR/mmtest when XDG_RUNTIME_DIR is an absolute path, else /tmp/mmtest-UID:
    // for what only runs of one environment share.
    runtime,
    // /run/user/UID/mmtest when the user's runtime directory exists there, else
    // /tmp/mmtest-UID, whatever the environment says: for a device that every run of the
    // user reaches (a sound server, a card).
    user,
};

struct ExclusiveRun {
    enum class Outcome {
        held,     // this run holds the resource until exclusive_release()
        busy,     // another run held it for the whole wait; `holder` is its pid, or 0
        stopped,  // keep_waiting() said to stop before the resource was free
        failed,   // no private directory or lock file; `reason` says why
    };
    Outcome outcome = Outcome::failed;
    int fd = -1;
    long holder = 0;
    std::string reason;
    // Once held: the directory and the file's name without ".lock" ("run-" and the hash),
    // which files kept beside the lock for the same resource share.
    std::string directory;
    std::string stem;
};

// Takes the resource named `resource` (any text; it is hashed into the file name), waiting
// up to `wait_ms` of wall time for another run to let it go. `keep_waiting` is asked between
// tries, every 10 ms, with the pid of the run that holds it (0 when unknown).
ExclusiveRun exclusive_acquire(const std::string& resource, unsigned wait_ms,
                               const std::function<bool(long holder)>& keep_waiting,
                               Place place = Place::runtime);

// Lets the resource go and removes its lock file (nothing when it was not held).
void exclusive_release(ExclusiveRun* run);

// Tests put Place::user somewhere of their own ("" gives the real place back).
void use_user_place_for_tests(const std::string& directory);

}  // namespace support
