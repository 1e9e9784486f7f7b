// The ALSA driver's mixer on the tests' control devices: the pulse ctl plugin's elements
// through a remap ctl that adds a mono alias of the master volume (pactl is the witness),
// and the enumerated elements of a control plugin of the tests' own (its state file is).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "alsa_live.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"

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
    bool operator==(const Described&) const = default;
};

void PrintTo(const Described& d, std::ostream* out) {
    *out << d.line << " (" << d.channels << "):";
    for (const auto& c : d.controls) *out << " [" << c << "]";
}

std::vector<std::string> describe(const std::vector<mmdrv::MixerControlInfo>& controls) {
    std::vector<std::string> out;
    for (const auto& c : controls)
        out.push_back(c.name.str() + " " + std::to_string(c.type) + " " +
                      std::to_string(c.minimum) + ".." + std::to_string(c.maximum) +
                      ((c.flags & MIXERCONTROL_CONTROLF_UNIFORM) ? " uniform" : ""));
    return out;
}

std::vector<Described> describe(const mmdrv::MixerInfo& info) {
    std::vector<Described> out;
    for (const auto& destination : info.destinations)
        for (const auto& source : destination.sources)
            out.push_back({destination.name.str() + "/" + source.name.str(), source.channels,
                           describe(source.controls)});
    return out;
}

const mmdrv::MixerControlInfo* control_named(const mmdrv::MixerInfo& info,
                                             const std::string& name) {
    for (const auto& destination : info.destinations) {
        for (const auto& c : destination.controls)
            if (c.name == name) return &c;
        for (const auto& source : destination.sources)
            for (const auto& c : source.controls)
                if (c.name == name) return &c;
    }
    return nullptr;
}

