// The virtual mixers: trees, ids, defaults and per-channel values read from a profile,
// and the shipped default profile's mixers.
#include "platform/drivers/virtual/virtual_mixers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/deviations/mixer_deviations.h"
#include "platform/drivers/mixer_values.h"
#include "platform/profile/mixer_profile.h"

namespace {

namespace toml = mmprofile::toml;

using mmdrv::MixerControlInfo;
using mmdrv::MixerInfo;
using mmdrv::MixerLineInfo;
using mmdrv::virt::VirtualMixers;

// Runs the text through the TOML parser and read_mixer_profile, then hands the mixers to the
// returned model. Deviations come out separately, and only when the caller passes a place for
// them. A profile that is refused fails the test, but EXPECT lets the load go on.
VirtualMixers load(const std::string& text,
                   std::vector<mmdev::MixerDeviations>* deviations = nullptr) {
    std::vector<mmdrv::virt::VirtualMixer> read;
    std::vector<mmdev::MixerDeviations> read_deviations;
    mmprofile::ProfileReason error;
    toml::table root = toml::parse(text);
    EXPECT_TRUE(mmprofile::read_mixer_profile(root, "test.toml", &read, &read_deviations, &error))
        << error.line << " " << error.key << ": " << error.message;
    if (deviations) *deviations = std::move(read_deviations);
    return VirtualMixers(std::move(read));
}

// The control ids used by the tests follow from the order here: a destination's own controls
// first, then those of its sources, so Select is 0, Wave Volume 1, Wave Mute 2 and Balance 3. Keys
// left out, such as the short name of Speakers or the channels of Line, take defaults that the
// first test checks.
const char* const small_tree = R"(
[[mixer]]
name = "Small"
mid = 7
pid = 9
driver_version = "2.3"

[[mixer.destination]]
name = "Speakers"
component_type = "DST_SPEAKERS"
channels = 2

[[mixer.destination.control]]
type = "MUX"
name = "Select"
flags = ["UNIFORM"]
multiple_items = 2
value = [0, 1]

[[mixer.destination.source]]
name = "Wave"
short_name = "W"
component_type = "SRC_WAVEOUT"
channels = 2

[[mixer.destination.source.control]]
type = "VOLUME"
name = "Wave Volume"
steps = 64
value = [100, 200]

[[mixer.destination.source.control]]
type = "MUTE"
name = "Wave Mute"
flags = ["UNIFORM"]
value = 1

[[mixer.destination.source]]
name = "Line"
component_type = 0x1002
active = false

[[mixer.destination]]
name = "Record"
component_type = "DST_WAVEIN"
target = { type = "WAVEIN", device_id = 1, name = "Mic", mid = 3, pid = 4, driver_version = 5 }

[[mixer.destination.control]]
type = "SIGNED"
name = "Balance"
value = -5
)";

