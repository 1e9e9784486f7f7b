// UTF-8 decoding and character-safe prefixes.
#include "platform/common/utf16.h"

namespace mmcommon {

// Decodes UTF-8 into UTF-16 and shortens text in either encoding without splitting a character.
// The decoder takes the length from the lead byte, gathers the continuation bytes, then checks the
// resulting code before writing one unit or a surrogate pair. The prefix functions do not
// validate; they only step back from a cut inside a character.
std::u16string utf16_of(std::string_view utf8) {
    std::u16string out;
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool valid = length > 0 && i + length <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (valid) {
            // Indexed by length; rejects overlong forms, such as C0 80, which decodes to 0 in two
            // bytes.
            static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            valid =
                code >= smallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (!valid) {
            out.push_back(u'\uFFFD');
            // Skips one byte only, so E2 82 41 gives two U+FFFD and keeps the "A".
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, giving D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, size_t max_units) {
    if (text.size() <= max_units) return text;
    // text[end] is the first unit left out.
    size_t end = max_units;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::u16string_view utf16_prefix(std::u16string_view text, size_t max_units) {
    if (text.size() <= max_units) return text;
    size_t end = max_units;
    if (end > 0 && text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;
    return text.substr(0, end);
}

}  // namespace mmcommon
