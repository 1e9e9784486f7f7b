// The record of mixer changes on disk: what is written reads back the same, names of any
// bytes included; a record left empty goes; what is not a whole record of ours is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/pending_changes.h"

namespace {

namespace fs = std::filesystem;

// Writes records of mixer changes to real files and reads them back, in a directory that the
// fixture makes anew for each test and removes after it. One test takes a record from memory to
// disk and back, then empties it. The other puts handmade content at the same path and expects the
// reader to turn it down. The reader's result tells a missing file (none) from one it will not
// take (unreadable).
class PendingChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the directory's real name over the X's, so this has to be a writable
        // array, and it is copied only after the call.
        char pattern[] = "/tmp/pending_changes_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/run-1.changes";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
    std::string path_;
};

TEST_F(PendingChangesTest, WrittenRecordReadsBackAndGoesWhenEmpty) {
    support::PendingChanges changes;
    changes.pid = 4242;
    changes.mixer = "pulse unix:/run/user/1000/pulse/native";
    support::PendingControl volume;
    volume.control_id = 3;
    volume.value = 0xFFFF;
    // The largest 32-bit value has to survive. The mute below lists no channels, so a count of
    // zero is written and read too.
    volume.channels = {32768, 0xFFFFFFFFu};
    // A tab sets off the names in a control line and a newline ends it, so raw ones would break
    // the record. The doubled backslash puts the four characters \x41 in the name: they must come
    // back as they are, not as "A".
    volume.line = "sink\tone/Line\nwith \\x41 and \xC3\xA9";
    volume.name = "Volume\x7F";
    support::PendingControl mute;
    mute.control_id = 4;
    mute.value = 1;
    mute.line = "sink/Speakers";
    mute.name = "Mute";
    changes.controls = {volume, mute};
    std::string reason;
    ASSERT_TRUE(support::write_pending_changes(path_, changes, &reason)) << reason;

    support::PendingChanges read;
    ASSERT_EQ(support::read_pending_changes(path_, &read, &reason), support::PendingRead::read)
        << reason;
    EXPECT_EQ(read.pid, 4242);
    EXPECT_EQ(read.mixer, changes.mixer);
    // The loop below indexes both controls, so a wrong count has to end the test here.
    ASSERT_EQ(read.controls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.controls[i].control_id, changes.controls[i].control_id);
        EXPECT_EQ(read.controls[i].value, changes.controls[i].value);
        EXPECT_EQ(read.controls[i].channels, changes.controls[i].channels);
        EXPECT_EQ(read.controls[i].line, changes.controls[i].line);
        EXPECT_EQ(read.controls[i].name, changes.controls[i].name);
    }
    // Only the record is there: the temporary file was renamed over it. Owner only.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        ++files;
        EXPECT_EQ(entry.path(), path_);
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(files, 1);

    // The pid and the mixer stay set: having no controls is enough for the write to remove the
    // file, and it still reports success.
    changes.controls.clear();
    ASSERT_TRUE(support::write_pending_changes(path_, changes, &reason)) << reason;
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(support::read_pending_changes(path_, &read, &reason), support::PendingRead::none);
}

TEST_F(PendingChangesTest, WhatIsNotAWholeRecordIsRefused) {
    const std::string head = "mmtest mixer changes 1\npid 7\nmixer m\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // A control line holds the id, the value, the number of channels, that many channel values,
    // then a tab and the line's name, a tab and the control's name. So "control 1 2 3 5 6"
    // promises three channels and gives two. 4294967296 is 2^32, one more than 32 bits hold. The
    // cut line lacks only its newline.
    const Case cases[] = {
        {"empty", ""},
        {"another format", "mmtest mixer changes 2\npid 7\nmixer m\n"},
        {"no mixer", "mmtest mixer changes 1\npid 7\n"},
        {"no run", "mmtest mixer changes 1\nmixer m\n"},
        {"last line cut", head + "control 1 2 0\tL\tN"},
        {"a value past 32 bits", head + "control 1 4294967296 0\tL\tN\n"},
        {"more channels than it lists", head + "control 1 2 3 5 6\tL\tN\n"},
        {"more than 32 channels", head + "control 1 2 33\tL\tN\n"},
        {"no names", head + "control 1 2 0\n"},
        {"a bad escape", head + "control 1 2 0\tL\\x4\tN\n"},
        {"an unknown line", head + "volume 40000\n"},
        {"a second mixer", head + "mixer n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the read. Truncating drops the row before.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.text;
        support::PendingChanges read;
        std::string reason;
        EXPECT_EQ(support::read_pending_changes(path_, &read, &reason),
                  support::PendingRead::unreadable);
        EXPECT_NE(reason.find(path_), std::string::npos) << reason;
        // The head before a bad line is well formed, but no control may be handed over from a
        // refused record.
        EXPECT_TRUE(read.controls.empty());
    }

    // A link is not followed, whatever it points at; nor is a file larger than a record.
    fs::remove(path_);
    const std::string real = dir_ + "/real";
    std::ofstream(real) << head;
    fs::create_symlink(real, path_);
    support::PendingChanges read;
    std::string reason;
    EXPECT_EQ(support::read_pending_changes(path_, &read, &reason),
              support::PendingRead::unreadable);
    // This removes the link and not its target, so the real file is still there to copy, and the
    // path is free for the copy.
    fs::remove(path_);
    fs::copy_file(real, path_);
    // Grows the copy to 2 MiB (2 << 20 = 2097152 bytes); it still begins with the head lines.
    fs::resize_file(path_, 2 << 20);
    EXPECT_EQ(support::read_pending_changes(path_, &read, &reason),
              support::PendingRead::unreadable);
}

}  // namespace
