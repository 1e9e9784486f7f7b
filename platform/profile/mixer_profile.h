// Reads the `mixer` array of a profile into mixer trees, initial control values and the
// deviations each mixer shows. See docs/profiles.md, "Mixers", for the keys.
#pragma once

#include <string>
#include <vector>

#include "platform/deviations/mixer_deviations.h"
#include "platform/drivers/virtual/virtual_mixers.h"
#include "platform/profile/profile_reason.h"
#include "platform/profile/profile_toml.h"

namespace mmprofile {

// Reads the mixers into `mixers` and the deviations of each (by mixer id) into `deviations`.
// Returns false and fills `reason` (file, line, dotted key, reason) when refused; neither
// list is changed then.
bool read_mixer_profile(const toml::table& root, const std::string& file,
                        std::vector<mmdrv::virt::VirtualMixer>* mixers,
                        std::vector<mmdev::MixerDeviations>* deviations, ProfileReason* reason);

// The same, one [[mixer]] table at a time as the parse hands them over (take() is the
// `take` of a toml::streamed_array named "mixer"), so that the tree of every mixer is not
// held at once. A refusal is kept until finish(), which the caller reaches only when no
// other part of the profile was refused: what it reports is what read_mixer_profile()
// reports for the whole tree.
class MixerTables {
  public:
    explicit MixerTables(std::string file);

    // Reads mixer[index]; after a refusal the tables after it are not read.
    void take(size_t index, const toml::table& table);
    // The mixers taken, or, when none was (no [[mixer]] header), those of `root`.
    bool finish(const toml::table& root, std::vector<mmdrv::virt::VirtualMixer>* mixers,
                std::vector<mmdev::MixerDeviations>* deviations, ProfileReason* reason);

  private:
    std::string file_;
    size_t taken_ = 0;
    bool refused_ = false;
    ProfileReason reason_;
    std::vector<mmdrv::virt::VirtualMixer> mixers_;
    std::vector<mmdev::MixerDeviations> deviations_;
};

}  // namespace mmprofile
