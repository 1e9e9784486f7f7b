// Writing a report file in one piece.
#pragma once

#include <string>

namespace harness {

// Writes `text` beside `path` and renames it into place, so that the path never holds half a
// file; the directories above it are made first when they are not there. Only a regular
// file, or a path where nothing is, is replaced so: a FIFO or a character device (/dev/null)
// at the path is written as such (a FIFO without a reader is refused, ENXIO; a reader that
// stops reading for 10 s, ETIMEDOUT), and anything else (a directory, a block device, a
// socket) is refused. Returns false with errno set when that fails; nothing is left behind
// then (but the directories made).
bool write_whole_file(const char* path, const std::string& text);

// Makes each directory above the file `path` that is not there yet ("a/b/c.xml": a, a/b).
// Returns false with errno set at the first that cannot be made.
bool make_parent_directories(const char* path);

}  // namespace harness
