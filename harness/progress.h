// The status line on a terminal: one line on standard error, rewritten in place and erased at
// the end. Only when standard error is a terminal; otherwise nothing is ever written.
#pragma once

#include <string>

namespace harness {

bool progress_start();  // true when standard error is a terminal
// Redraws the line, at most a few times a second. `done` is the share of the run done (0 to 1).
void progress_show(const std::string& text, double done);
// Takes the line away (it comes back at the next progress_show).
void progress_clear();
void progress_stop();

}  // namespace harness
