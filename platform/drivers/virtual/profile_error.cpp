// The one line that reports a refused profile.
#include "platform/drivers/virtual/profile_error.h"

namespace mmdrv {

std::string describe(const ProfileError& error) {
    std::string text = "mmtest: profile " + error.file;
    if (error.line > 0) text += ":" + std::to_string(error.line);
    text += ": ";
    if (!error.key.empty()) text += error.key + ": ";
    return text + error.message;
}

}  // namespace mmdrv
