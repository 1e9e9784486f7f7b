// Writing a report file in one piece.
#pragma once

#include <string>

namespace harness {

// Writes `text` beside `path` and renames it into place, so that the path never holds half a
// file. Returns false with errno set when that fails; nothing is left behind then.
bool write_whole_file(const char* path, const std::string& text);

}  // namespace harness
