// Placeholder until the mixer model lands: a profile's mixers are not read yet.
#include "platform/drivers/virtual/virtual_mixers.h"

namespace mmdrv {

struct VirtualMixers::State {};

VirtualMixers::VirtualMixers() : state_(std::make_unique<State>()) {}
VirtualMixers::~VirtualMixers() = default;
VirtualMixers::VirtualMixers(VirtualMixers&&) noexcept = default;
VirtualMixers& VirtualMixers::operator=(VirtualMixers&&) noexcept = default;

bool VirtualMixers::load(const toml::table&, const std::string&, ProfileError*) { return true; }
UINT VirtualMixers::count() const { return 0; }
const MixerInfo& VirtualMixers::info(UINT) const {
    static const MixerInfo none;
    return none;
}
MMRESULT VirtualMixers::get_value(UINT, DWORD, DWORD, DWORD*) { return MMSYSERR_BADDEVICEID; }
MMRESULT VirtualMixers::set_value(UINT, DWORD, DWORD, DWORD) { return MMSYSERR_BADDEVICEID; }
const MixerQuirks* VirtualMixers::quirks(UINT) const { return nullptr; }

}  // namespace mmdrv
