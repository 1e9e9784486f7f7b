// UTF-8 to UTF-16 for device names, which drivers hold in UTF-8 and the wide records carry.
#pragma once

#include <string>
#include <string_view>

namespace mmcommon {

// Malformed sequences become U+FFFD.
std::u16string utf16_of(std::string_view utf8);

// The longest prefix of `text` of at most `max_units` code units that does not cut a
// character: a UTF-8 sequence or a UTF-16 surrogate pair.
std::string_view utf8_prefix(std::string_view text, size_t max_units);
std::u16string_view utf16_prefix(std::u16string_view text, size_t max_units);

}  // namespace mmcommon
