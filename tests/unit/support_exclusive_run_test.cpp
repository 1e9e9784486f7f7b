// One run at a time per resource: the lock file in the user's private directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/exclusive_run.h"

namespace {

namespace fs = std::filesystem;

bool keep_waiting(long) {
    return true;
}

// Each test gets a runtime directory of its own; the lock directory is made inside it.
class ExclusiveRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/exclusive_run_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(runtime_);
    }
    fs::path lock_directory() const { return fs::path(runtime_) / "mmtest"; }

    std::string runtime_;
};

TEST_F(ExclusiveRunTest, SecondRunWaitsThenHasIt) {
    support::ExclusiveRun first = support::exclusive_acquire("mixer 0 \"A\"", 0, keep_waiting);
    ASSERT_EQ(first.outcome, support::ExclusiveRun::Outcome::held) << first.reason;

    // Another open of the same file is another holder, as another process would be.
    support::ExclusiveRun second = support::exclusive_acquire("mixer 0 \"A\"", 300, keep_waiting);
    EXPECT_EQ(second.outcome, support::ExclusiveRun::Outcome::busy);
    EXPECT_EQ(second.holder, static_cast<long>(getpid()));
    EXPECT_LT(second.fd, 0);

    // Another resource is free, and one that was let go can be had.
    support::ExclusiveRun other = support::exclusive_acquire("mixer 1 \"A\"", 0, keep_waiting);
    EXPECT_EQ(other.outcome, support::ExclusiveRun::Outcome::held);
    support::exclusive_release(&first);
    second = support::exclusive_acquire("mixer 0 \"A\"", 0, keep_waiting);
    EXPECT_EQ(second.outcome, support::ExclusiveRun::Outcome::held);

    // A wait that is told to stop ends at once.
    support::ExclusiveRun stopped =
        support::exclusive_acquire("mixer 0 \"A\"", 60000, [](long) { return false; });
    EXPECT_EQ(stopped.outcome, support::ExclusiveRun::Outcome::stopped);
    support::exclusive_release(&second);
    support::exclusive_release(&other);

    // Owner only: the directory 0700, the files 0600.
    EXPECT_EQ(fs::status(lock_directory()).permissions(), fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(lock_directory()))
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
}

// The holder removes its lock file as it lets go, so that no file is left per resource. A
// run that was waiting on the removed file takes the one at the path instead: never two
// holders at once.
TEST_F(ExclusiveRunTest, LockFileGoesWithItsHolder) {
    support::ExclusiveRun first = support::exclusive_acquire("mixer 0 \"A\"", 0, keep_waiting);
    ASSERT_EQ(first.outcome, support::ExclusiveRun::Outcome::held) << first.reason;
    const fs::path lock = fs::path(first.directory) / (first.stem + ".lock");
    EXPECT_EQ(first.directory, lock_directory().string());
    EXPECT_TRUE(fs::exists(lock));

    // The second run opens the file and waits on it; the first lets go and removes it.
    support::ExclusiveRun second;
    std::thread waiter(
        [&] { second = support::exclusive_acquire("mixer 0 \"A\"", 5000, keep_waiting); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    support::exclusive_release(&first);
    waiter.join();
    ASSERT_EQ(second.outcome, support::ExclusiveRun::Outcome::held) << second.reason;
    // It holds the file at the path, so a third run finds it held.
    support::ExclusiveRun third = support::exclusive_acquire("mixer 0 \"A\"", 100, keep_waiting);
    EXPECT_EQ(third.outcome, support::ExclusiveRun::Outcome::busy);
    support::exclusive_release(&second);
    EXPECT_TRUE(fs::is_empty(lock_directory()));
}

// A device that every run of the user reaches is locked in the user's place, whatever
// XDG_RUNTIME_DIR says: runs that differ in it see each other.
TEST_F(ExclusiveRunTest, UserPlaceDoesNotDependOnTheEnvironment) {
    const std::string user = runtime_ + "/user";
    support::use_user_place_for_tests(user);
    support::ExclusiveRun first =
        support::exclusive_acquire("mixer pulse unix:/s", 0, keep_waiting, support::Place::user);
    ASSERT_EQ(first.outcome, support::ExclusiveRun::Outcome::held) << first.reason;
    EXPECT_EQ(first.directory, user);
    unsetenv("XDG_RUNTIME_DIR");
    support::ExclusiveRun second =
        support::exclusive_acquire("mixer pulse unix:/s", 100, keep_waiting, support::Place::user);
    EXPECT_EQ(second.outcome, support::ExclusiveRun::Outcome::busy);
    support::exclusive_release(&first);
    support::use_user_place_for_tests("");
}

// A directory or lock file that another user could have placed or may enter is not used,
// and no symbolic link is followed.
TEST_F(ExclusiveRunTest, UnsafePlacesAreRefused) {
    const fs::path target = fs::path(runtime_) / "target";
    fs::create_directory(target);
    fs::permissions(target, fs::perms::owner_all);
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& directory, const fs::path& target);
        const char* reason;
    };
    const Case cases[] = {
        {"directory is a link",
         [](const fs::path& d, const fs::path& t) { fs::create_directory_symlink(t, d); },
         "not a directory"},
        {"directory open to others",
         [](const fs::path& d, const fs::path&) {
             fs::create_directory(d);
             fs::permissions(d, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
         },
         "not a private directory"},
        {"directory is a file",
         [](const fs::path& d, const fs::path&) { std::ofstream(d.string()) << "x"; },
         "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(lock_directory());
        c.prepare(lock_directory(), target);
        support::ExclusiveRun run = support::exclusive_acquire("mixer 0 \"A\"", 0, keep_waiting);
        EXPECT_EQ(run.outcome, support::ExclusiveRun::Outcome::failed);
        EXPECT_NE(run.reason.find(c.reason), std::string::npos) << run.reason;
        EXPECT_TRUE(fs::is_empty(target));
    }

    // A lock file replaced by a link to a file elsewhere: the link is not followed.
    fs::remove_all(lock_directory());
    support::ExclusiveRun run = support::exclusive_acquire("mixer 0 \"A\"", 0, keep_waiting);
    ASSERT_EQ(run.outcome, support::ExclusiveRun::Outcome::held) << run.reason;
    fs::path lock = fs::path(run.directory) / (run.stem + ".lock");
    support::exclusive_release(&run);
    const fs::path victim = target / "victim";
    std::ofstream(victim.string()) << "keep";
    fs::create_symlink(victim, lock);
    run = support::exclusive_acquire("mixer 0 \"A\"", 0, keep_waiting);
    EXPECT_EQ(run.outcome, support::ExclusiveRun::Outcome::failed);
    std::ifstream in(victim.string());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

}  // namespace
