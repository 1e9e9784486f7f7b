// Reading a profile: the devices it describes and the deviations it switches on.
#pragma once

#include <string>
#include <string_view>

#include "platform/drivers/virtual/virtual_driver.h"
#include "platform/profile/profile_error.h"

namespace mmprofile {

// Reads a profile. `file` names it in errors; relative WAV paths are taken from
// `base_dir` (empty: the working directory).
bool parse_profile(std::string_view text, const std::string& file, const std::string& base_dir,
                   mmdrv::virt::VirtualProfile* profile, ProfileError* error);
// Reads a profile file; relative WAV paths are taken from the file's directory.
bool read_profile_file(const std::string& path, mmdrv::virt::VirtualProfile* profile,
                       ProfileError* error);

}  // namespace mmprofile
