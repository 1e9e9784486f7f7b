// Bounds a profile's text must keep before it is parsed, so that no input can exhaust
// the parser's stack or the program's memory: a refused profile, not a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/profile/profile_reason.h"

namespace mmprofile {

// 4 MiB: a profile of 64 devices of each kind is under 200 KiB.
constexpr uint64_t kMaxProfileBytes = 4u << 20;
// No profile key has more than a handful of parts, no value is nested more than a few deep.
constexpr int kMaxKeyParts = 64;
constexpr int kMaxNesting = 64;

// Checks the size (the TOML reader checks the key parts and the nesting as it goes). On a
// refusal fills *reason (file, no line, message).
bool within_profile_bounds(std::string_view text, const std::string& file, ProfileReason* reason);

}  // namespace mmprofile
