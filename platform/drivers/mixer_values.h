// How a control's values are laid out in a driver's store: one slot per channel the
// control has (a uniform control has one), times one per item of a multiple-item control.
// The slot of channel c, item i is c * items + i; drivers take that slot as `channel`.
#pragma once

#include <algorithm>

#include "platform/drivers/driver.h"

namespace mmdrv {

inline DWORD control_channels(const MixerLineInfo& line, const MixerControlInfo& control) {
    return (control.flags & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : std::max<DWORD>(line.channels, 1);
}

inline DWORD control_items(const MixerControlInfo& control) {
    return std::max<DWORD>(control.multiple_items, 1);
}

inline DWORD control_value_slots(const MixerLineInfo& line, const MixerControlInfo& control) {
    return control_channels(line, control) * control_items(control);
}

// Controls whose values are signed (LONG) rather than unsigned.
inline bool control_is_signed(const MixerControlInfo& control) {
    DWORD units = control.type & MIXERCONTROL_CT_UNITS_MASK;
    return units == MIXERCONTROL_CT_UNITS_SIGNED || units == MIXERCONTROL_CT_UNITS_DECIBELS;
}

}  // namespace mmdrv
