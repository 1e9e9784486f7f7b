// The virtual driver's mixers: the tree of each mixer of a description, with control values
// stored per channel.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drivers/driver.h"

namespace mmdrv::virt {

// One mixer as a description gives it: its tree, and the values of each control (indexed by
// control id, ids running from 0 in tree order) per channel and item, as mixer_values.h
// lays them out.
struct VirtualMixer {
    MixerInfo info;
    std::vector<std::vector<DWORD>> values;
};

class VirtualMixers {
  public:
    explicit VirtualMixers(std::vector<VirtualMixer> mixers = {});
    ~VirtualMixers();
    VirtualMixers(VirtualMixers&&) noexcept;
    VirtualMixers& operator=(VirtualMixers&&) noexcept;

    UINT count() const;
    const MixerInfo& info(UINT mixer) const;
    MMRESULT get_value(UINT mixer, DWORD control_id, DWORD channel, DWORD* value);
    MMRESULT set_value(UINT mixer, DWORD control_id, DWORD channel, DWORD value);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mmdrv::virt
