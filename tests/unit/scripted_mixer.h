// A driver with one mixer whose control calls follow a script: the mixer test's restore rule
// meets a service that fails, stalls or is interrupted at a chosen call. One mono source line
// with a volume (control 0, 40000) and a mute (control 1, 1); every driver call on a control
// is numbered from 1, and the script may answer it with a result of its own. A stereo line
// holds a balance: the volume's right channel is 30000.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/drivers/driver.h"

struct ScriptedCall {
    int number;  // from 1, reads and writes alike
    bool write;
    DWORD control;
    DWORD value;  // the value written
};

struct ScriptedAnswer {
    MMRESULT rc = MMSYSERR_NOERROR;
    bool apply = true;  // a write that fails may still change the control (a timed-out write)
};

class ScriptedMixerDriver final : public mmdrv::Driver {
  public:
    using Script = std::function<ScriptedAnswer(const ScriptedCall&)>;

    explicit ScriptedMixerDriver(Script script, bool log_writes = false, DWORD channels = 1)
        : script_(std::move(script)), log_writes_(log_writes) {
        for (DWORD c = 0; c < channels; ++c) {
            values_[{0, c}] = c == 0 ? 40000 : 30000;
            values_[{1, c}] = 1;
        }
        mmdrv::MixerLineInfo source;
        source.channels = channels;
        source.line_id = 0x10000;
        source.component_type = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
        source.name = source.short_name = "Wave";
        mmdrv::MixerControlInfo volume;
        volume.id = 0;
        volume.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
        volume.name = volume.short_name = "Wave Volume";
        volume.maximum = 0xFFFF;
        volume.steps = 64;
        mmdrv::MixerControlInfo mute;
        mute.id = 1;
        mute.type = MIXERCONTROL_CONTROLTYPE_MUTE;
        mute.name = mute.short_name = "Wave Mute";
        mute.maximum = 1;
        source.controls = {volume, mute};
        mmdrv::MixerLineInfo destination;
        destination.component_type = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        destination.name = destination.short_name = "Master";
        destination.sources = {source};
        info_.name = "Scripted Mixer";
        info_.destinations = {destination};
    }

    DWORD value(DWORD control, DWORD channel = 0) const { return values_.at({control, channel}); }
    // What a device that another run changed would hold.
    void preset(DWORD control, DWORD channel, DWORD value) { values_[{control, channel}] = value; }
    // A mixer that other processes reach, as a sound server's is: its lock is keyed on the
    // name, and the record of its changes is kept.
    void set_interface_name(const std::string& name) { info_.interface_name = name; }
    int calls() const { return calls_; }

    UINT device_count(mmdrv::Direction) override { return 0; }
    const mmdrv::WaveDeviceInfo& device_info(mmdrv::Direction, UINT) override { return none_; }
    bool takes_format(mmdrv::Direction, UINT, const mmcommon::WaveFormat&) override {
        return false;
    }
    MMRESULT open_stream(mmdrv::Direction, UINT, const mmcommon::WaveFormat&,
                         std::unique_ptr<mmdrv::WaveStream>*) override {
        return MMSYSERR_NODRIVER;
    }
    UINT mixer_count() override { return 1; }
    const mmdrv::MixerInfo& mixer_info(UINT) override { return info_; }

    MMRESULT get_control_value(UINT, DWORD control, DWORD channel, DWORD* value) override {
        ScriptedAnswer answer = script_({++calls_, false, control, 0});
        if (answer.rc == MMSYSERR_NOERROR) *value = values_.at({control, channel});
        return answer.rc;
    }
    MMRESULT set_control_value(UINT, DWORD control, DWORD channel, DWORD value) override {
        // Logged before the script runs, which may end the process.
        if (log_writes_)
            fprintf(stderr, "write %lu = %lu\n", (unsigned long)control, (unsigned long)value);
        ScriptedAnswer answer = script_({++calls_, true, control, value});
        if (answer.apply) values_[{control, channel}] = value;
        return answer.rc;
    }

  private:
    Script script_;
    bool log_writes_;
    int calls_ = 0;
    std::map<std::pair<DWORD, DWORD>, DWORD> values_;  // (control, channel)
    mmdrv::MixerInfo info_;
    mmdrv::WaveDeviceInfo none_;
};
