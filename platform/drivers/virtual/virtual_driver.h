// The virtual driver: wave devices and mixers described by a TOML profile.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deviations/deviations.h"
#include "platform/drivers/driver.h"
#include "platform/drivers/virtual/virtual_device.h"
#include "platform/drivers/virtual/virtual_mixers.h"
#include "platform/kernel/clock.h"
#include "platform/profile/profile_error.h"

namespace mmdrv::virt {

// Everything a profile describes: the devices the driver offers, and the deviations that
// the selection installs beside it.
struct VirtualProfile {
    kernel::ClockMode clock = kernel::ClockMode::simulated;
    std::vector<std::unique_ptr<VirtualDevice>> outputs;
    std::vector<std::unique_ptr<VirtualDevice>> inputs;
    VirtualMixers mixers;
    mmdev::DeviationSet deviations;
};

class VirtualDriver : public Driver {
  public:
    explicit VirtualDriver(VirtualProfile profile);

    kernel::ClockMode clock_mode() const { return profile_.clock; }

    UINT device_count(Direction direction) override;
    const WaveDeviceInfo& device_info(Direction direction, UINT id) override;
    bool takes_format(Direction direction, UINT id, const WaveFormat& format) override;
    MMRESULT open_stream(Direction direction, UINT id, const WaveFormat& format,
                         std::unique_ptr<WaveStream>* stream) override;
    MMRESULT get_device_volume(Direction direction, UINT id, DWORD* volume) override;
    MMRESULT set_device_volume(Direction direction, UINT id, DWORD volume) override;

    UINT mixer_count() override;
    const MixerInfo& mixer_info(UINT id) override;
    MMRESULT get_control_value(UINT mixer, DWORD control_id, DWORD channel, DWORD* value) override;
    MMRESULT set_control_value(UINT mixer, DWORD control_id, DWORD channel, DWORD value) override;

  private:
    VirtualDevice* device(Direction direction, UINT id);

    VirtualProfile profile_;
};

}  // namespace mmdrv::virt
