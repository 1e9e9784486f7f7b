// One ALSA control device (a card's, or a ctl of the configuration) as one mixer, through
// alsa-lib's simple mixer: playback elements are source lines of the speakers destination,
// capture elements source lines of the recording destination; an element's volume is a
// volume control with the element's own range (shifted to start at 0), its switch a mute
// control (muted = switch off).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drivers/alsa/libasound.h"
#include "platform/drivers/driver.h"

namespace mmdrv::alsa {

class CardMixer {
  public:
    // Opens the control device `name` ("hw:0", "default"); nullptr when it does not open
    // or has no simple element.
    static std::unique_ptr<CardMixer> open(const std::string& name, const std::string& label);
    ~CardMixer();

    const MixerInfo& info() const { return info_; }
    MMRESULT get_value(DWORD control_id, DWORD channel, DWORD* value);
    MMRESULT set_value(DWORD control_id, DWORD channel, DWORD value);

  private:
    struct Binding {
        snd_mixer_elem_t* elem;
        bool playback;
        bool volume;   // else the switch
        bool uniform;  // one value for every channel
        long minimum = 0, maximum = 0;
        std::vector<snd_mixer_selem_channel_id_t> channels;
    };
    explicit CardMixer(snd_mixer_t* mixer) : mixer_(mixer) {}
    void build(const std::string& label);
    const Binding* find(DWORD control_id) const;
    int read_raw(const Binding& b, snd_mixer_selem_channel_id_t channel, long* raw);

    snd_mixer_t* mixer_;
    std::mutex mutex_;  // alsa-lib's handles are not for two threads at once
    MixerInfo info_;
    std::map<DWORD, Binding> bindings_;
    // A level above the element's maximum (a sound server's volume above 100%) reads as
    // the maximum; writing back a value a channel read puts back the level it was read from.
    std::map<std::tuple<DWORD, DWORD, DWORD>, long> seen_;
};

}  // namespace mmdrv::alsa
