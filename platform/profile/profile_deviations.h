// The deviation keys of a profile's device and mapper tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/deviations/deviations.h"
#include "platform/deviations/wave_deviations.h"
#include "platform/drivers/virtual/virtual_device.h"
#include "platform/profile/profile_reader.h"

namespace mmprofile {

enum class DeviationScope { output_device, input_device, output_mapper, input_mapper, mixer };

// The keys read_deviations() accepts in a table of that scope.
std::vector<std::string_view> deviation_keys(DeviationScope scope);

// Reads the deviation keys of `table` into `deviations`, and for a device the keys its own
// streams apply (how they keep time, what they do to the sound) into `timing` and `sound`
// (both null for the mapper); refusals go to `reader`. The flags that stand for answers
// (busy, wide_caps_unsupported, ...) become answers.
void read_deviations(ProfileReader& reader, const toml::table& table, const std::string& path,
                     DeviationScope scope, mmdev::WaveDeviations* deviations,
                     mmdrv::virt::StreamTiming* timing, mmdrv::virt::SoundFaults* sound);

// Reads the root's `fault` tables: calls of the kernel stand-in that fail on their Nth use.
void read_platform_faults(ProfileReader& reader, const toml::table& root, mmdev::DeviationSet* set);

// Reads the root's `unknown_id` table: answers for ids that name no device or mixer.
void read_unknown_ids(ProfileReader& reader, const toml::table& root, mmdev::DeviationSet* set);

}  // namespace mmprofile
