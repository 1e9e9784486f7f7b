// The virtual driver's mixers: the tree of each [[mixer]] table of a profile, with
// control values stored per channel.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deviations/mixer_deviations.h"
#include "platform/drivers/driver.h"
#include "platform/profile/profile_error.h"
#include "platform/profile/profile_toml.h"

namespace mmdrv::virt {

class VirtualMixers {
  public:
    VirtualMixers();
    ~VirtualMixers();
    VirtualMixers(VirtualMixers&&) noexcept;
    VirtualMixers& operator=(VirtualMixers&&) noexcept;

    // Reads the `mixer` array of a profile's root table (absent means no mixer).
    // `file` names the profile in errors. Returns false and fills `error` when refused.
    // The deviations of each mixer go to `deviations` (by mixer id) when it is given.
    bool load(const mmprofile::toml::table& root, const std::string& file,
              mmprofile::ProfileError* error,
              std::vector<mmdev::MixerDeviations>* deviations = nullptr);

    UINT count() const;
    const MixerInfo& info(UINT mixer) const;
    MMRESULT get_value(UINT mixer, DWORD control_id, DWORD channel, DWORD* value);
    MMRESULT set_value(UINT mixer, DWORD control_id, DWORD channel, DWORD value);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mmdrv::virt
