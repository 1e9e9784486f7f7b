// Lock files in a private directory, held with flock.
#include "support/exclusive_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace support {

namespace {

// FNV-1a: the file name must not depend on what characters the resource's name holds.
uint64_t name_hash(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

// A directory of this user that no one else may enter, opened without following a link.
int open_private_directory(const std::string& path, std::string* reason) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = system_error("cannot create", path);
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *reason = errno == ELOOP || errno == ENOTDIR
                      ? path + " is not a directory (a symbolic link or a file)"
                      : system_error("cannot open", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        *reason = path + " is not a private directory of this user (owner only, mode 0700)";
        close(fd);
        return -1;
    }
    return fd;
}

std::string user_place_for_tests;

std::string directory_path(Place place) {
    const std::string uid = std::to_string(static_cast<unsigned long>(geteuid()));
    if (place == Place::user) {
        if (!user_place_for_tests.empty()) return user_place_for_tests;
        const std::string runtime = "/run/user/" + uid;
        struct stat st;
        if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            return runtime + "/mmtest";
        return "/tmp/mmtest-" + uid;
    }
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/mmtest";
    return "/tmp/mmtest-" + uid;
}

long read_holder(int fd) {
    char text[32] = {};
    ssize_t got = pread(fd, text, sizeof(text) - 1, 0);
    if (got <= 0) return 0;
    return strtol(text, nullptr, 10);
}

}  // namespace

ExclusiveRun exclusive_acquire(const std::string& resource, unsigned wait_ms,
                               const std::function<bool(long holder)>& keep_waiting, Place place) {
    ExclusiveRun run;
    std::string directory = directory_path(place);
    int dir = open_private_directory(directory, &run.reason);
    if (dir < 0) return run;
    char stem[40];
    snprintf(stem, sizeof(stem), "run-%016" PRIx64, name_hash(resource));
    const std::string name = std::string(stem) + ".lock";
    const std::string path = directory + "/" + name;

    // Wall time: the platform clock may be simulated, and the other run is not.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        run.fd =
            openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (run.fd < 0) {
            run.reason = system_error("cannot open", path);
            close(dir);
            return run;
        }
        struct stat st;
        if (fstat(run.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            run.reason = path + " is not a lock file of this user";
            close(run.fd);
            run.fd = -1;
            close(dir);
            return run;
        }
        while (flock(run.fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK && error != EINTR) {
                errno = error;
                run.reason = system_error("cannot lock", path);
            } else {
                run.holder = read_holder(run.fd);
                if (!keep_waiting(run.holder))
                    run.outcome = ExclusiveRun::Outcome::stopped;
                else if (std::chrono::steady_clock::now() >= deadline)
                    run.outcome = ExclusiveRun::Outcome::busy;
                else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
            }
            close(run.fd);
            run.fd = -1;
            close(dir);
            return run;
        }
        // The holder before may have removed the file as it let go: the lock is worth
        // something only on the file that is at the path now.
        struct stat at;
        if (fstatat(dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == st.st_dev &&
            at.st_ino == st.st_ino)
            break;
        close(run.fd);
        run.fd = -1;
    }
    close(dir);
    // Who holds it, for the message of a run that waits for this one.
    char pid[24];
    int length = snprintf(pid, sizeof(pid), "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(run.fd, 0) == 0) {
        ssize_t written = pwrite(run.fd, pid, static_cast<size_t>(length), 0);
        (void)written;  // the pid only serves a message
    }
    run.outcome = ExclusiveRun::Outcome::held;
    run.holder = static_cast<long>(getpid());
    run.directory = directory;
    run.stem = stem;
    return run;
}

void exclusive_release(ExclusiveRun* run) {
    if (run->fd >= 0) {
        // Removed while still locked: a run that waits on this file then sees it is gone
        // and takes the one at the path.
        if (run->outcome == ExclusiveRun::Outcome::held && !run->directory.empty())
            unlink((run->directory + "/" + run->stem + ".lock").c_str());
        close(run->fd);  // closing drops the flock
    }
    run->fd = -1;
}

void use_user_place_for_tests(const std::string& directory) {
    user_place_for_tests = directory;
}

}  // namespace support
