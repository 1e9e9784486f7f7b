// The ALSA driver's mixer on the tests' control devices: the pulse ctl plugin's elements
// through a remap ctl that adds a mono alias of the master volume. pactl is the witness.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alsa_live.h"

namespace {

std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Sets mmtest_sink0 to the raw volumes of a `pactl get-sink-volume` answer.
void put_back_sink_volume(const std::string& answer) {
    std::vector<std::string> raw;
    for (size_t at = answer.find(": "); at != std::string::npos; at = answer.find(": ", at + 1)) {
        size_t end = answer.find(' ', at + 2);
        std::string value = answer.substr(at + 2, end - at - 2);
        if (!value.empty() && isdigit(static_cast<unsigned char>(value[0]))) raw.push_back(value);
    }
    ASSERT_EQ(raw.size(), 2u) << answer;
    shell("pactl set-sink-volume mmtest_sink0 " + raw[0] + " " + raw[1]);
}

struct Described {
    std::string line;
    DWORD channels;
    std::vector<std::string> controls;  // name, type, range
};

std::vector<Described> describe(const mmdrv::MixerInfo& info) {
    std::vector<Described> out;
    for (const auto& destination : info.destinations)
        for (const auto& source : destination.sources) {
            Described d{destination.name + "/" + source.name, source.channels, {}};
            for (const auto& c : source.controls)
                d.controls.push_back(c.name + " " + std::to_string(c.type) + " " +
                                     std::to_string(c.minimum) + ".." + std::to_string(c.maximum) +
                                     ((c.flags & MIXERCONTROL_CONTROLF_UNIFORM) ? " uniform" : ""));
            out.push_back(d);
        }
    return out;
}

const mmdrv::MixerControlInfo* control_named(const mmdrv::MixerInfo& info,
                                             const std::string& name) {
    for (const auto& destination : info.destinations)
        for (const auto& source : destination.sources)
            for (const auto& c : source.controls)
                if (c.name == name) return &c;
    return nullptr;
}

// Playback elements are sources of the speakers destination, capture elements of the
// recording destination; volumes keep their ranges, switches are mutes.
TEST(AlsaMixer, ElementsAreLinesAndControls) {
    std::string reason;
    mmdrv::Driver* driver = alsa_live::driver(&reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    ASSERT_EQ(driver->mixer_count(), 1u);
    const mmdrv::MixerInfo& info = driver->mixer_info(0);
    EXPECT_EQ(info.name, "Test Mixer (ALSA remap over pulse)");
    ASSERT_EQ(info.destinations.size(), 2u);
    EXPECT_EQ(info.destinations[0].component_type, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(info.destinations[1].component_type, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    const std::string volume = std::to_string(MIXERCONTROL_CONTROLTYPE_VOLUME);
    const std::string mute = std::to_string(MIXERCONTROL_CONTROLTYPE_MUTE);
    std::vector<Described> lines = describe(info);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].line, "Playback/Master");
    EXPECT_EQ(lines[0].channels, 2u);
    EXPECT_EQ(lines[0].controls,
              (std::vector<std::string>{"Master Volume " + volume + " 0..65536",
                                        "Master Mute " + mute + " 0..1 uniform"}));
    EXPECT_EQ(lines[1].line, "Playback/Mono");
    EXPECT_EQ(lines[1].channels, 1u);
    EXPECT_EQ(lines[1].controls,
              (std::vector<std::string>{"Mono Volume " + volume + " 0..65536 uniform"}));
    EXPECT_EQ(lines[2].line, "Recording/Capture");
    EXPECT_EQ(lines[2].channels, 2u);
    EXPECT_EQ(lines[2].controls,
              (std::vector<std::string>{"Capture Volume " + volume + " 0..65536",
                                        "Capture Mute " + mute + " 0..1 uniform"}));
}

// A write reaches the server on its own channel; a change made on the server (by pactl)
// reaches the next read of the pulse ctl's elements (the remap ctl's merged element gets
// no event of its source's changes: it is seen through its source); the mono alias
// writes the master's first channel.
TEST(AlsaMixer, ValuesGoBothWays) {
    std::string reason;
    mmdrv::Driver* driver = alsa_live::driver(&reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    const mmdrv::MixerInfo& info = driver->mixer_info(0);
    const auto* master = control_named(info, "Master Volume");
    const auto* mono = control_named(info, "Mono Volume");
    const auto* muted = control_named(info, "Master Mute");
    ASSERT_TRUE(master && mono && muted);
    const std::string before = shell("pactl get-sink-volume mmtest_sink0");
    const std::string mute_before = shell("pactl get-sink-mute mmtest_sink0");

    ASSERT_EQ(driver->set_control_value(0, master->id, 1, 12345), MMSYSERR_NOERROR);
    EXPECT_NE(shell("pactl get-sink-volume mmtest_sink0").find("front-right: 12345 /"),
              std::string::npos)
        << shell("pactl get-sink-volume mmtest_sink0");

    shell("pactl set-sink-volume mmtest_sink0 23456 34567");
    DWORD left = 0, right = 0, alias = 0;
    // The server's change comes as an event, a moment later.
    for (int i = 0; i < 100 && left != 23456; ++i) {
        driver->get_control_value(0, master->id, 0, &left);
        if (left != 23456) shell("sleep 0.02");
    }
    EXPECT_EQ(left, 23456u);
    EXPECT_EQ(driver->get_control_value(0, master->id, 1, &right), MMSYSERR_NOERROR);
    EXPECT_EQ(right, 34567u);
    ASSERT_EQ(driver->set_control_value(0, mono->id, 0, 11111), MMSYSERR_NOERROR);
    EXPECT_EQ(driver->get_control_value(0, mono->id, 0, &alias), MMSYSERR_NOERROR);
    EXPECT_EQ(alias, 11111u);
    EXPECT_NE(shell("pactl get-sink-volume mmtest_sink0").find("front-left: 11111 /"),
              std::string::npos)
        << shell("pactl get-sink-volume mmtest_sink0");

    ASSERT_EQ(driver->set_control_value(0, muted->id, 0, 1), MMSYSERR_NOERROR);
    EXPECT_EQ(shell("pactl get-sink-mute mmtest_sink0"), "Mute: yes\n");
    ASSERT_EQ(driver->set_control_value(0, muted->id, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(shell("pactl get-sink-mute mmtest_sink0"), "Mute: no\n");

    // The server as it was.
    put_back_sink_volume(before);
    shell(std::string("pactl set-sink-mute mmtest_sink0 ") +
          (mute_before == "Mute: yes\n" ? "1" : "0"));
}

// A server volume above 100% is beyond the element's range: it reads as the maximum, a
// write of another value is refused and writing back what was read leaves it as it was
// (the simple mixer ignores a write beyond the range, so a change could not be undone).
TEST(AlsaMixer, ALevelBeyondTheRangeIsNeverLost) {
    std::string reason;
    mmdrv::Driver* driver = alsa_live::driver(&reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    const auto* master = control_named(driver->mixer_info(0), "Master Volume");
    ASSERT_TRUE(master);
    const std::string before = shell("pactl get-sink-volume mmtest_sink0");
    shell("pactl set-sink-volume mmtest_sink0 98304 40000");
    DWORD left = 0;
    for (int i = 0; i < 100 && left != master->maximum; ++i) {
        driver->get_control_value(0, master->id, 0, &left);
        if (left != master->maximum) shell("sleep 0.02");
    }
    EXPECT_EQ(left, master->maximum);
    EXPECT_EQ(driver->set_control_value(0, master->id, 0, left - 1024), MMSYSERR_ERROR);
    EXPECT_EQ(driver->set_control_value(0, master->id, 0, left), MMSYSERR_NOERROR);
    // The other channel, within the range, is written as ever.
    EXPECT_EQ(driver->set_control_value(0, master->id, 1, 41000), MMSYSERR_NOERROR);
    const std::string after = shell("pactl get-sink-volume mmtest_sink0");
    EXPECT_NE(after.find("front-left: 98304 /"), std::string::npos) << after;
    EXPECT_NE(after.find("front-right: 41000 /"), std::string::npos) << after;

    put_back_sink_volume(before);
}

}  // namespace