TEST(VirtualMixers, TreeIdsAndDefaults) {
    VirtualMixers mixers = load(small_tree);
    ASSERT_EQ(mixers.count(), 1u);
    const MixerInfo& info = mixers.info(0);
    EXPECT_EQ(info.name, "Small");
    EXPECT_EQ(info.mid, 7);
    EXPECT_EQ(info.pid, 9);
    // The major number goes in the high byte and the minor in the low one, so 2.3 becomes 0x0203.
    EXPECT_EQ(info.driver_version, 0x0203u);
    ASSERT_EQ(info.destinations.size(), 2u);

    const MixerLineInfo& speakers = info.destinations[0];
    // A line id holds the destination index in its low word and, for a source, its position
    // counted from 1 in the high word. Wave under destination 0 is therefore 0x00010000, and the
    // second destination, Record, is 1.
    EXPECT_EQ(speakers.line_id, 0x00000000u);
    EXPECT_EQ(speakers.short_name, "Speakers");  // defaults to the name
    EXPECT_EQ(speakers.component_type, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(speakers.flags, MIXERLINE_LINEF_ACTIVE);
    ASSERT_EQ(speakers.sources.size(), 2u);
    EXPECT_EQ(speakers.sources[0].line_id, 0x00010000u);
    EXPECT_EQ(speakers.sources[1].line_id, 0x00020000u);
    // Written as the number 0x1002 in the profile: a component type may be a constant's name or
    // its value.
    EXPECT_EQ(speakers.sources[1].component_type, MIXERLINE_COMPONENTTYPE_SRC_LINE);
    // With active = false no flag remains; MIXERLINE_LINEF_SOURCE is not kept in this field even
    // for a source line.
    EXPECT_EQ(speakers.sources[1].flags, 0u);
    EXPECT_EQ(speakers.sources[1].channels, 1u);
    EXPECT_TRUE(speakers.sources[1].controls.empty());

    // A multiple-item control on a destination with as many sources names its items after them.
    const MixerControlInfo& mux = speakers.controls[0];
    // The profile lists only UNIFORM; multiple_items = 2 adds MULTIPLE.
    EXPECT_EQ(mux.flags, MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE);
    EXPECT_EQ(mux.item_names, (std::vector<mmdrv::MixerName>{"Wave", "Line"}));

    // Control ids run through the tree in order; ranges default by type.
    const auto& wave = speakers.sources[0].controls;
    EXPECT_EQ(mux.id, 0u);
    EXPECT_EQ(wave[0].id, 1u);
    EXPECT_EQ(wave[1].id, 2u);
    EXPECT_EQ(wave[0].maximum, 65535u);
    EXPECT_EQ(wave[0].steps, 64u);
    EXPECT_EQ(wave[1].maximum, 1u);

    const MixerLineInfo& record = info.destinations[1];
    EXPECT_EQ(record.line_id, 1u);
    EXPECT_EQ(record.target.type, MIXERLINE_TARGETTYPE_WAVEIN);
    EXPECT_EQ(record.target.device_id, 1u);
    EXPECT_EQ(record.target.pname, "Mic");
    EXPECT_EQ(record.target.driver_version, 5u);
    const MixerControlInfo& balance = record.controls[0];
    EXPECT_EQ(balance.id, 3u);
    // The limits of a signed control are cast back to LONG so that they compare as negative and
    // positive numbers.
    EXPECT_EQ(static_cast<LONG>(balance.minimum), -32768);
    EXPECT_EQ(static_cast<LONG>(balance.maximum), 32767);
}

TEST(VirtualMixers, ValuesPerChannelAndItem) {
    VirtualMixers mixers = load(small_tree);
    struct Slot {
        DWORD control;
        DWORD slot;
        DWORD value;
    };
    // A slot is an index into the control's values: across the channels for Wave Volume, across
    // the items for the uniform mux.
    const Slot slots[] = {
        {0, 0, 0},
        {0, 1, 1},  // uniform mux: one channel, two items
        {1, 0, 100},
        {1, 1, 200},                     // a list: one value per channel
        {2, 0, 1},                       // uniform: one slot
        {3, 0, static_cast<DWORD>(-5)},  // signed values keep their bits
    };
    for (const Slot& s : slots) {
        // Starts from a value no slot holds, so a call that reports success without writing it is
        // caught.
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(mixers.get_value(0, s.control, s.slot, &value), MMSYSERR_NOERROR);
        EXPECT_EQ(value, s.value) << "control " << s.control << " slot " << s.slot;
    }
    // The slot count follows the line's channels, uniform flag and items.
    const MixerLineInfo& speakers = mixers.info(0).destinations[0];
    // Slots are channels times items, with uniform counting as one channel: the mux has 1 * 2 and
    // Wave Volume 2 * 1.
    EXPECT_EQ(mmdrv::control_value_slots(speakers, speakers.controls[0]), 2u);
    EXPECT_EQ(mmdrv::control_value_slots(speakers.sources[0], speakers.sources[0].controls[0]), 2u);
}

TEST(VirtualMixers, SetStoresAsGivenPerSlot) {
    VirtualMixers mixers = load(small_tree);
    // Out of range: the model keeps it so that a read-back shows what was written.
    ASSERT_EQ(mixers.set_value(0, 1, 1, 70000), MMSYSERR_NOERROR);
    DWORD value = 0;
    mixers.get_value(0, 1, 1, &value);
    EXPECT_EQ(value, 70000u);
    mixers.get_value(0, 1, 0, &value);
    EXPECT_EQ(value, 100u);  // the other channel is untouched
}

TEST(VirtualMixers, RefusesWhatDoesNotExist) {
    VirtualMixers mixers = load(small_tree);
    struct Case {
        UINT mixer;
        DWORD control;
        DWORD slot;
        MMRESULT rc;
    };
    // Each case has one index just past its end and the others valid: there is one mixer, control
    // ids run from 0 to 3, the mute has one slot and the mux two.
    const Case cases[] = {
        {1, 0, 0, MMSYSERR_BADDEVICEID},
        {0, 4, 0, MIXERR_INVALCONTROL},
        {0, 2, 1, MMSYSERR_INVALPARAM},  // uniform: only slot 0
        {0, 0, 2, MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) {
        DWORD value = 0;
        EXPECT_EQ(mixers.get_value(c.mixer, c.control, c.slot, &value), c.rc);
        EXPECT_EQ(mixers.set_value(c.mixer, c.control, c.slot, 1), c.rc);
    }
}

TEST(VirtualMixers, DeviationsAreRead) {
    std::vector<mmdev::MixerDeviations> plain;
    load(small_tree, &plain);
    // A mixer without deviations still gets an entry, with nothing in it.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0].answers.empty() && plain[0].controls.empty());

    std::vector<mmdev::MixerDeviations> odd;
    // Control ids again run in file order, V 0, M 1, U 2 and B 3, and are the keys for the lookups
    // below.
    load(R"(
[[mixer]]
name = "Odd"
[[mixer.answer]]
operation = "mixerGetLineInfoA"
flags = 0xFFFFFFFF
result = "MMSYSERR_NOERROR"
[[mixer.answer]]
operation = "mixerGetDevCapsW"
null_record = true
size = 80
flags_all = 3
result = 11
[[mixer.destination]]
name = "D"
[[mixer.destination.source]]
name = "S"
[[mixer.destination.source.control]]
type = "VOLUME"
name = "V"
readback_offset = -2
[[mixer.destination.source.control]]
type = "MUTE"
name = "M"
write_result = "MMSYSERR_NOTSUPPORTED"
[[mixer.destination.source.control]]
type = "UNSIGNED"
name = "U"
ignore_writes = true
[[mixer.destination.source.control]]
type = "BOOLEAN"
name = "B"
unfilled_reads = true
)",
         &odd);
    ASSERT_EQ(odd.size(), 1u);
    const mmdev::MixerDeviations* deviations = &odd[0];
    ASSERT_EQ(deviations->answers.size(), 2u);
    EXPECT_EQ(deviations->answers[0].operation, "mixerGetLineInfoA");
    EXPECT_EQ(deviations->answers[0].flags, 0xFFFFFFFFu);
    EXPECT_EQ(deviations->answers[0].result, MMSYSERR_NOERROR);
    // A key left out stays an empty optional, which is not the same as false: this answer says
    // nothing about a null record.
    EXPECT_FALSE(deviations->answers[0].null_record.has_value());
    EXPECT_EQ(deviations->answers[1].null_record, true);
    EXPECT_EQ(deviations->answers[1].size, 80u);
    EXPECT_EQ(deviations->answers[1].flags_all, 3u);
    // The profile gives the plain number 11, which is MMSYSERR_INVALPARAM; a result may be written
    // either way.
    EXPECT_EQ(deviations->answers[1].result, MMSYSERR_INVALPARAM);

    ASSERT_NE(deviations->control(0), nullptr);
    EXPECT_EQ(deviations->control(0)->readback_offset, -2);
    ASSERT_NE(deviations->control(1), nullptr);
    EXPECT_EQ(deviations->control(1)->write_result, MMSYSERR_NOTSUPPORTED);
    ASSERT_NE(deviations->control(2), nullptr);
    EXPECT_TRUE(deviations->control(2)->ignore_writes);
    // Each deviation is set on its own: ignoring writes does not imply unfilled reads.
    EXPECT_FALSE(deviations->control(2)->unfilled_reads);
    ASSERT_NE(deviations->control(3), nullptr);
    EXPECT_TRUE(deviations->control(3)->unfilled_reads);
}

TEST(VirtualMixers, NoMixerKeyMeansNoMixer) {
    VirtualMixers mixers = load("clock = \"simulated\"\n");
    EXPECT_EQ(mixers.count(), 0u);
    DWORD value;
    EXPECT_EQ(mixers.get_value(0, 0, 0, &value), MMSYSERR_BADDEVICEID);
}

// ---- The shipped default profile ----------------------------------------------------------

std::string read_file(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error; with no mixers in it, the
    // count check in the first test below then fails.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Any type not listed here is what the walk below records as skipped. The loop at the end of the
// next test names the same five types, so a change here belongs there too.
bool exercised(DWORD type) {
    switch (type) {
        case MIXERCONTROL_CONTROLTYPE_BOOLEAN:
        case MIXERCONTROL_CONTROLTYPE_MUTE:
        case MIXERCONTROL_CONTROLTYPE_BUTTON:
        case MIXERCONTROL_CONTROLTYPE_UNSIGNED:
        case MIXERCONTROL_CONTROLTYPE_VOLUME:
            return true;
        default:
            return false;
    }
}

TEST(DefaultProfileMixers, HaveTheShapesTheMixerTestWalks) {
    VirtualMixers mixers = load(read_file(MMTEST_SOURCE_DIR "/profiles/default.toml"));
    ASSERT_GT(mixers.count(), 1u);
    bool destination_without_sources = false, source_without_controls = false;
    bool skipped_type = false;
    std::set<DWORD> types;
    for (UINT m = 0; m < mixers.count(); ++m)
        for (const MixerLineInfo& destination : mixers.info(m).destinations) {
            // The flags gather over the whole walk with |=, so one destination or source of each
            // shape, in any mixer, is enough.
            destination_without_sources |= destination.sources.empty();
            for (const MixerLineInfo& source : destination.sources) {
                source_without_controls |= source.controls.empty();
                for (const MixerControlInfo& control : source.controls) {
                    types.insert(control.type);
                    skipped_type |= !exercised(control.type);
                }
            }
        }
    EXPECT_TRUE(destination_without_sources);
    EXPECT_TRUE(source_without_controls);
    EXPECT_TRUE(skipped_type);
    for (DWORD type : {MIXERCONTROL_CONTROLTYPE_BOOLEAN, MIXERCONTROL_CONTROLTYPE_MUTE,
                       MIXERCONTROL_CONTROLTYPE_BUTTON, MIXERCONTROL_CONTROLTYPE_UNSIGNED,
                       MIXERCONTROL_CONTROLTYPE_VOLUME})
        EXPECT_TRUE(types.count(type)) << std::hex << type;
}

// The change the mixer test makes to a level control (one step up, or down when up would
// reach the maximum) stays within the control's range for every control shipped.
TEST(DefaultProfileMixers, LevelChangesStayInRange) {
    VirtualMixers mixers = load(read_file(MMTEST_SOURCE_DIR "/profiles/default.toml"));
    for (UINT m = 0; m < mixers.count(); ++m)
        for (const MixerLineInfo& destination : mixers.info(m).destinations)
            for (const MixerLineInfo& source : destination.sources)
                for (const MixerControlInfo& control : source.controls) {
                    if (control.type != MIXERCONTROL_CONTROLTYPE_UNSIGNED &&
                        control.type != MIXERCONTROL_CONTROLTYPE_VOLUME)
                        continue;
                    DWORD old = 0;
                    // Only slot 0, the control's first value, is tried.
                    ASSERT_EQ(mixers.get_value(m, control.id, 0, &old), MMSYSERR_NOERROR);
                    DWORD sum = old + control.steps;
                    // steps is used as the size of the move. With steps 64 and maximum 65535, 100
                    // becomes 164, while 65500 would give 65564 and so goes down to 65436; a sum
                    // equal to the maximum also goes down.
                    DWORD changed = sum < control.maximum ? sum : old - control.steps;
                    // The arithmetic is unsigned: going down from a value smaller than steps
                    // wraps, as 3 - 10 gives 4294967289, and the upper check then reports it
                    // against a maximum such as 65535.
                    EXPECT_GE(changed, control.minimum) << control.name;
                    EXPECT_LE(changed, control.maximum) << control.name;
                }
}

}  // namespace
