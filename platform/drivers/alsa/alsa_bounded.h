// A bound on calls into alsa-lib that may wait without one: a plugin over a server that
// stopped answering (the pulse plugin waits for each operation of a frozen server for ever).
#pragma once

#include <functional>

namespace mmdrv::alsa {

// How long a device may take to answer an open, a format or a close.
constexpr unsigned kAnswerMs = 5000;

// Runs `call` on a thread of its own and waits for it at most `ms`. Returns false when it
// has not returned by then: it goes on alone, so `call` must own everything it uses.
bool call_bounded(std::function<void()> call, unsigned ms = kAnswerMs);

}  // namespace mmdrv::alsa
