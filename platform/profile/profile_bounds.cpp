// The size, before any parser sees the text.
#include "platform/profile/profile_bounds.h"

#include <string>

namespace mmprofile {

bool within_profile_bounds(std::string_view text, const std::string& file, ProfileReason* reason) {
    if (text.size() > kMaxProfileBytes) {
        *reason = ProfileReason{file, 0, "",
                                "it is larger than " + std::to_string(kMaxProfileBytes) +
                                    " bytes, more than a profile can be"};
        return false;
    }
    return true;
}

}  // namespace mmprofile
