// The one line that reports a refused profile.
#include "platform/profile/profile_reason.h"

#include <cstddef>

namespace mmprofile {
namespace {

// A key or a quoted value longer than this is cut in the line (whole UTF-8 characters).
constexpr size_t kLongestQuote = 100;
// The whole message (an unquoted path, say) is cut past this.
constexpr size_t kLongestMessage = 400;
// A file name as long as a path can be is shown whole.
constexpr size_t kLongestFile = 4096;

// `text` cut to at most `longest` bytes, not inside a UTF-8 sequence, with a note of
// how long it was.
std::string cut(std::string_view text, size_t longest) {
    if (text.size() <= longest) return std::string(text);
    size_t end = longest;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "... (cut, " + std::to_string(text.size()) +
           " bytes in all)";
}

// The message with each over-long quoted part cut, then the whole cut if still too long.
std::string cut_message(const std::string& message) {
    if (message.size() <= kLongestMessage) return message;
    std::string text;
    size_t at = 0;
    for (;;) {
        size_t open = message.find('"', at);
        size_t close = open == std::string::npos ? open : message.find('"', open + 1);
        if (close == std::string::npos) {
            text.append(message, at);
            break;
        }
        text.append(message, at, open + 1 - at);
        text.append(
            cut(std::string_view(message).substr(open + 1, close - open - 1), kLongestQuote));
        text.push_back('"');
        at = close + 1;
    }
    return cut(text, kLongestMessage);
}

// The line with every control character as the visible text \xNN (one per byte): a key, a
// value or a path may hold a line feed or an escape sequence, which would break the line in
// two or drive the terminal. C1 controls (U+0080 to U+009F) are escaped too, byte by byte.
std::string escape_controls(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(c);
            escape(next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string describe(const ProfileReason& reason) {
    std::string text = "mmtest: profile ";
    text.append(cut(reason.file, kLongestFile));
    if (reason.line > 0) text.append(":").append(std::to_string(reason.line));
    text.append(": ");
    if (!reason.key.empty()) text.append(cut(reason.key, kLongestQuote)).append(": ");
    return escape_controls(text.append(cut_message(reason.message)));
}

}  // namespace mmprofile
