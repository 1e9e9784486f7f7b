// Reads the `mixer` array of a profile into mixer trees, initial control values and the
// deviations each mixer shows. See docs/profiles.md, "Mixers", for the keys.
#pragma once

#include <string>
#include <vector>

#include "platform/deviations/mixer_deviations.h"
#include "platform/drivers/virtual/virtual_mixers.h"
#include "platform/profile/profile_reason.h"
#include "platform/profile/profile_toml.h"

namespace mmprofile {

// Reads the mixers into `mixers` and the deviations of each (by mixer id) into `deviations`.
// Returns false and fills `reason` (file, line, dotted key, reason) when refused; neither
// list is changed then.
bool read_mixer_profile(const toml::table& root, const std::string& file,
                        std::vector<mmdrv::virt::VirtualMixer>* mixers,
                        std::vector<mmdev::MixerDeviations>* deviations, ProfileReason* reason);

}  // namespace mmprofile
