// The one line that reports a refused profile.
#include "platform/profile/profile_error.h"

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

}  // namespace

std::string describe(const ProfileError& error) {
    std::string text = "mmtest: profile ";
    text.append(cut(error.file, kLongestFile));
    if (error.line > 0) text.append(":").append(std::to_string(error.line));
    text.append(": ");
    if (!error.key.empty()) text.append(cut(error.key, kLongestQuote)).append(": ");
    return text.append(cut_message(error.message));
}

}  // namespace mmprofile
