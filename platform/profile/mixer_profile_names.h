// Names that mixer profiles use for the numeric fields of the mixer records.
#pragma once

#include <optional>
#include <string_view>

#include "platform/mmsystem.h"

namespace mmprofile {

struct NamedValue {
    std::string_view name;
    DWORD value;
};

template <size_t N>
std::optional<DWORD> value_of_name(const NamedValue (&table)[N], std::string_view name) {
    for (const NamedValue& entry : table)
        if (name == entry.name) return entry.value;
    return std::nullopt;
}

// Each table names values without the platform's prefix: "DST_SPEAKERS", "WAVEOUT",
// "VOLUME", "UNIFORM".
extern const NamedValue mixer_component_types[20];
extern const NamedValue mixer_target_types[6];
extern const NamedValue mixer_control_types[31];
extern const NamedValue mixer_control_flags[3];

}  // namespace mmprofile
