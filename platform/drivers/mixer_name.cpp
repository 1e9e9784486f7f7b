// The process's mixer names: an unordered_set's nodes never move, so a name may point at
// its text for the rest of the run. Drivers make trees from several threads (a sound
// server's callbacks), hence the lock.
#include "platform/drivers/mixer_name.h"

#include <mutex>
#include <unordered_set>

namespace mmdrv {

namespace {

struct Texts {
    std::mutex mutex;
    std::unordered_set<std::string> held;
};

Texts& texts() {
    static Texts* all = new Texts;  // never destroyed: names live in static trees too
    return *all;
}

}  // namespace

const std::string MixerName::empty_text;

MixerName::MixerName(std::string_view text) {
    if (text.empty()) return;
    Texts& all = texts();
    std::lock_guard lock(all.mutex);
    text_ = &*all.held.emplace(text).first;
}

}  // namespace mmdrv
