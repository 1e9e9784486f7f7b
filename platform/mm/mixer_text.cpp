/*
 * Copies UTF-8 names into fixed CHAR or WCHAR fields. Both forms walk the text one decoded
 * character at a time, stop before a character that would reach the field's last unit, and zero
 * the rest, so the name is terminated. A field of no characters is left untouched.
 */
#include "platform/mm/mixer_text.h"

#include <algorithm>
#include <cstring>

namespace mmfront {
namespace {

// Decodes the character at `at`; returns its byte length (an invalid byte counts as one
// byte and decodes to U+FFFD).
size_t decode_utf8(std::string_view text, size_t at, char32_t* out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // A sequence cut off by the end of the text is invalid too, so the loop below reads no byte
    // past it.
    if (length == 0 || at + length > text.size()) {
        *out = 0xFFFD;
        return 1;
    }
    // The mask strips the length bits from the lead: E2 82 AC has length 3, keeps 0x02 and becomes
    // 0x20AC.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            *out = 0xFFFD;
            return 1;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    *out = value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? 0xFFFD : value;
    return length;
}

}  // namespace

void copy_name(std::string_view utf8, CHAR* field, size_t field_chars) {
    if (field_chars == 0) return;
    size_t used = 0;
    for (size_t at = 0; at < utf8.size();) {
        char32_t ignored;
        size_t length = decode_utf8(utf8, at, &ignored);
        // Bytes go in unchanged, so an invalid byte is copied as it stands, not as U+FFFD.
        if (used + length > field_chars - 1) break;
        std::memcpy(field + used, utf8.data() + at, length);
        used += length;
        at += length;
    }
    std::memset(field + used, 0, field_chars - used);
}

void copy_name(std::string_view utf8, WCHAR* field, size_t field_chars) {
    if (field_chars == 0) return;
    size_t used = 0;
    for (size_t at = 0; at < utf8.size();) {
        char32_t c;
        at += decode_utf8(utf8, at, &c);
        size_t units = c > 0xFFFF ? 2 : 1;
        if (used + units > field_chars - 1) break;
        if (units == 2) {
            // The subtraction leaves 20 bits for the surrogate pair: U+1F600 leaves 0xF600, giving
            // 0xD83D and 0xDE00.
            c -= 0x10000;
            field[used++] = static_cast<WCHAR>(0xD800 + (c >> 10));
            field[used++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
        } else {
            field[used++] = static_cast<WCHAR>(c);
        }
    }
    std::fill(field + used, field + field_chars, WCHAR{0});
}

}  // namespace mmfront
