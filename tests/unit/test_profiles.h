// Installing profiles from tests, through the selection's one test hook.
#pragma once

#include <string>
#include <string_view>

#include "platform/profile/profile.h"
#include "platform/selection/selection.h"

namespace test_profiles {

// A profile text, read as a file named `name` would be; false with *error when refused.
inline bool use_text(std::string_view text, const std::string& name,
                     mmprofile::ProfileReason* error) {
    mmprofile::Profile profile;
    if (!mmprofile::parse_profile(text, name, "", &profile, error)) return false;
    mmselect::use_for_tests(mmselect::virtual_installation(std::move(profile)));
    return true;
}

// What an MM_DEVICES value names ("default", "none", a profile file); false with the line
// the program would show in *reason.
inline bool use_devices(std::string_view devices, std::string* reason) {
    mmselect::Installation made;
    if (!mmselect::make_installation(devices, &made, reason)) return false;
    mmselect::use_for_tests(std::move(made));
    return true;
}

}  // namespace test_profiles
