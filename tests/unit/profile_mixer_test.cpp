// Broken mixer profiles are refused with the file, the line and the dotted key at fault.
#include <gtest/gtest.h>

#include "platform/drivers/virtual/virtual_mixers.h"
#include "platform/profile/mixer_profile.h"
#include "platform/profile/profile.h"

namespace {

namespace toml = mmprofile::toml;

// One row of the table below: a profile text with its fault and the refusal expected for it.
// `what` is only shown in the trace of a failing row, while the other fields are compared with the
// reader's answer.
struct BrokenCase {
    const char* what;
    const char* text;
    // Counted from 1 in the text after the macros are expanded. A wrong value is expected at its
    // own line, a missing key at the header of the table that lacks it: CONTROL alone, without a
    // type, gives 7, the line of the control's header.
    int line;
    // The dotted path from the root, with the position of a table or list item in brackets,
    // counted from 0. The second [[mixer]] is therefore mixer[1].
    const char* key;
    const char* message;  // a part of the reason
};

// Every case starts from a valid mixer; line 1 is "[[mixer]]".
#define MIXER "[[mixer]]\nname = \"M\"\n"
#define DEST MIXER "[[mixer.destination]]\nname = \"D\"\n"
#define SOURCE DEST "[[mixer.destination.source]]\nname = \"S\"\n"
#define CONTROL SOURCE "[[mixer.destination.source.control]]\nname = \"C\"\n"

// Some rows depend on a default set by what they leave out. A source without `channels` takes a
// list of one value, so [1, 2] is refused at `value` itself. The row after it sets channels = 2,
// gets past the length, and is refused at the second item, value[1].
const BrokenCase cases[] = {
    {"mixer is not an array", "mixer = 3\n", 1, "mixer", "array of tables"},
    {"single table", "[mixer]\nname = \"M\"\n", 1, "mixer", "array of tables"},
    {"unknown mixer key", MIXER "colour = 1\n", 3, "mixer[0].colour", "unknown key"},
    {"missing name", "[[mixer]]\nmid = 1\n", 1, "mixer[0].name", "missing"},
    {"name not a string", "[[mixer]]\nname = 5\n", 2, "mixer[0].name", "string"},
    {"mid too large", MIXER "mid = 65536\n", 3, "mixer[0].mid", "must be from"},
    {"negative driver version", MIXER "driver_version = -1\n", 3, "mixer[0].driver_version",
     "must be from"},
    {"driver version not MAJOR.MINOR", MIXER "driver_version = \"5.x\"\n", 3,
     "mixer[0].driver_version", "MAJOR.MINOR"},
    {"target minor version above 255", DEST "target = { driver_version = \"1.256\" }\n", 5,
     "mixer[0].destination[0].target.driver_version", "MAJOR.MINOR"},
    {"second mixer", MIXER "[[mixer]]\nname = \"N\"\npid = \"x\"\n", 5, "mixer[1].pid", "integer"},
    {"destination not a table", MIXER "destination = [1]\n", 3, "mixer[0].destination[0]", "table"},
    {"unknown destination key", DEST "sources = 1\n", 5, "mixer[0].destination[0].sources",
     "unknown key"},
    {"unknown component name", DEST "component_type = \"DST_CAR\"\n", 5,
     "mixer[0].destination[0].component_type", "DST_CAR"},
    {"component type of the wrong type", DEST "component_type = 1.5\n", 5,
     "mixer[0].destination[0].component_type", "name or a number"},
    {"no channels", DEST "channels = 0\n", 5, "mixer[0].destination[0].channels", "must be from"},
    {"active not a boolean", DEST "active = 1\n", 5, "mixer[0].destination[0].active",
     "true or false"},
    {"unknown target key", DEST "target = { type = \"WAVEOUT\", id = 0 }\n", 5,
     "mixer[0].destination[0].target.id", "unknown key"},
    {"unknown target type", DEST "target = { type = \"SPEAKER\" }\n", 5,
     "mixer[0].destination[0].target.type", "SPEAKER"},
    {"sources of a source", SOURCE "[[mixer.destination.source.source]]\nname = \"T\"\n", 7,
     "mixer[0].destination[0].source[0].source", "unknown key"},
    {"missing control type", CONTROL, 7, "mixer[0].destination[0].source[0].control[0].type",
     "missing"},
    {"unknown control type", CONTROL "type = \"KNOB\"\n", 9,
     "mixer[0].destination[0].source[0].control[0].type", "KNOB"},
    {"unknown control flag", CONTROL "type = \"VOLUME\"\nflags = [\"UNIFORM\", \"LOUD\"]\n", 10,
     "mixer[0].destination[0].source[0].control[0].flags[1]", "flag name"},
    {"multiple without items", CONTROL "type = \"MUX\"\nflags = [\"MULTIPLE\"]\n", 10,
     "mixer[0].destination[0].source[0].control[0].flags", "multiple_items"},
    {"item names not matching",
     CONTROL "type = \"MUX\"\nmultiple_items = 2\nitem_names = [\"a\"]\n", 11,
     "mixer[0].destination[0].source[0].control[0].item_names", "multiple_items"},
    {"min above max", CONTROL "type = \"VOLUME\"\nmin = 10\nmax = 5\n", 11,
     "mixer[0].destination[0].source[0].control[0].max", "above"},
    {"negative unsigned min", CONTROL "type = \"VOLUME\"\nmin = -1\n", 10,
     "mixer[0].destination[0].source[0].control[0].min", "must be from"},
    {"value above max", CONTROL "type = \"VOLUME\"\nmax = 100\nvalue = 101\n", 11,
     "mixer[0].destination[0].source[0].control[0].value", "must be from"},
    {"value of a switch", CONTROL "type = \"MUTE\"\nvalue = 2\n", 10,
     "mixer[0].destination[0].source[0].control[0].value", "must be from"},
    {"one value per channel", CONTROL "type = \"VOLUME\"\nvalue = [1, 2]\n", 10,
     "mixer[0].destination[0].source[0].control[0].value", "list of 1"},
    {"a value in the list",
     SOURCE "channels = 2\n[[mixer.destination.source.control]]\n"
            "name = \"C\"\ntype = \"VOLUME\"\nvalue = [1, \"2\"]\n",
     11, "mixer[0].destination[0].source[0].control[0].value[1]", "integer"},
    {"unknown control key", CONTROL "type = \"VOLUME\"\nstep = 4\n", 10,
     "mixer[0].destination[0].source[0].control[0].step", "unknown key"},
    {"unknown write result", CONTROL "type = \"VOLUME\"\nwrite_result = \"FAIL\"\n", 10,
     "mixer[0].destination[0].source[0].control[0].write_result", "FAIL"},
    {"readback offset too large", CONTROL "type = \"VOLUME\"\nreadback_offset = 0x80000000\n", 10,
     "mixer[0].destination[0].source[0].control[0].readback_offset", "must be from"},
    {"unfilled reads not a boolean", CONTROL "type = \"VOLUME\"\nunfilled_reads = 1\n", 10,
     "mixer[0].destination[0].source[0].control[0].unfilled_reads", "true or false"},
    {"answer for another device",
     MIXER "[[mixer.answer]]\noperation = \"waveOutOpen\"\n"
           "result = \"MMSYSERR_ERROR\"\n",
     4, "mixer[0].answer[0].operation", "not a mixer operation"},
    {"answer without result", MIXER "[[mixer.answer]]\noperation = \"mixerOpen\"\n", 3,
     "mixer[0].answer[0].result", "missing"},
    {"answer with unknown key",
     MIXER "[[mixer.answer]]\noperation = \"mixerOpen\"\n"
           "result = 0\nflag = 1\n",
     6, "mixer[0].answer[0].flag", "unknown key"},
    {"answer flags too large",
     MIXER "[[mixer.answer]]\noperation = \"mixerOpen\"\n"
           "result = 0\nflags = 0x100000000\n",
     6, "mixer[0].answer[0].flags", "must be from"},
};

// Sends each text through both ways of reading mixers, a finished tree and the streaming parse of
// a whole profile, and expects the same refusal from both.
TEST(MixerProfile, BrokenProfilesAreRefusedWithLineAndKey) {
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The texts have to be well-formed TOML, since the tree is built before the mixer reader
        // sees it. Broken syntax belongs in the tests of whole profiles.
        toml::table root = toml::parse(c.text);
        std::vector<mmdrv::virt::VirtualMixer> mixers;
        std::vector<mmdev::MixerDeviations> deviations;
        mmprofile::ProfileReason error;
        EXPECT_FALSE(
            mmprofile::read_mixer_profile(root, "broken.toml", &mixers, &deviations, &error));
        EXPECT_EQ(error.file, "broken.toml");
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.key, c.key);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        // Nothing of a refused text may be handed over, not even its good part: in the row "second
        // mixer" the first mixer is valid, and the list still has to stay empty.
        EXPECT_TRUE(mixers.empty());
        EXPECT_TRUE(deviations.empty());
        // A whole profile reads its mixers table by table as it parses: the same refusal.
        mmprofile::Profile profile;
        mmprofile::ProfileReason streamed;
        EXPECT_FALSE(mmprofile::parse_profile(c.text, "broken.toml", "", &profile, &streamed));
        // Comparing the described lines covers the file, line, key and full message at once, where
        // the checks above look for just a part of the message.
        EXPECT_EQ(mmprofile::describe(streamed), mmprofile::describe(error));
    }
}

// The reader appends to the caller's lists, and a refused call has to leave them as they were.
TEST(MixerProfile, RefusedProfileKeepsTheMixersReadBefore) {
    std::vector<mmdrv::virt::VirtualMixer> mixers;
    std::vector<mmdev::MixerDeviations> deviations;
    mmprofile::ProfileReason error;
    ASSERT_TRUE(mmprofile::read_mixer_profile(toml::parse(MIXER), "good.toml", &mixers, &deviations,
                                              &error));
    // The first table of this text is valid and the second lacks its name. Were tables appended as
    // they are read, the list would hold two mixers afterwards instead of one.
    EXPECT_FALSE(mmprofile::read_mixer_profile(toml::parse(MIXER "[[mixer]]\nmid = 1\n"),
                                               "bad.toml", &mixers, &deviations, &error));
    // Stops the test here on a wrong count, because the last check indexes the list.
    ASSERT_EQ(mixers.size(), 1u);
    // The deviations run parallel to the mixers: this mixer states none and still has its entry.
    EXPECT_EQ(deviations.size(), 1u);
    EXPECT_EQ(mixers[0].info.name, "M");
}

}  // namespace
