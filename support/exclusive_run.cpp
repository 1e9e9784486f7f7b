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

std::string directory_path() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/mmtest";
    return "/tmp/mmtest-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

long read_holder(int fd) {
    char text[32] = {};
    ssize_t got = pread(fd, text, sizeof(text) - 1, 0);
    if (got <= 0) return 0;
    return strtol(text, nullptr, 10);
}

}  // namespace

ExclusiveRun exclusive_acquire(const std::string& resource, unsigned wait_ms,
                               const std::function<bool(long holder)>& keep_waiting) {
    ExclusiveRun run;
    std::string directory = directory_path();
    int dir = open_private_directory(directory, &run.reason);
    if (dir < 0) return run;
    char name[40];
    snprintf(name, sizeof(name), "run-%016" PRIx64 ".lock", name_hash(resource));
    run.fd = openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    close(dir);
    if (run.fd < 0) {
        run.reason = system_error("cannot open", directory + "/" + name);
        return run;
    }
    struct stat st;
    if (fstat(run.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        run.reason = directory + "/" + name + " is not a lock file of this user";
        exclusive_release(&run);
        return run;
    }

    // Wall time: the platform clock may be simulated, and the other run is not.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (flock(run.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            run.reason = system_error("cannot lock", directory + "/" + name);
            exclusive_release(&run);
            return run;
        }
        run.holder = read_holder(run.fd);
        if (!keep_waiting(run.holder)) {
            run.outcome = ExclusiveRun::Outcome::stopped;
            exclusive_release(&run);
            return run;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            run.outcome = ExclusiveRun::Outcome::busy;
            exclusive_release(&run);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Who holds it, for the message of a run that waits for this one.
    char pid[24];
    int length = snprintf(pid, sizeof(pid), "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(run.fd, 0) == 0) {
        ssize_t written = pwrite(run.fd, pid, static_cast<size_t>(length), 0);
        (void)written;  // the pid only serves a message
    }
    run.outcome = ExclusiveRun::Outcome::held;
    run.holder = static_cast<long>(getpid());
    return run;
}

void exclusive_release(ExclusiveRun* run) {
    if (run->fd >= 0) close(run->fd);  // closing drops the flock
    run->fd = -1;
}

}  // namespace support
