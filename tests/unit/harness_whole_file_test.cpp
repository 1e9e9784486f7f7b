// A report file replaces only a regular file of the path: a FIFO or a character device
// there is written as such, a FIFO without a reader and any other kind of file are refused,
// and nothing is left beside the path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "harness/whole_file.h"

namespace {

namespace fs = std::filesystem;

class WholeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "whole_file_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const char* name) const { return (dir_ / name).string(); }
    // Nothing but `name` in the directory: no partial file left behind.
    void expect_alone(const char* name) const {
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename(), name);
    }

    fs::path dir_;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST_F(WholeFile, RegularFileOrNothingIsReplaced) {
    std::ofstream(file("old")) << "an old report that is longer than the new one";
    ASSERT_TRUE(harness::write_whole_file(file("old").c_str(), "new"));
    EXPECT_EQ(contents(file("old")), "new");
    ASSERT_TRUE(harness::write_whole_file(file("fresh").c_str(), "fresh"));
    EXPECT_EQ(contents(file("fresh")), "fresh");
}

// A null device of the test's own (root may make one): the report goes into it and the node
// stays a device, as /dev/null would.
TEST_F(WholeFile, CharacterDeviceIsWrittenNotReplaced) {
    if (mknod(file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << strerror(errno);
    ASSERT_TRUE(harness::write_whole_file(file("null").c_str(), "<testsuites/>"));
    struct stat info = {};
    ASSERT_EQ(stat(file("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    expect_alone("null");
}

TEST_F(WholeFile, FifoIsWrittenToItsReaderAndRefusedWithoutOne) {
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0600), 0);
    // Without a reader: refused at once, not waited on.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(harness::write_whole_file(file("fifo").c_str(), "text"));
    EXPECT_EQ(errno, ENXIO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // With one: the reader gets the whole text, larger than a pipe holds at once.
    std::string text(1 << 20, 'x');
    auto read = std::async(std::launch::async, [&] { return contents(file("fifo")); });
    bool written = false;
    for (int tries = 0; tries < 500 && !written; ++tries) {
        written = harness::write_whole_file(file("fifo").c_str(), text);
        if (!written) usleep(10000);  // until the reader has opened its end
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(read.get(), text);
    struct stat info = {};
    ASSERT_EQ(stat(file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    expect_alone("fifo");
}

TEST_F(WholeFile, DirectoryIsRefused) {
    fs::create_directory(file("dir"));
    EXPECT_FALSE(harness::write_whole_file(file("dir").c_str(), "text"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_directory(file("dir")));
    expect_alone("dir");
}

}  // namespace
