// The virtual driver: wave devices and mixers as a description gives them (the profile
// reader, platform/profile, makes one from a TOML profile).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drivers/driver.h"
#include "platform/drivers/virtual/virtual_device.h"
#include "platform/drivers/virtual/virtual_mixers.h"
#include "platform/kernel/clock.h"

namespace mmdrv::virt {

// The devices the driver offers, and the clock mode they run in.
struct VirtualDescription {
    kernel::ClockMode clock = kernel::ClockMode::simulated;
    std::vector<std::unique_ptr<VirtualDevice>> outputs;
    std::vector<std::unique_ptr<VirtualDevice>> inputs;
    std::vector<VirtualMixer> mixers;
};

class VirtualDriver : public Driver {
  public:
    explicit VirtualDriver(VirtualDescription description);

    kernel::ClockMode clock_mode() const { return clock_; }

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

    kernel::ClockMode clock_;
    std::vector<std::unique_ptr<VirtualDevice>> outputs_;
    std::vector<std::unique_ptr<VirtualDevice>> inputs_;
    VirtualMixers mixers_;
};

}  // namespace mmdrv::virt
