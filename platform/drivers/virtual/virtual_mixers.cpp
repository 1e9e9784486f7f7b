// The virtual driver's mixers. The trees never change once made; the control values
// do, from any thread, under one lock.
#include "platform/drivers/virtual/virtual_mixers.h"

namespace mmdrv::virt {

ControlValues::ControlValues(std::initializer_list<std::vector<DWORD>> controls) {
    for (const std::vector<DWORD>& slots : controls) add(slots);
}

void ControlValues::add(std::span<const DWORD> slots) {
    slots_.insert(slots_.end(), slots.begin(), slots.end());
    // Storing the end of each control keeps `starts_` one longer than the number of controls.
    // Adding 2 slots and then 1 gives {0, 2, 3}: control 1 is slot 2 alone. A control without
    // slots repeats the last start and reads as an empty span.
    starts_.push_back(static_cast<uint32_t>(slots_.size()));
}

void ControlValues::shrink_to_fit() {
    slots_.shrink_to_fit();
    starts_.shrink_to_fit();
}

// Held by pointer because a mutex cannot be moved, while VirtualMixers must be.
struct VirtualMixers::State {
    std::vector<VirtualMixer> mixers;
    std::mutex mutex;  // guards every VirtualMixer::values
};

VirtualMixers::VirtualMixers(std::vector<VirtualMixer> mixers) : state_(std::make_unique<State>()) {
    state_->mixers = std::move(mixers);
}
// Defaulted here, where State is complete, as unique_ptr needs that to delete it. A moved-from
// object has no state and must not be asked anything, not even count().
VirtualMixers::~VirtualMixers() = default;
VirtualMixers::VirtualMixers(VirtualMixers&&) noexcept = default;
VirtualMixers& VirtualMixers::operator=(VirtualMixers&&) noexcept = default;

UINT VirtualMixers::count() const {
    return static_cast<UINT>(state_->mixers.size());
}

const MixerInfo& VirtualMixers::info(UINT mixer) const {
    static const MixerInfo none;
    return mixer < count() ? state_->mixers[mixer].info : none;
}

MMRESULT VirtualMixers::get_value(UINT mixer, DWORD control_id, DWORD channel, DWORD* value) {
    if (mixer >= count()) return MMSYSERR_BADDEVICEID;
    // The mixer check above needs no lock, as the list of mixers keeps its size. `*value` is
    // written only when all three checks pass.
    std::lock_guard lock(state_->mutex);
    const auto& values = state_->mixers[mixer].values;
    if (control_id >= values.size()) return MIXERR_INVALCONTROL;
    if (channel >= values[control_id].size()) return MMSYSERR_INVALPARAM;
    *value = values[control_id][channel];
    return MMSYSERR_NOERROR;
}

// Stores the value as given: range rules are the front's and the profile's business.
MMRESULT VirtualMixers::set_value(UINT mixer, DWORD control_id, DWORD channel, DWORD value) {
    if (mixer >= count()) return MMSYSERR_BADDEVICEID;
    std::lock_guard lock(state_->mutex);
    // A reference, so that the store below reaches the mixer's own slots rather than a copy.
    auto& values = state_->mixers[mixer].values;
    if (control_id >= values.size()) return MIXERR_INVALCONTROL;
    if (channel >= values[control_id].size()) return MMSYSERR_INVALPARAM;
    values[control_id][channel] = value;
    return MMSYSERR_NOERROR;
}

}  // namespace mmdrv::virt
