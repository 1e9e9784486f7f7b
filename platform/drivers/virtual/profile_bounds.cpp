// One pass over the text, before any parser sees it.
#include "platform/drivers/virtual/profile_bounds.h"

#include <string>

namespace mmdrv {

bool within_profile_bounds(std::string_view text, const std::string& file, ProfileError* error) {
    if (text.size() > kMaxProfileBytes) {
        *error = ProfileError{file, 0, "",
                              "it is larger than " + std::to_string(kMaxProfileBytes) +
                                  " bytes, more than a profile can be"};
        return false;
    }
    int line = 1, parts = 1, nesting = 0;
    auto refuse = [&](const std::string& message) {
        *error = ProfileError{file, line, "", message};
        return false;
    };
    // Skips a string starting at `at` (on its first quote); returns the index after it.
    auto skip_string = [&](size_t at) {
        const char quote = text[at];
        const bool escapes = quote == '"';
        const bool multiline = text.substr(at, 3) == std::string(3, quote);
        at += multiline ? 3 : 1;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '\n') {
                ++line;
                if (!multiline) return at;  // broken: the parser says so
            }
            if (escapes && c == '\\') {
                if (at + 1 < text.size() && text[at + 1] == '\n') ++line;
                at += 2;
                continue;
            }
            if (c == quote && (!multiline || text.substr(at, 3) == std::string(3, quote))) {
                at += multiline ? 3 : 1;
                while (multiline && at < text.size() && text[at] == quote) ++at;
                return at;
            }
            ++at;
        }
        return at;
    };
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        switch (c) {
            case '"':
            case '\'':
                at = skip_string(at);
                continue;
            case '#':
                while (at < text.size() && text[at] != '\n') ++at;
                continue;
            case '\n':
                ++line;
                parts = 1;
                break;
            case '.':
                if (++parts > kMaxKeyParts)
                    return refuse("a key of more than " + std::to_string(kMaxKeyParts) +
                                  " dotted parts");
                break;
            case '[':
            case '{':
                parts = 1;
                if (++nesting > kMaxNesting)
                    return refuse("values or tables nested more than " +
                                  std::to_string(kMaxNesting) + " deep");
                break;
            case ']':
            case '}':
                parts = 1;
                if (nesting > 0) --nesting;
                break;
            case '=':
            case ',':
                parts = 1;
                break;
            default:
                break;
        }
        ++at;
    }
    return true;
}

}  // namespace mmdrv
