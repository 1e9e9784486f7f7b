// The virtual driver's mixers. The trees never change after load; the control values
// do, from any thread, under one lock.
#include "platform/drivers/virtual/virtual_mixers.h"

#include "platform/profile/mixer_profile.h"

namespace mmdrv::virt {

struct VirtualMixers::State {
    std::vector<mmprofile::MixerModel> mixers;
    std::mutex mutex;  // guards every mmprofile::MixerModel::values
};

VirtualMixers::VirtualMixers() : state_(std::make_unique<State>()) {}
VirtualMixers::~VirtualMixers() = default;
VirtualMixers::VirtualMixers(VirtualMixers&&) noexcept = default;
VirtualMixers& VirtualMixers::operator=(VirtualMixers&&) noexcept = default;

bool VirtualMixers::load(const mmprofile::toml::table& root, const std::string& file,
                         mmprofile::ProfileError* error,
                         std::vector<mmdev::MixerDeviations>* deviations) {
    std::vector<mmprofile::MixerModel> mixers;
    if (!mmprofile::read_mixer_profile(root, file, &mixers, error)) return false;
    if (deviations) {
        deviations->clear();
        for (mmprofile::MixerModel& mixer : mixers)
            deviations->push_back(std::move(mixer.deviations));
    }
    std::lock_guard lock(state_->mutex);
    state_->mixers = std::move(mixers);
    return true;
}

UINT VirtualMixers::count() const {
    return static_cast<UINT>(state_->mixers.size());
}

const MixerInfo& VirtualMixers::info(UINT mixer) const {
    static const MixerInfo none;
    return mixer < count() ? state_->mixers[mixer].info : none;
}

MMRESULT VirtualMixers::get_value(UINT mixer, DWORD control_id, DWORD channel, DWORD* value) {
    if (mixer >= count()) return MMSYSERR_BADDEVICEID;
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
    auto& values = state_->mixers[mixer].values;
    if (control_id >= values.size()) return MIXERR_INVALCONTROL;
    if (channel >= values[control_id].size()) return MMSYSERR_INVALPARAM;
    values[control_id][channel] = value;
    return MMSYSERR_NOERROR;
}

}  // namespace mmdrv::virt
