// Reads the `mixer` array of a profile into mixer trees, initial control values and the
// deviations each mixer shows. See docs/profiles.md, "Mixers", for the keys.
#pragma once

#include <string>
#include <vector>

#include "platform/deviations/mixer_deviations.h"
#include "platform/drivers/driver.h"
#include "platform/profile/profile_error.h"
#include "platform/profile/profile_toml.h"

namespace mmprofile {

struct MixerModel {
    mmdrv::MixerInfo info;
    // Indexed by control id (ids run from 0 in tree order); slots as in mixer_values.h.
    std::vector<std::vector<DWORD>> values;
    mmdev::MixerDeviations deviations;
};

// Returns false and fills `error` (file, line, dotted key, reason) when refused.
bool read_mixer_profile(const toml::table& root, const std::string& file,
                        std::vector<MixerModel>* mixers, ProfileError* error);

}  // namespace mmprofile
