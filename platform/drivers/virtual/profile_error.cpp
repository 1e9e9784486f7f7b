// The one line that reports a refused profile.
#include "platform/drivers/virtual/profile_error.h"

namespace mmdrv {

std::string describe(const ProfileError& error) {
    std::string text = "mmtest: profile ";
    text.append(error.file);
    if (error.line > 0) text.append(":").append(std::to_string(error.line));
    text.append(": ");
    if (!error.key.empty()) text.append(error.key).append(": ");
    return text.append(error.message);
}

}  // namespace mmdrv
