// The virtual driver's mixers: the tree of each [[mixer]] table of a profile, with
// control values stored per channel and the mixer deviations the profile switches on.
#pragma once

#include <toml++/toml.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drivers/driver.h"
#include "platform/drivers/virtual/profile_error.h"

namespace mmdrv {

class VirtualMixers {
  public:
    VirtualMixers();
    ~VirtualMixers();
    VirtualMixers(VirtualMixers&&) noexcept;
    VirtualMixers& operator=(VirtualMixers&&) noexcept;

    // Reads the `mixer` array of a profile's root table (absent means no mixer).
    // `file` names the profile in errors. Returns false and fills `error` when refused.
    bool load(const toml::table& root, const std::string& file, ProfileError* error);

    UINT count() const;
    const MixerInfo& info(UINT mixer) const;
    MMRESULT get_value(UINT mixer, DWORD control_id, DWORD channel, DWORD* value);
    MMRESULT set_value(UINT mixer, DWORD control_id, DWORD channel, DWORD value);
    const MixerQuirks* quirks(UINT mixer) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mmdrv
