// Escaping of arbitrary bytes for the report files.
#include "harness/markup_text.h"

#include <cstdint>

namespace harness {

namespace {

// Makes arbitrary bytes fit for a JSON string or XML text without losing sight of the bad ones.
// Both escapers walk the input the same way: ASCII goes through a switch with the format's own
// escapes, and from 0x80 up valid_sequence_length decides whether a whole UTF-8 sequence is copied
// or a single byte is written as a visible \xNN. The two hex digits are the byte's high and low
// halves, so 0x1B gives \x1B.
void append_byte_escape(std::string& out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// Length of the valid UTF-8 sequence at the start of `text` whose code point XML allows
// outside the ASCII range, or 0.
size_t valid_sequence_length(std::string_view text) {
    // The cast matters where char is signed: a lead byte such as 0xC3 would be negative and match
    // no range below. The text must not be empty, as byte 0 is read at once.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    size_t length;
    uint32_t code;
    // 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes, so the
    // overlong test further down needs no case for length 2. 0x80 to 0xBF are continuation bytes
    // and cannot lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before the loop could read past it.
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and then
        // 0x20AC, the euro sign.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates, the two non-characters XML excludes, and beyond U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    // The same visible \xNN as in the other files, its backslash escaped.
                    if (c < 0x20 || c == 0x7F) {
                        out += '\\';
                        append_byte_escape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        size_t length = valid_sequence_length(text.substr(i));
        if (length == 0) {
            // Together with the backslash of append_byte_escape this puts \\xFF in the file, which
            // a JSON reader turns back into \xFF; JSON itself has no \x escape. Only one byte is
            // consumed, so in E2 41 the 41 is still read as the letter A.
            out += '\\';
            append_byte_escape(out, c);
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
}

// Both kinds of quote are escaped as well, so the result fits an attribute value as well as
// element text.
void append_markup_text(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                // These three are the only control characters below 0x20 that XML 1.0 accepts. The
                // rest may not appear even as character references, which is why they become \xNN
                // text below.
                case '\t':
                case '\n':
                case '\r':
                    out += static_cast<char>(c);
                    break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        append_byte_escape(out, c);
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t length = valid_sequence_length(text.substr(i));
        // A single backslash is enough here, as it has no special meaning in XML.
        if (length == 0) {
            append_byte_escape(out, c);
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

std::string markup_text(std::string_view text) {
    std::string out;
    append_markup_text(out, text);
    return out;
}

}  // namespace harness