// Playback elements are sources of the speakers destination; the capture level is the
// recording destination's; volumes keep their ranges, switches are mutes.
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
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, "Playback/Master");
    EXPECT_EQ(lines[0].channels, 2u);
    EXPECT_EQ(lines[0].controls,
              (std::vector<std::string>{"Master Volume " + volume + " 0..65536",
                                        "Master Mute " + mute + " 0..1 uniform"}));
    EXPECT_EQ(lines[1].line, "Playback/Mono");
    EXPECT_EQ(lines[1].channels, 1u);
    EXPECT_EQ(lines[1].controls,
              (std::vector<std::string>{"Mono Volume " + volume + " 0..65536 uniform"}));
    // "Capture" is the level and switch of what is recorded: the destination's own.
    EXPECT_EQ(info.destinations[1].channels, 2u);
    EXPECT_EQ(describe(info.destinations[1].controls),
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

// The tests' card-like control device (tests/alsa/choices_ctl.c) with its state file, and
// the state's values in order: Capture Source, Input Source, Channel Mode, Capture level
// (left, right) and switch (left, right), Mic's level, Front Mic Boost, Digital (left, right),
// Input Source 1, Capture 1's level (left, right).
class AlsaCardMixer : public ::testing::Test {
  protected:
    void SetUp() override {
        state =
            std::string(MMTEST_BINARY_DIR "/alsa-choices-") + std::to_string(getpid()) + ".state";
        std::ofstream(state) << kBefore << "\n";  // Line, Rear Mic, 2ch, Rear Mic
        setenv("MMTEST_ALSA_CHOICES_STATE", state.c_str(), 1);
    }
    void TearDown() override { std::remove(state.c_str()); }

    std::string state_now() const {
        std::ifstream in(state);
        std::string text;
        std::getline(in, text);
        return text;
    }

    static constexpr const char* kBefore = "1 1 0 20 21 1 0 7 2 30 31 1 10 11";
    std::string state;
};

const mmdrv::MixerLineInfo* destination_named(const mmdrv::MixerInfo& info,
                                              const std::string& name) {
    for (const auto& d : info.destinations)
        if (d.name == name) return &d;
    return nullptr;
}

// Capture sources to choose from are MUX controls, each of a recording destination of its
// own whose source lines are its items, in its order: alsa-lib's exclusive capture
// switches ("Capture Source": one element per item) and a capture enumeration ("Input
// Source"); an enumeration of no direction is no control. An item's own level ("Mic"),
// and one named after an item ("Front Mic Boost"), are controls of that item's line; the
// "Capture" level and switch, and a level of no item ("Digital"), the destination's; a
// second converter's "Capture 1" is the destination of its "Input Source 1".
// The item given 1 is chosen on the element itself; an item given 0 changes nothing.
TEST_F(AlsaCardMixer, CaptureSourcesToChooseFromAreMuxesOfTheirItemsLines) {
    std::string reason;
    auto driver = alsa_live::make_driver("mmtest_choices", &reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    ASSERT_EQ(driver->mixer_count(), 1u);
    const mmdrv::MixerInfo& info = driver->mixer_info(0);
    const std::string volume = std::to_string(MIXERCONTROL_CONTROLTYPE_VOLUME);
    const std::string mute = std::to_string(MIXERCONTROL_CONTROLTYPE_MUTE);
    const std::string mux = std::to_string(MIXERCONTROL_CONTROLTYPE_MUX);
    const auto* recording = destination_named(info, "Recording");
    const auto* second = destination_named(info, "Recording 2");
    const auto* third = destination_named(info, "Recording 3");
    ASSERT_TRUE(recording && second && third);
    EXPECT_EQ(info.destinations.size(), 4u) << "Channel Mode is no line";
    EXPECT_EQ(recording->component_type, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(second->component_type, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(
        describe(recording->controls),
        (std::vector<std::string>{
            "Capture Volume " + volume + " 0..31", "Capture Mute " + mute + " 0..1",
            "Digital Volume " + volume + " 0..63", "Capture Source " + mux + " 0..1 uniform"}));
    EXPECT_EQ(describe(second->controls),
              (std::vector<std::string>{"Input Source " + mux + " 0..1 uniform"}));
    EXPECT_EQ(describe(third->controls),
              (std::vector<std::string>{"Capture 1 Volume " + volume + " 0..31",
                                        "Input Source 1 " + mux + " 0..1 uniform"}));
    // alsa-lib's order of the group's elements.
    EXPECT_EQ(
        describe(info),
        (std::vector<Described>{
            {"Recording/Line", 1, {}},
            {"Recording/CD", 1, {}},
            {"Recording/Mic", 1, {"Mic Volume " + volume + " 0..15 uniform"}},
            {"Recording 2/Front Mic", 1, {"Front Mic Boost Volume " + volume + " 0..3 uniform"}},
            {"Recording 2/Rear Mic", 1, {}},
            {"Recording 3/Front Mic", 1, {}},
            {"Recording 3/Rear Mic", 1, {}},
        }));

    // The destination's level reaches the element, per channel.
    const auto* level = control_named(info, "Capture Volume");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(driver->set_control_value(0, level->id, 1, 5), MMSYSERR_NOERROR);
    EXPECT_EQ(state_now(), "1 1 0 20 5 1 0 7 2 30 31 1 10 11");

    auto values = [&](const mmdrv::MixerControlInfo& c) {
        std::vector<DWORD> out;
        for (DWORD i = 0; i < c.multiple_items; ++i) {
            DWORD v = 99;
            EXPECT_EQ(driver->get_control_value(0, c.id, i, &v), MMSYSERR_NOERROR);
            out.push_back(v);
        }
        return out;
    };
    struct Case {
        const mmdrv::MixerLineInfo* destination;
        std::string chosen_before;  // the item the state file gives
        std::string choose;
        const char* state_after;
    };
    const Case cases[] = {
        {recording, "Line", "CD", "2 1 0 20 5 1 0 7 2 30 31 1 10 11"},
        {second, "Rear Mic", "Front Mic", "2 0 0 20 5 1 0 7 2 30 31 1 10 11"},
        {third, "Rear Mic", "Front Mic", "2 0 0 20 5 1 0 7 2 30 31 0 10 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination->name);
        const mmdrv::MixerControlInfo& mux = c.destination->controls.back();
        EXPECT_EQ(mux.flags, MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE);
        std::vector<mmdrv::MixerName> lines;
        for (const auto& source : c.destination->sources) lines.push_back(source.name);
        EXPECT_EQ(mux.item_names, lines);
        ASSERT_EQ(mux.multiple_items, lines.size());
        auto slot_of = [&](const std::string& name) {
            return static_cast<DWORD>(std::find(lines.begin(), lines.end(), name) - lines.begin());
        };
        std::vector<DWORD> expected(mux.multiple_items, 0);
        expected[slot_of(c.chosen_before)] = 1;
        EXPECT_EQ(values(mux), expected);

        // A 0 for the chosen item changes nothing; a 1 for another chooses it.
        EXPECT_EQ(driver->set_control_value(0, mux.id, slot_of(c.chosen_before), 0),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(values(mux), expected);
        EXPECT_EQ(driver->set_control_value(0, mux.id, slot_of(c.choose), 1), MMSYSERR_NOERROR);
        EXPECT_EQ(state_now(), c.state_after);
        std::fill(expected.begin(), expected.end(), 0);
        expected[slot_of(c.choose)] = 1;
        EXPECT_EQ(values(mux), expected);
    }
}

// Through the service: each MUX's items are its destination's source lines, the list text
// of item N giving source N's line id and component type (dwParam1, dwParam2) and name.
TEST_F(AlsaCardMixer, AMuxItemsListTextNamesItsSourceLine) {
    std::string reason;
    auto driver = alsa_live::make_driver("mmtest_choices", &reason);
    ALSA_LIVE_REQUIRE(driver, reason);
    mmselect::use_for_tests({std::move(driver), {}});
    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), MMSYSERR_NOERROR);
    auto object = reinterpret_cast<HMIXEROBJ>(mixer);
    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    int muxes = 0;
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = d;
        ASSERT_EQ(mixerGetLineInfoA(object, &line, MIXER_GETLINEINFOF_DESTINATION),
                  MMSYSERR_NOERROR);
        MIXERCONTROLA control{};
        MIXERLINECONTROLSA controls{};
        controls.cbStruct = sizeof controls;
        controls.dwLineID = line.dwLineID;
        controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
        controls.cControls = 1;
        controls.cbmxctrl = sizeof control;
        controls.pamxctrl = &control;
        if (mixerGetLineControlsA(object, &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
            MMSYSERR_NOERROR)
            continue;
        ++muxes;
        SCOPED_TRACE(line.szName);
        ASSERT_EQ(control.cMultipleItems, line.cConnections);
        std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(control.cMultipleItems);
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = control.dwControlID;
        details.cChannels = 1;
        details.cMultipleItems = control.cMultipleItems;
        details.cbDetails = sizeof texts[0];
        details.paDetails = texts.data();
        ASSERT_EQ(mixerGetControlDetailsA(object, &details, MIXER_GETCONTROLDETAILSF_LISTTEXT),
                  MMSYSERR_NOERROR);
        for (DWORD s = 0; s < line.cConnections; ++s) {
            MIXERLINEA source{};
            source.cbStruct = sizeof source;
            source.dwDestination = d;
            source.dwSource = s;
            ASSERT_EQ(mixerGetLineInfoA(object, &source, MIXER_GETLINEINFOF_SOURCE),
                      MMSYSERR_NOERROR);
            EXPECT_EQ(texts[s].dwParam1, source.dwLineID) << source.szName;
            EXPECT_EQ(texts[s].dwParam2, source.dwComponentType) << source.szName;
            EXPECT_STREQ(texts[s].szName, source.szName);
        }
    }
    EXPECT_EQ(muxes, 3);
    mixerClose(mixer);
    mmselect::use_for_tests({nullptr});
    EXPECT_EQ(state_now(), kBefore) << "reading changes nothing";
}

}  // namespace
