// The mixer test's rule for the value it writes to a control and for judging the read-back.
#include <gtest/gtest.h>

#include "suites/mixer.h"

namespace {

TEST(MixerControlGroup, OnlyFiveTypesAreExercised) {
    EXPECT_EQ(control_group(MIXERCONTROL_CONTROLTYPE_BOOLEAN), ControlGroup::switch_value);
    EXPECT_EQ(control_group(MIXERCONTROL_CONTROLTYPE_MUTE), ControlGroup::switch_value);
    EXPECT_EQ(control_group(MIXERCONTROL_CONTROLTYPE_BUTTON), ControlGroup::switch_value);
    EXPECT_EQ(control_group(MIXERCONTROL_CONTROLTYPE_UNSIGNED), ControlGroup::level);
    EXPECT_EQ(control_group(MIXERCONTROL_CONTROLTYPE_VOLUME), ControlGroup::level);
    // Look-alikes of the same class or units are left alone.
    for (DWORD type : {MIXERCONTROL_CONTROLTYPE_ONOFF, MIXERCONTROL_CONTROLTYPE_MONO,
                       MIXERCONTROL_CONTROLTYPE_LOUDNESS, MIXERCONTROL_CONTROLTYPE_STEREOENH,
                       MIXERCONTROL_CONTROLTYPE_BASS_BOOST, MIXERCONTROL_CONTROLTYPE_FADER,
                       MIXERCONTROL_CONTROLTYPE_BASS, MIXERCONTROL_CONTROLTYPE_TREBLE,
                       MIXERCONTROL_CONTROLTYPE_SIGNED, MIXERCONTROL_CONTROLTYPE_DECIBELS,
                       MIXERCONTROL_CONTROLTYPE_PERCENT, MIXERCONTROL_CONTROLTYPE_CUSTOM,
                       MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER, 0x50030001u | 0x80000000u})
        EXPECT_EQ(control_group(type), ControlGroup::skipped) << std::hex << type;
}

struct ValueCase {
    ControlGroup group;
    DWORD old_value;
    DWORD maximum;
    DWORD steps;
    DWORD expected;
};

TEST(MixerChangedValue, SwitchesToggleAndLevelsStep) {
    const ValueCase cases[] = {
        // A switch toggles; any non-zero value counts as on. Range and steps play no part.
        {ControlGroup::switch_value, 0, 1, 0, 1},
        {ControlGroup::switch_value, 1, 1, 0, 0},
        {ControlGroup::switch_value, 5, 1, 0, 0},
        {ControlGroup::switch_value, 0xFFFFFFFF, 0, 7, 0},
        // A level adds the step count while the sum stays strictly below the maximum...
        {ControlGroup::level, 0, 65535, 64, 64},
        {ControlGroup::level, 65470, 65535, 64, 65534},
        // ...and subtracts it once the sum reaches the maximum.
        {ControlGroup::level, 65471, 65535, 64, 65407},
        {ControlGroup::level, 65535, 65535, 64, 65471},
        // A step count of 0 writes the old value again.
        {ControlGroup::level, 300, 65535, 0, 300},
        {ControlGroup::level, 65535, 65535, 0, 65535},
        // A maximum of 0 never lets the sum through unless the addition wrapped.
        {ControlGroup::level, 100, 0, 10, 90},
        // The subtraction wraps below 0 and is not clamped to the minimum.
        {ControlGroup::level, 0, 10, 64, 4294967232u},
        {ControlGroup::level, 0, 0, 1, 0xFFFFFFFF},
        // The addition wraps too, and a wrapped sum below the maximum is taken.
        {ControlGroup::level, 0xFFFFFFF0, 65535, 0x20, 0x10},
        {ControlGroup::level, 0xFFFFFFF0, 0xFFFFFFFF, 0x08, 0xFFFFFFF8},
        // A skipped control is never changed.
        {ControlGroup::skipped, 42, 65535, 64, 42},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(changed_control_value(c.group, c.old_value, c.maximum, c.steps), c.expected)
            << "group " << static_cast<int>(c.group) << " old " << c.old_value << " max "
            << c.maximum << " steps " << c.steps;
    }
}

struct ReadBackCase {
    ControlGroup group;
    DWORD written;
    DWORD read_back;
    bool matches;
};

TEST(MixerReadBack, SwitchesExactLevelsWithinOneUnit) {
    const ReadBackCase cases[] = {
        {ControlGroup::switch_value, 1, 1, true},
        {ControlGroup::switch_value, 0, 0, true},
        {ControlGroup::switch_value, 0, 1, false},
        {ControlGroup::switch_value, 1, 2, false},
        {ControlGroup::level, 64, 64, true},
        {ControlGroup::level, 64, 63, true},
        {ControlGroup::level, 64, 65, true},
        {ControlGroup::level, 64, 62, false},
        {ControlGroup::level, 64, 66, false},
        // The difference is a signed 32-bit one, so it works across the wrap.
        {ControlGroup::level, 0xFFFFFFFF, 0, true},
        {ControlGroup::level, 0, 0xFFFFFFFF, true},
        {ControlGroup::level, 0xFFFFFFFE, 0, false},
        {ControlGroup::level, 4294967232u, 0, false},
        {ControlGroup::level, 0x80000000, 0x7FFFFFFF, true},
    };
    for (const ReadBackCase& c : cases) {
        EXPECT_EQ(read_back_matches(c.group, c.written, c.read_back), c.matches)
            << "group " << static_cast<int>(c.group) << " written " << c.written << " read "
            << c.read_back;
    }
}

}  // namespace
