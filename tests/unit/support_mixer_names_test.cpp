// Names of mixer line and control fields: each table whole, its neighbours, the flag texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/mixer_names.h"

namespace {

// One value and the exact text expected for it; the three type tables below share this shape.
struct Row {
    DWORD value;
    const char* name;
};

// Two runs of consecutive values, destinations from 0x0000 and sources from 0x1000. The gap
// between them, 0x0009 to 0x0FFF, has to come out as unknown.
const std::vector<Row> component_types = {
    {0x0000, "MIXERLINE_COMPONENTTYPE_DST_UNDEFINED"},
    {0x0001, "MIXERLINE_COMPONENTTYPE_DST_DIGITAL"},
    {0x0002, "MIXERLINE_COMPONENTTYPE_DST_LINE"},
    {0x0003, "MIXERLINE_COMPONENTTYPE_DST_MONITOR"},
    {0x0004, "MIXERLINE_COMPONENTTYPE_DST_SPEAKERS"},
    {0x0005, "MIXERLINE_COMPONENTTYPE_DST_HEADPHONES"},
    {0x0006, "MIXERLINE_COMPONENTTYPE_DST_TELEPHONE"},
    {0x0007, "MIXERLINE_COMPONENTTYPE_DST_WAVEIN"},
    {0x0008, "MIXERLINE_COMPONENTTYPE_DST_VOICEIN"},
    {0x1000, "MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED"},
    {0x1001, "MIXERLINE_COMPONENTTYPE_SRC_DIGITAL"},
    {0x1002, "MIXERLINE_COMPONENTTYPE_SRC_LINE"},
    {0x1003, "MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE"},
    {0x1004, "MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER"},
    {0x1005, "MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC"},
    {0x1006, "MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE"},
    {0x1007, "MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER"},
    {0x1008, "MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT"},
    {0x1009, "MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY"},
    {0x100A, "MIXERLINE_COMPONENTTYPE_SRC_ANALOG"},
};

const std::vector<Row> target_types = {
    {0, "MIXERLINE_TARGETTYPE_UNDEFINED"}, {1, "MIXERLINE_TARGETTYPE_WAVEOUT"},
    {2, "MIXERLINE_TARGETTYPE_WAVEIN"},    {3, "MIXERLINE_TARGETTYPE_MIDIOUT"},
    {4, "MIXERLINE_TARGETTYPE_MIDIIN"},    {5, "MIXERLINE_TARGETTYPE_AUX"},
};

// The values are sparse: some rows are direct neighbours, such as 0x10020000 and 0x10020001, while
// 0x20012277 stands far from the 0x20010005 before it. A lookup by range or by the high digits
// alone would name values that have no row.
const std::vector<Row> control_types = {
    {0x00000000, "MIXERCONTROL_CONTROLTYPE_CUSTOM"},
    {0x10010000, "MIXERCONTROL_CONTROLTYPE_BOOLEANMETER"},
    {0x10020000, "MIXERCONTROL_CONTROLTYPE_SIGNEDMETER"},
    {0x10020001, "MIXERCONTROL_CONTROLTYPE_PEAKMETER"},
    {0x10030000, "MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER"},
    {0x20010000, "MIXERCONTROL_CONTROLTYPE_BOOLEAN"},
    {0x20010001, "MIXERCONTROL_CONTROLTYPE_ONOFF"},
    {0x20010002, "MIXERCONTROL_CONTROLTYPE_MUTE"},
    {0x20010003, "MIXERCONTROL_CONTROLTYPE_MONO"},
    {0x20010004, "MIXERCONTROL_CONTROLTYPE_LOUDNESS"},
    {0x20010005, "MIXERCONTROL_CONTROLTYPE_STEREOENH"},
    {0x20012277, "MIXERCONTROL_CONTROLTYPE_BASS_BOOST"},
    {0x21010000, "MIXERCONTROL_CONTROLTYPE_BUTTON"},
    {0x30020000, "MIXERCONTROL_CONTROLTYPE_SIGNED"},
    {0x30030000, "MIXERCONTROL_CONTROLTYPE_UNSIGNED"},
    {0x30040000, "MIXERCONTROL_CONTROLTYPE_DECIBELS"},
    {0x30050000, "MIXERCONTROL_CONTROLTYPE_PERCENT"},
    {0x40020000, "MIXERCONTROL_CONTROLTYPE_SLIDER"},
    {0x40020001, "MIXERCONTROL_CONTROLTYPE_PAN"},
    {0x40020002, "MIXERCONTROL_CONTROLTYPE_QSOUNDPAN"},
    {0x50030000, "MIXERCONTROL_CONTROLTYPE_FADER"},
    {0x50030001, "MIXERCONTROL_CONTROLTYPE_VOLUME"},
    {0x50030002, "MIXERCONTROL_CONTROLTYPE_BASS"},
    {0x50030003, "MIXERCONTROL_CONTROLTYPE_TREBLE"},
    {0x50030004, "MIXERCONTROL_CONTROLTYPE_EQUALIZER"},
    {0x60030000, "MIXERCONTROL_CONTROLTYPE_MICROTIME"},
    {0x61030000, "MIXERCONTROL_CONTROLTYPE_MILLITIME"},
    {0x70010000, "MIXERCONTROL_CONTROLTYPE_SINGLESELECT"},
    {0x70010001, "MIXERCONTROL_CONTROLTYPE_MUX"},
    {0x71010000, "MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT"},
    {0x71010001, "MIXERCONTROL_CONTROLTYPE_MIXER"},
};

// A plain scan of the expected rows, so that deciding which neighbours are real entries does not
// depend on the functions under test.
bool in_table(const std::vector<Row>& table, DWORD value) {
    for (const Row& row : table) {
        if (row.value == value) return true;
    }
    return false;
}

// Every row gives its name; the values on either side of a row (wrapping at 0), and the
// row's value with a high or low bit added, give "UNKNOWN" unless they are rows themselves.
void expect_whole_table(const std::vector<Row>& table, const char* (*name_of)(DWORD)) {
    for (const Row& row : table) {
        EXPECT_STREQ(name_of(row.value), row.name) << std::hex << row.value;
        // For the row with value 0 the probes are 0xFFFFFFFF, 1, 0x80000000 and 0x100. The two
        // added bits catch a lookup that masks or narrows its argument: one that ignored bit 31
        // would still name 0x80000000.
        for (DWORD near :
             {row.value - 1, row.value + 1, row.value | 0x80000000u, row.value | 0x00000100u}) {
            // In a run of consecutive values the neighbours are rows too. For 0x0001 both 0x0000
            // and 0x0002 are skipped here, and each is checked for its own name when the loop
            // reaches it.
            if (in_table(table, near)) continue;
            EXPECT_STREQ(name_of(near), "UNKNOWN") << std::hex << near;
        }
    }
}

TEST(MixerTypeNames, ComponentTypesWhole) {
    // The row count is pinned because the loops walk only what the table holds; a row deleted by
    // accident would otherwise just shrink the test.
    EXPECT_EQ(component_types.size(), 20u);
    expect_whole_table(component_types, support::component_type_name);
    // The edges of both runs: one past the last destination, one before the first source and one
    // past the last source, then the largest DWORD.
    for (DWORD value : {0x0009u, 0x0FFFu, 0x100Bu, 0xFFFFFFFFu})
        EXPECT_STREQ(support::component_type_name(value), "UNKNOWN") << std::hex << value;
}

TEST(MixerTypeNames, TargetTypesWhole) {
    EXPECT_EQ(target_types.size(), 6u);
    expect_whole_table(target_types, support::target_type_name);
    for (DWORD value : {6u, 0xFFFFFFFFu})
        EXPECT_STREQ(support::target_type_name(value), "UNKNOWN") << std::hex << value;
}

TEST(MixerTypeNames, ControlTypesWhole) {
    EXPECT_EQ(control_types.size(), 31u);
    expect_whole_table(control_types, support::control_type_name);
    // One past EQUALIZER, one past STEREOENH and one before BASS_BOOST. The last value, 0x1002, is
    // a component type, so it shows that the two tables are kept apart.
    for (DWORD value : {0x50030005u, 0x20010006u, 0x20012276u, 0x00001002u})
        EXPECT_STREQ(support::control_type_name(value), "UNKNOWN") << std::hex << value;
}

struct FlagCase {
    DWORD flags;
    const char* text;
};

TEST(MixerFlagTexts, LineFlagsInTableOrder) {
    // Bits without a name are dropped silently: 0x00000003 gives the same text as 0x00000001.
    // 0x7FFF7FFE is the complement of the three named bits together, 0x80008001, so it has to give
    // an empty text.
    const FlagCase cases[] = {
        {0x00000000, ""},
        {0x00000001, "MIXERLINE_LINEF_ACTIVE"},
        {0x00008000, "MIXERLINE_LINEF_DISCONNECTED"},
        {0x80000000, "MIXERLINE_LINEF_SOURCE"},
        {0x00000003, "MIXERLINE_LINEF_ACTIVE"},
        {0x80000001, "MIXERLINE_LINEF_ACTIVE|MIXERLINE_LINEF_SOURCE"},
        {0x80008000, "MIXERLINE_LINEF_DISCONNECTED|MIXERLINE_LINEF_SOURCE"},
        {0x80008001, "MIXERLINE_LINEF_ACTIVE|MIXERLINE_LINEF_DISCONNECTED|MIXERLINE_LINEF_SOURCE"},
        {0xFFFFFFFF, "MIXERLINE_LINEF_ACTIVE|MIXERLINE_LINEF_DISCONNECTED|MIXERLINE_LINEF_SOURCE"},
        {0x7FFF7FFE, ""},
    };
    for (const FlagCase& c : cases)
        EXPECT_STREQ(support::line_flags_text(c.flags), c.text) << std::hex << c.flags;
    // The longest line text: names of 22, 28 and 22 characters plus two bars make 74, so a buffer
    // for it needs 75 bytes with the terminator. A change to a name or separator shows up here.
    EXPECT_EQ(strlen(support::line_flags_text(0x80008001)), 74u);
}

TEST(MixerFlagTexts, ControlFlagsInTableOrder) {
    // 0x00000004 is the first bit above the two low named ones and yields nothing. The bar stands
    // between names only, so a single flag has none, and 0x80000002 has one even though the bits
    // between its two flags are clear.
    const FlagCase cases[] = {
        {0x00000000, ""},
        {0x00000004, ""},
        {0x00000001, "MIXERCONTROL_CONTROLF_UNIFORM"},
        {0x00000002, "MIXERCONTROL_CONTROLF_MULTIPLE"},
        {0x80000000, "MIXERCONTROL_CONTROLF_DISABLED"},
        {0x80000002, "MIXERCONTROL_CONTROLF_MULTIPLE|MIXERCONTROL_CONTROLF_DISABLED"},
        {0x80000003,
         "MIXERCONTROL_CONTROLF_UNIFORM|MIXERCONTROL_CONTROLF_MULTIPLE|"
         "MIXERCONTROL_CONTROLF_DISABLED"},
        {0xFFFFFFFF,
         "MIXERCONTROL_CONTROLF_UNIFORM|MIXERCONTROL_CONTROLF_MULTIPLE|"
         "MIXERCONTROL_CONTROLF_DISABLED"},
    };
    for (const FlagCase& c : cases)
        EXPECT_STREQ(support::control_flags_text(c.flags), c.text) << std::hex << c.flags;
    // The longest control text: 29, 30 and 30 characters plus two bars make 91, which takes 92
    // bytes with the terminator.
    EXPECT_EQ(strlen(support::control_flags_text(0x80000003)), 91u);
}

// Each flag operation reuses its own buffer: a later call replaces the earlier text, and
// the other operation's call leaves it alone.
TEST(MixerFlagTexts, EachOperationOwnsOneBuffer) {
    const char* first = support::line_flags_text(0x80008001);
    const char* second = support::line_flags_text(0x00000001);
    // Compares the pointers, not the texts: both calls must return the same buffer. The old
    // pointer therefore reads the newer, shorter text in the next check, so a caller who needs a
    // text for longer has to copy it.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "MIXERLINE_LINEF_ACTIVE");

    const char* control = support::control_flags_text(0x80000003);
    // Again a pointer comparison. A buffer shared by the two operations would have replaced the
    // line text that the next check reads.
    EXPECT_NE(control, first);
    EXPECT_STREQ(first, "MIXERLINE_LINEF_ACTIVE");
    // The opposite direction: emptying the line buffer must leave the control text whole.
    support::line_flags_text(0);
    EXPECT_STREQ(control,
                 "MIXERCONTROL_CONTROLF_UNIFORM|MIXERCONTROL_CONTROLF_MULTIPLE|"
                 "MIXERCONTROL_CONTROLF_DISABLED");
}

}  // namespace
