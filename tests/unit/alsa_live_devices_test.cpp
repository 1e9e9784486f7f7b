// The ALSA driver's devices and formats on the tests' ALSA configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alsa_live.h"
#include "platform/common/wave_formats.h"

namespace {

using mmdrv::Direction;

std::vector<std::string> names(mmdrv::Driver& driver, Direction direction) {
    std::vector<std::string> out;
    for (UINT id = 0; id < driver.device_count(direction); ++id) {
        const mmdrv::WaveDeviceInfo& info = driver.device_info(direction, id);
        // The configuration's names are ASCII.
        out.push_back(info.name + " = " +
                      std::string(info.interface_name.begin(), info.interface_name.end()));
    }
    return out;
}

// Each direction its own devices, named by ALSA's descriptions, with the ALSA names as
// interface names; null is not listed, the input-only PCM only as an input.
TEST(AlsaDevices, TheListedPcmsOfEachDirection) {
    std::string reason;
    mmdrv::Driver* driver = alsa_live::driver(&reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    EXPECT_EQ(names(*driver, Direction::output),
              (std::vector<std::string>{"Virtual Speakers (ALSA pulse) = mmtest_speakers",
                                        "Second Output (ALSA pulse) = mmtest_second",
                                        "Tapped Speakers (ALSA file) = mmtest_tap"}));
    EXPECT_EQ(names(*driver, Direction::input),
              (std::vector<std::string>{"Loopback Mic (ALSA pulse) = mmtest_mic"}));
    // The pulse plugin converts every format of the capability bits.
    for (Direction direction : {Direction::output, Direction::input})
        EXPECT_EQ(driver->device_info(direction, 0).formats, 0x000FFFFFu);
}

// The null plugin takes 1 to 2^30 channels at any rate: what the service cannot play is
// refused all the same, what it can is taken.
TEST(AlsaDevices, ADeviceThatTakesAnythingStillRefusesTheImpossible) {
    std::string reason;
    auto driver = alsa_live::make_driver("null", &reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    ASSERT_EQ(driver->device_count(Direction::output), 1u);
    ASSERT_EQ(driver->device_count(Direction::input), 1u);
    mmcommon::WaveFormat eleven_bits = mmcommon::pcm_format(22050, 16, 2);
    eleven_bits.bits_per_sample = 11;
    struct Case {
        const char* what;
        mmcommon::WaveFormat format;
        bool taken;
    } cases[] = {
        {"44.1 kHz stereo", mmcommon::pcm_format(44100, 16, 2), true},
        {"8 channels of 32 bits at 192 kHz", mmcommon::pcm_format(192000, 32, 8), true},
        {"an odd rate", mmcommon::pcm_format(12345, 8, 1), true},
        {"2 MHz", mmcommon::pcm_format(2000000, 16, 2), false},
        {"11 bits", eleven_bits, false},
        {"64 channels", mmcommon::pcm_format(48000, 16, 64), false},
    };
    for (Direction direction : {Direction::output, Direction::input})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(driver->takes_format(direction, 0, c.format), c.taken);
        }
    EXPECT_EQ(driver->device_info(Direction::output, 0).formats, 0x000FFFFFu);
}

TEST(AlsaDevices, ANameThatOpensNothingIsRefusedWithItsName) {
    std::string reason;
    auto driver = alsa_live::make_driver("mmtest_no_such_device", &reason);
    EXPECT_EQ(driver, nullptr);
    EXPECT_NE(reason.find("mmtest_no_such_device"), std::string::npos) << reason;
}

}  // namespace
