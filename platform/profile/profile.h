// Reading a profile: the virtual devices it describes and the deviations it switches on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/deviations/deviations.h"
#include "platform/drivers/virtual/virtual_driver.h"
#include "platform/profile/profile_reason.h"

namespace mmprofile {

// Everything a profile says: the devices the virtual driver offers, and the deviations that
// the selection installs beside it.
struct Profile {
    mmdrv::virt::VirtualDescription devices;
    mmdev::DeviationSet deviations;
};

// Reads a profile. `file` names it in errors; relative WAV paths are taken from
// `base_dir` (empty: the working directory).
bool parse_profile(std::string_view text, const std::string& file, const std::string& base_dir,
                   Profile* profile, ProfileReason* reason);
// Reads a profile file; relative WAV paths are taken from the file's directory.
bool read_profile_file(const std::string& path, Profile* profile, ProfileReason* reason);
// Reads a profile built into the program (profiles/NAME.toml): "default", "none".
bool read_builtin_profile(std::string_view name, Profile* profile, ProfileReason* reason);
// The names of the profiles built into the program.
std::vector<std::string_view> builtin_profile_names();

}  // namespace mmprofile
