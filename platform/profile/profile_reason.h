// Why a profile was refused: which file, which line, which key, and the words.
#pragma once

#include <string>

namespace mmprofile {

struct ProfileReason {
    std::string file;  // the path as given in MM_DEVICES, or "<builtin NAME>"
    int line = 0;      // 1-based; 0 when the file could not be read at all
    std::string key;   // dotted path of the key, e.g. "output[2].formats"; may be empty
    std::string message;
};

// One line for standard error: "mmtest: profile FILE:LINE: KEY: MESSAGE". A key or a
// quoted value of more than 100 bytes, a message of more than 400 and a file name of
// more than 4096 are cut there and marked "... (cut, N bytes in all)".
std::string describe(const ProfileReason& reason);

}  // namespace mmprofile
