// Connecting to the sound server without a live one: what a server that never answers
// is reported as.
#include "platform/drivers/pulse/pulse_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// A Unix socket that takes connections (into its backlog) and never says a word, as a
// frozen server does.
class SilentSocket {
  public:
    SilentSocket() : path_(std::string(MMTEST_BINARY_DIR) + "/silent-" + std::to_string(getpid())) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        unlink(path_.c_str());
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(fd_, 8) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

TEST(PulseServer, AServerThatNeverAnswersIsReportedAsSuch) {
    std::string error;
    ASSERT_TRUE(mmdrv::pulse::load_libpulse(&error)) << error;
    SilentSocket silent;
    ASSERT_TRUE(silent.ok()) << silent.path();
    const std::string address = "unix:" + silent.path();
    setenv("PULSE_SERVER", address.c_str(), 1);
    mmdrv::pulse::Server server;
    EXPECT_FALSE(server.connect("mmtest", 300, &error));
    EXPECT_EQ(error, "no sound server answers at " + address + ": no answer within 300 ms");
}

TEST(PulseServer, ARefusedConnectionGivesTheServersReason) {
    std::string error;
    ASSERT_TRUE(mmdrv::pulse::load_libpulse(&error)) << error;
    const std::string address = std::string("unix:") + MMTEST_BINARY_DIR + "/nobody-listens";
    setenv("PULSE_SERVER", address.c_str(), 1);
    mmdrv::pulse::Server server;
    EXPECT_FALSE(server.connect("mmtest", 300, &error));
    EXPECT_EQ(error, "cannot connect to the sound server at " + address + ": Connection refused");
    // Without PULSE_SERVER, the user's runtime socket, and how to name another.
    unsetenv("PULSE_SERVER");
    setenv("XDG_RUNTIME_DIR", MMTEST_BINARY_DIR, 1);
    mmdrv::pulse::Server by_default;
    EXPECT_FALSE(by_default.connect("mmtest", 300, &error));
    EXPECT_EQ(error, std::string("cannot connect to the sound server at unix:") +
                         MMTEST_BINARY_DIR +
                         "/pulse/native: Connection refused (PULSE_SERVER=unix:PATH or tcp:HOST "
                         "names another)");
}

// The server's identity is the same for every spelling of its address: a local socket by its
// real path, a link or a relative spelling resolved; any other address as it is.
TEST(PulseServer, IdentityOfAServerDoesNotDependOnItsSpelling) {
    const std::string dir =
        std::string(MMTEST_BINARY_DIR) + "/identity-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir + "/real && touch " + dir +
                      "/real/native && ln -s real " + dir + "/link")
                         .c_str()),
              0);
    char real[PATH_MAX];
    ASSERT_NE(realpath((dir + "/real/native").c_str(), real), nullptr);
    const std::string local = std::string("pulse unix:") + real;
    struct Case {
        std::string address;
        std::string identity;
    };
    const Case cases[] = {
        {"unix:" + dir + "/real/native", local},
        {dir + "/link/native", local},
        {"unix:" + dir + "/link/../real/native", local},
        {"tcp:sound.example:4713", "pulse tcp:sound.example:4713"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mmdrv::pulse::Server::identity_of(c.address.c_str()), c.identity) << c.address;
    ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
