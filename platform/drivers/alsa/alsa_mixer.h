// One ALSA control device (a card's, or a ctl of the configuration) as one mixer, through
// alsa-lib's simple mixer: playback elements are source lines of the speakers destination;
// an element's volume is a volume control with the element's own range (shifted to start
// at 0), its switch a mute control (muted = switch off). Each choice of capture sources (an
// exclusive group of capture switches, a capture enumeration) is a MUX of a recording
// destination of its own, whose source lines are the MUX's items; "Capture" is the level
// and switch of that destination. build() says where the other capture elements go.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drivers/alsa/libasound.h"
#include "platform/drivers/driver.h"

namespace mmdrv::alsa {

// Every call on the control device runs bounded (alsa_bounded.h): a control device whose
// plugin does not answer within kAnswerMs (the pulse ctl plugin over a frozen server) is
// asked nothing more: that call answers MMSYSERR_ERROR (it may still land), every later one
// MMSYSERR_NODRIVER (nothing on the mixer works again, as for a sound server that closed
// the connection), and `stalled` (given at open) says so once. The mixer is shared with a call that
// has not come back, so it lives until that call returns.
class CardMixer : public std::enable_shared_from_this<CardMixer> {
  public:
    // Opens the control device `name` ("hw:0", "default"); nullptr when it does not open,
    // does not answer or has no simple element.
    static std::shared_ptr<CardMixer> open(const std::string& name, const std::string& label,
                                           std::function<void()> stalled);
    ~CardMixer();

    const MixerInfo& info() const { return info_; }
    MMRESULT get_value(DWORD control_id, DWORD channel, DWORD* value);
    MMRESULT set_value(DWORD control_id, DWORD channel, DWORD value);

  private:
    // Runs `call` on this mixer, bounded.
    MMRESULT bounded(std::function<MMRESULT(CardMixer&)> call);
    MMRESULT read_value(DWORD control_id, DWORD channel, DWORD* value);
    MMRESULT write_value(DWORD control_id, DWORD channel, DWORD value);

    struct Binding {
        snd_mixer_elem_t* elem;
        bool playback;
        bool volume;   // else the switch
        bool uniform;  // one value for every channel
        long minimum = 0, maximum = 0;
        std::vector<snd_mixer_selem_channel_id_t> channels;
        // A MUX: items are the elements of an exclusive capture group (one each, chosen
        // when its capture switch is on), or, when there are none, the items of the
        // enumerated element `elem`.
        bool choice = false;
        std::vector<snd_mixer_elem_t*> items;
    };
    explicit CardMixer(snd_mixer_t* mixer) : mixer_(mixer) {}
    void build(const std::string& label);
    const Binding* find(DWORD control_id) const;
    int read_raw(const Binding& b, snd_mixer_selem_channel_id_t channel, long* raw);

    snd_mixer_t* mixer_;
    std::function<void()> on_stall_;
    std::atomic<bool> stalled_{false};
    std::mutex mutex_;  // alsa-lib's handles are not for two threads at once
    MixerInfo info_;
    std::map<DWORD, Binding> bindings_;
    // A level above the element's maximum (a sound server's volume above 100%) reads as
    // the maximum; writing back a value a channel read puts back the level it was read from.
    std::map<std::tuple<DWORD, DWORD, DWORD>, long> seen_;
};

}  // namespace mmdrv::alsa
