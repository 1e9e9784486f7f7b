// The virtual driver's mixers: the tree of each mixer of a description, with control values
// stored per channel.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/drivers/driver.h"

namespace mmdrv::virt {

// The values of every control of one mixer in one block, indexed by control id (ids run
// from 0 in tree order); each control's slots per channel and item are laid out as
// mixer_values.h says. One block rather than a vector per control: a profile of many
// mixers holds thousands of controls of one or two slots each.
class ControlValues {
  public:
    ControlValues() = default;
    // A list per control, for trees written by hand.
    ControlValues(std::initializer_list<std::vector<DWORD>> controls);

    // Adds the next control with these slots.
    void add(std::span<const DWORD> slots);
    // Frees what the adding left spare, once the last control is in.
    void shrink_to_fit();

    size_t size() const { return starts_.size() - 1; }  // controls
    std::span<DWORD> operator[](size_t control) {
        return {slots_.data() + starts_[control], starts_[control + 1] - starts_[control]};
    }
    std::span<const DWORD> operator[](size_t control) const {
        return {slots_.data() + starts_[control], starts_[control + 1] - starts_[control]};
    }

  private:
    std::vector<DWORD> slots_;
    std::vector<uint32_t> starts_{0};  // control c's slots begin at starts_[c]
};

// One mixer as a description gives it: its tree, and the values of its controls.
struct VirtualMixer {
    MixerInfo info;
    ControlValues values;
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
