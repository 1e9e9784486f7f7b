// One run at a time per shared resource, across processes: a lock file per resource in a
// private directory of the user, held with flock for as long as the run needs the resource.
// The kernel drops the lock when its holder ends, however it ends.
//
// The directory is $XDG_RUNTIME_DIR/mmtest when XDG_RUNTIME_DIR is an absolute path, else
// /tmp/mmtest-UID. It is made with mode 0700 and used only when it is a real directory (not
// a symbolic link) of this user that no one else may enter; lock files are opened without
// following symbolic links, with mode 0600.
#pragma once

#include <functional>
#include <string>

namespace support {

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
};

// Takes the resource named `resource` (any text; it is hashed into the file name), waiting
// up to `wait_ms` of wall time for another run to let it go. `keep_waiting` is asked between
// tries, every 10 ms, with the pid of the run that holds it (0 when unknown).
ExclusiveRun exclusive_acquire(const std::string& resource, unsigned wait_ms,
                               const std::function<bool(long holder)>& keep_waiting);

// Lets the resource go (nothing when it was not held).
void exclusive_release(ExclusiveRun* run);

}  // namespace support
