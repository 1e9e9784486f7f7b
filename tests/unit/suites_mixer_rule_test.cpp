// The mixer test's rule for the value it writes to a control and for judging the read-back.
#include <gtest/gtest.h>

#include "suites/mixer.h"

namespace {

TEST(MixerControlGroup, OnlyFiveTypesAreExercised) {
    EXPECT_EQ(suites::control_group(MIXERCONTROL_CONTROLTYPE_BOOLEAN),
              suites::ControlGroup::switch_value);
    EXPECT_EQ(suites::control_group(MIXERCONTROL_CONTROLTYPE_MUTE),
              suites::ControlGroup::switch_value);
    EXPECT_EQ(suites::control_group(MIXERCONTROL_CONTROLTYPE_BUTTON),
              suites::ControlGroup::switch_value);
    EXPECT_EQ(suites::control_group(MIXERCONTROL_CONTROLTYPE_UNSIGNED),
              suites::ControlGroup::level);
    EXPECT_EQ(suites::control_group(MIXERCONTROL_CONTROLTYPE_VOLUME), suites::ControlGroup::level);
    // Look-alikes of the same class or units are left alone.
    for (DWORD type : {MIXERCONTROL_CONTROLTYPE_ONOFF, MIXERCONTROL_CONTROLTYPE_MONO,
                       MIXERCONTROL_CONTROLTYPE_LOUDNESS, MIXERCONTROL_CONTROLTYPE_STEREOENH,
                       MIXERCONTROL_CONTROLTYPE_BASS_BOOST, MIXERCONTROL_CONTROLTYPE_FADER,
                       MIXERCONTROL_CONTROLTYPE_BASS, MIXERCONTROL_CONTROLTYPE_TREBLE,
                       MIXERCONTROL_CONTROLTYPE_SIGNED, MIXERCONTROL_CONTROLTYPE_DECIBELS,
                       MIXERCONTROL_CONTROLTYPE_PERCENT, MIXERCONTROL_CONTROLTYPE_CUSTOM,
                       MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER, 0x50030001u | 0x80000000u})
        EXPECT_EQ(suites::control_group(type), suites::ControlGroup::skipped) << std::hex << type;
}

struct ValueCase {
    suites::ControlGroup group;
    DWORD old_value;
    DWORD maximum;
    DWORD steps;
    DWORD expected;
};

TEST(MixerChangedValue, SwitchesToggleAndLevelsStep) {
    const ValueCase cases[] = {
        // A switch toggles; any non-zero value counts as on. Range and steps play no part.
        {suites::ControlGroup::switch_value, 0, 1, 0, 1},
        {suites::ControlGroup::switch_value, 1, 1, 0, 0},
        {suites::ControlGroup::switch_value, 5, 1, 0, 0},
        {suites::ControlGroup::switch_value, 0xFFFFFFFF, 0, 7, 0},
        // A level adds the step count while the sum stays strictly below the maximum...
        {suites::ControlGroup::level, 0, 65535, 64, 64},
        {suites::ControlGroup::level, 65470, 65535, 64, 65534},
        // ...and subtracts it once the sum reaches the maximum.
        {suites::ControlGroup::level, 65471, 65535, 64, 65407},
        {suites::ControlGroup::level, 65535, 65535, 64, 65471},
        // A step count of 0 writes the old value again.
        {suites::ControlGroup::level, 300, 65535, 0, 300},
        {suites::ControlGroup::level, 65535, 65535, 0, 65535},
        // A maximum of 0 never lets the sum through unless the addition wrapped.
        {suites::ControlGroup::level, 100, 0, 10, 90},
        // The subtraction wraps below 0 and is not clamped to the minimum.
        {suites::ControlGroup::level, 0, 10, 64, 4294967232u},
        {suites::ControlGroup::level, 0, 0, 1, 0xFFFFFFFF},
        // The addition wraps too, and a wrapped sum below the maximum is taken.
        {suites::ControlGroup::level, 0xFFFFFFF0, 65535, 0x20, 0x10},
        {suites::ControlGroup::level, 0xFFFFFFF0, 0xFFFFFFFF, 0x08, 0xFFFFFFF8},
        // A skipped control is never changed.
        {suites::ControlGroup::skipped, 42, 65535, 64, 42},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(suites::changed_control_value(c.group, c.old_value, c.maximum, c.steps),
                  c.expected)
            << "group " << static_cast<int>(c.group) << " old " << c.old_value << " max "
            << c.maximum << " steps " << c.steps;
    }
}

struct ReadBackCase {
    suites::ControlGroup group;
    DWORD written;
    DWORD read_back;
    bool matches;
};

TEST(MixerReadBack, SwitchesExactLevelsWithinOneUnit) {
    const ReadBackCase cases[] = {
        {suites::ControlGroup::switch_value, 1, 1, true},
        {suites::ControlGroup::switch_value, 0, 0, true},
        {suites::ControlGroup::switch_value, 0, 1, false},
        {suites::ControlGroup::switch_value, 1, 2, false},
        {suites::ControlGroup::level, 64, 64, true},
        {suites::ControlGroup::level, 64, 63, true},
        {suites::ControlGroup::level, 64, 65, true},
        {suites::ControlGroup::level, 64, 62, false},
        {suites::ControlGroup::level, 64, 66, false},
        // The difference is a signed 32-bit one, so it works across the wrap.
        {suites::ControlGroup::level, 0xFFFFFFFF, 0, true},
        {suites::ControlGroup::level, 0, 0xFFFFFFFF, true},
        {suites::ControlGroup::level, 0xFFFFFFFE, 0, false},
        {suites::ControlGroup::level, 4294967232u, 0, false},
        {suites::ControlGroup::level, 0x80000000, 0x7FFFFFFF, true},
    };
    for (const ReadBackCase& c : cases) {
        EXPECT_EQ(suites::read_back_matches(c.group, c.written, c.read_back), c.matches)
            << "group " << static_cast<int>(c.group) << " written " << c.written << " read "
            << c.read_back;
    }
}

}  // namespace
