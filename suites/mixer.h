// The "mixer" test: every mixer through the ANSI and then the wide operations, with the
// change and restore of its switch, volume and unsigned controls.
#pragma once

#include "platform/mmsystem.h"

namespace suites {

// How a control's value is changed and judged; every other type is left alone.
enum class ControlGroup {
    skipped,
    switch_value,  // BOOLEAN, MUTE, BUTTON: the value is toggled
    level,         // UNSIGNED, VOLUME: the value is moved by the control's step count
};

ControlGroup control_group(DWORD control_type);

// The value the test writes: a switch toggles (any non-zero value gives 0); a level adds
// the step count when the sum stays below the maximum and subtracts it otherwise, both in
// wrapping 32-bit arithmetic, with no clamping and no look at the minimum.
DWORD changed_control_value(ControlGroup group, DWORD old_value, DWORD maximum, DWORD steps);

// Whether a value read back after writing `written` shows the change: exactly for a switch,
// within one unit (as a signed 32-bit difference) for a level.
bool read_back_matches(ControlGroup group, DWORD written, DWORD read_back);

// Reads, changes, reads back, restores and confirms one control of an open mixer. The line's
// channel count lets a control whose channels differ get each channel's value back.
void test_control_value_a(HMIXER mixer, const MIXERCONTROLA* control, DWORD line_channels);
void test_control_value_w(HMIXER mixer, const MIXERCONTROLW* control, DWORD line_channels);

// Probes, walks (and in interactive mode lists) one mixer device.
void test_mixer_device_a(UINT device_id);
void test_mixer_device_w(UINT device_id);

// One pass over every mixer device, with the invalid-id probes first.
void run_mixer_tests_a();
void run_mixer_tests_w();

// How long a run waits, in milliseconds of wall time, for another run that holds a mixer
// before it leaves that mixer's controls alone (tests shorten it).
extern unsigned mixer_lock_wait_ms;

// How long, in milliseconds of wall time, restores that no read confirmed are tried again
// before the mixer is closed or an interrupted run ends (tests shorten it).
extern unsigned mixer_put_back_patience_ms;

// After a write on a control failed or timed out, how long, in milliseconds of wall time, the
// reads must go on showing its old value before its restore counts as confirmed (tests
// shorten it).
extern unsigned mixer_reconfirm_after_failed_write_ms;

// The entry of the "mixer" test: the ANSI pass, then the wide pass.
void run_mixer_test();

}  // namespace suites
