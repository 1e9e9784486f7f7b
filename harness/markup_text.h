// Text for XML and HTML files from bytes of any kind: check messages carry device names,
// which are whatever bytes a driver gave.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Appends `text` to `out` as character data that is well-formed in an XML 1.0 document (and so
// in HTML, inside elements and quoted attributes): &, <, >, " and ' as entities; tab, line feed
// and carriage return as they are; every other control character, every byte that is not part
// of a valid UTF-8 sequence, and the code points XML forbids (surrogates, U+FFFE, U+FFFF) as
// the visible text \xNN, one per byte, so that nothing is lost from sight.
void append_markup_text(std::string& out, std::string_view text);

std::string markup_text(std::string_view text);

// Appends `text` as a quoted JSON string, with the same \xNN for the bytes and characters
// above (its backslash escaped, so that the decoded string reads \xNN).
void append_json_string(std::string& out, std::string_view text);

}  // namespace harness
