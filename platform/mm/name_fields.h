// Names that drivers hold in UTF-8 into the fixed text fields of the capability and mixer
// records. Both forms cut a name that does not fit at a character boundary and always
// terminate within the field; the rest of the field is zeroed.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/types.h"

namespace mmfront {

// The ANSI code page of the platform is UTF-8, so the ANSI form keeps the bytes.
void copy_name(std::string_view utf8, CHAR* field, size_t field_chars);
void copy_name(std::string_view utf8, WCHAR* field, size_t field_chars);

template <size_t N>
void copy_name(std::string_view utf8, CHAR (&field)[N]) {
    copy_name(utf8, field, N);
}
template <size_t N>
void copy_name(std::string_view utf8, WCHAR (&field)[N]) {
    copy_name(utf8, field, N);
}

}  // namespace mmfront
