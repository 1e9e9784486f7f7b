/*
 * Fills fixed name fields from UTF-8, cutting to one unit less than the field and zeroing what
 * remains, which includes the terminator.
 */
#include "platform/mm/name_fields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/common/utf16.h"

namespace mmfront {

void copy_name(std::string_view utf8, CHAR* field, size_t field_chars) {
    if (field_chars == 0) return;
    std::string_view cut = mmcommon::utf8_prefix(utf8, field_chars - 1);
    std::memcpy(field, cut.data(), cut.size());
    std::memset(field + cut.size(), 0, field_chars - cut.size());
}

void copy_name(std::string_view utf8, WCHAR* field, size_t field_chars) {
    if (field_chars == 0) return;
    std::u16string wide = mmcommon::utf16_of(utf8);
    // The cut is made after conversion because the limit counts UTF-16 units, not UTF-8 bytes.
    std::u16string_view cut = mmcommon::utf16_prefix(wide, field_chars - 1);
    std::copy(cut.begin(), cut.end(), field);
    std::fill(field + cut.size(), field + field_chars, WCHAR{0});
}

}  // namespace mmfront
