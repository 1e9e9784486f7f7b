// The status line on a terminal: one line on standard error, rewritten in place and erased at
// the end. Only when standard error is a terminal; otherwise nothing is ever written.
#pragma once

#include <string>

namespace harness {

bool progress_start();  // true when standard error is a terminal
// Sets the line's text; `done` is the share of the run done (0 to 1). The line is redrawn at
// once (at most a few times a second) and then every quarter second while the test waits.
void progress_show(const std::string& text, double done);
// Takes the line away before a line is printed above it; progress_restore brings it back.
void progress_clear();
void progress_restore();
void progress_stop();

// The line as drawn on a terminal `columns` wide: control characters as '?', cut at a word
// so that it fits within one line.
std::string progress_fit(const std::string& text, int columns);

}  // namespace harness
