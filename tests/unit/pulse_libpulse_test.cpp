// libpulse is loaded at run time, only for the sound-server driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/drivers/pulse/libpulse.h"
#include "platform/selection/selection.h"

namespace {

// A machine without libpulse: MM_DEVICES=pulse is refused with one line naming what is
// missing (the program's entry prints it and ends with 1, as for any refused choice).
TEST(Libpulse, MissingLibraryRefusesTheSoundServerInOneLine) {
    mmdrv::pulse::set_libpulse_name_for_tests("libmmtest-no-such-pulse.so.0");
    setenv("MM_DEVICES", "pulse", 1);
    std::string refusal;
    EXPECT_FALSE(mmselect::choose_driver(&refusal));
    EXPECT_THAT(refusal, ::testing::MatchesRegex("mmtest: MM_DEVICES=pulse: libpulse is missing "
                                                 "\\(libmmtest-no-such-pulse\\.so\\.0: [^\n]+\\)"));
}

// The virtual devices never map the library.
TEST(Libpulse, TheProgramDoesNotLinkIt) {
    std::string command = std::string("ldd ") + MMTEST_BINARY + " | grep -c libpulse";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    pclose(out);
    EXPECT_EQ(std::string(line), "0\n");
}

}  // namespace
