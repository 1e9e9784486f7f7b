// The ALSA driver: each PCM device is an output device, an input device or both (each
// direction its own device, named by ALSA's description), and each control device is a
// mixer of its simple elements.
#include "platform/drivers/alsa/alsa_driver.h"

#include <functional>
#include <vector>

#include "platform/common/utf16.h"
#include "platform/drivers/alsa/alsa_devices.h"
#include "platform/drivers/alsa/alsa_mixer.h"
#include "platform/drivers/alsa/alsa_streams.h"
#include "platform/kernel/clock.h"

namespace mmdrv::alsa {
namespace {

// One PCM in one direction; a PCM that opens both ways gives two of these, each with its own
// probe. The probe sits behind a pointer because its mutex cannot be moved, and so that its
// address holds while the list grows: open streams keep that address in their stall callback.
struct Device {
    PcmDevice pcm;
    std::unique_ptr<FormatProbe> probe;
    WaveDeviceInfo info;
};

struct Mixer {
    std::string name;
    std::shared_ptr<CardMixer> mixer;
};

// Says that the device `name` stopped answering.
using StallReporter = std::function<std::function<void()>(const std::string& name)>;

// The control devices: every card's, then those ALSA's hints list.
std::vector<Mixer> list_mixers(const StallReporter& stalled) {
    std::vector<Mixer> out;
    // Starting from -1 asks for the first card; after the last one snd_card_next sets the card
    // back to -1, which ends the loop.
    for (int card = -1; snd_card_next(&card) >= 0 && card >= 0;) {
        // The label stays "hw:0" for card 0 when its control does not open or gives no card info,
        // so the mixer is still tried.
        std::string name = "hw:" + std::to_string(card), label = name;
        snd_ctl_t* ctl = nullptr;
        snd_ctl_card_info_t* info = nullptr;
        if (snd_ctl_open(&ctl, name.c_str(), 0) >= 0) {
            if (snd_ctl_card_info_malloc(&info) >= 0) {
                if (snd_ctl_card_info(ctl, info) >= 0) label = snd_ctl_card_info_get_name(info);
                snd_ctl_card_info_free(info);
            }
            snd_ctl_close(ctl);
        }
        if (auto mixer = CardMixer::open(name, label, stalled(name)))
            out.push_back({name, std::move(mixer)});
    }
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "ctl", &hints) >= 0 && hints) {
        for (void** hint = hints; *hint; ++hint) {
            char* name = snd_device_name_get_hint(*hint, "NAME");
            char* description = snd_device_name_get_hint(*hint, "DESC");
            // "hw" alone is card 0's, listed above.
            if (name && !skipped_by_default(name) && std::string(name) != "hw")
                if (auto mixer =
                        CardMixer::open(name, description ? description : name, stalled(name)))
                    out.push_back({name, std::move(mixer)});
            // Hint strings are allocated for the caller, and each may be null, which free accepts.
            free(name);
            free(description);
        }
        snd_device_name_free_hint(hints);
    }
    return out;
}

// Formats beyond the capability bits' 8 and 16 bits that a device of 24 or 32-bit samples
// only would take.
bool takes_some_wider_format(FormatProbe& probe) {
    // At most 3 * 2 * 5 = 30 questions, ended by the first yes. Each new format opens the device
    // again, but once the probe has stalled the remaining ones answer false without waiting.
    for (DWORD rate : {48000u, 44100u, 96000u})
        for (WORD bits : {32, 24})
            for (WORD channels : {2, 1, 8, 6, 4})
                if (probe.takes(mmcommon::pcm_format(rate, bits, channels))) return true;
    return false;
}

// Device and mixer ids are positions in the lists below. make_alsa_driver fills these before it
// hands the driver out, and nothing here removes an entry, so ids and probe addresses hold for the
// driver's life.
class AlsaDriver final : public Driver {
  public:
    // Each PCM of `candidates` becomes a device of every direction it opens in.
    void add_devices(Direction direction, const std::vector<PcmDevice>& candidates,
                     std::string* last_error) {
        auto& devices = direction == Direction::output ? outputs_ : inputs_;
        for (const PcmDevice& pcm : candidates) {
            auto probe = std::make_unique<FormatProbe>(pcm.name, direction);
            int error = 0;
            std::optional<DWORD> bits = probe->capability_bits(&error);
            // No bits means that the PCM did not open or did not answer in time. That only skips
            // this candidate; its error is kept in case nothing at all is found, a later failure
            // replacing an earlier one.
            if (!bits) {
                *last_error = pcm.name + ": " + snd_strerror(error);
                continue;
            }
            // A PCM that opens in a direction it has no device for (the pulse plugin opens
            // either way, and its server then finds no such sink) takes no format there.
            if (*bits == 0 && !takes_some_wider_format(*probe)) continue;
            WaveDeviceInfo info;
            info.name = pcm.description;
            info.formats = *bits;
            // The mask has the odd bits, the stereo ones of the dwFormats flags: bits 0x3 (mono
            // and stereo) give 2 channels, 0x5 (mono only) gives 1. Zero bits got here through the
            // wider formats and are reported as 2.
            info.channels = (*bits & 0x000AAAAA) || *bits == 0 ? 2 : 1;
            info.interface_name = mmcommon::utf16_of(pcm.name);
            // The streams scale what they play (alsa_streams.cpp).
            if (direction == Direction::output) info.support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
            devices.push_back({pcm, std::move(probe), std::move(info)});
        }
    }

    void add_mixer(Mixer mixer) { mixers_.push_back(std::move(mixer)); }
    std::function<void()> stall_reporter(const std::string& name) {
        // Captures the driver itself, so whoever holds the reporter must not call it after the
        // driver is gone. The name is copied.
        return [this, name] { events_.device_stalled(name); };
    }
    bool empty() const { return outputs_.empty() && inputs_.empty() && mixers_.empty(); }

    UINT device_count(Direction direction) override {
        return static_cast<UINT>(devices(direction).size());
    }
    const WaveDeviceInfo& device_info(Direction direction, UINT id) override {
        // Static, so that the reference returned for an id out of range stays valid after the
        // call.
        static const WaveDeviceInfo none;
        const auto& list = devices(direction);
        return id < list.size() ? list[id].info : none;
    }
    bool takes_format(Direction direction, UINT id, const WaveFormat& format) override {
        const auto& list = devices(direction);
        if (id >= list.size()) return false;
        bool takes = list[id].probe->takes(format);
        // Looked at after the question, because the question itself may be the one that finds the
        // device stalled.
        if (list[id].probe->stalled()) events_.device_stalled(list[id].pcm.name);
        return takes;
    }
    MMRESULT open_stream(Direction direction, UINT id, const WaveFormat& format,
                         std::unique_ptr<WaveStream>* stream) override {
        const auto& list = devices(direction);
        if (id >= list.size()) return MMSYSERR_BADDEVICEID;
        std::optional<AlsaFormat> alsa_format = to_alsa_format(format);
        if (!alsa_format) return WAVERR_BADFORMAT;
        // Without this check each open of a stalled device would wait the full kAnswerMs (5
        // seconds) again and could leave one more thread hanging.
        if (list[id].probe->stalled()) return MMSYSERR_NOTENABLED;
        snd_pcm_t* pcm = nullptr;
        int rc = open_pcm(list[id].pcm.name, direction, *alsa_format, kBufferUs, &pcm);
        if (rc == -ETIMEDOUT) {
            // open_pcm knows nothing of the probe, so the stall is recorded here for later opens
            // and format questions.
            list[id].probe->set_stalled();
            events_.device_stalled(list[id].pcm.name);
            return MMSYSERR_NOTENABLED;
        }
        // These three errors concern the moment, the format or memory, so they get their own codes
        // and the device is not reported as gone.
        if (rc == -EBUSY) return MMSYSERR_ALLOCATED;
        if (rc == -EINVAL) return WAVERR_BADFORMAT;
        if (rc == -ENOMEM) return MMSYSERR_NOMEM;
        if (rc < 0) {
            // It opened when the driver started: it has gone (unplugged, its server gone).
            events_.device_gone(list[id].pcm.name, rc);
            return MMSYSERR_NOTENABLED;
        }
        // A plain pointer is enough: the device list owns the probe, and streams go before the
        // driver.
        FormatProbe* probe = list[id].probe.get();
        *stream = make_stream(pcm, direction, format, list[id].pcm.name, events_,
                              [this, probe, name = list[id].pcm.name] {
                                  probe->set_stalled();
                                  events_.device_stalled(name);
                              });
        return MMSYSERR_NOERROR;
    }

    std::string fault() override {
        std::string fault = events_.fault();
        return fault.empty() ? fault : "MM_DEVICES=alsa: " + fault;
    }

    UINT mixer_count() override { return static_cast<UINT>(mixers_.size()); }
    const MixerInfo& mixer_info(UINT id) override {
        static const MixerInfo none;
        return id < mixers_.size() ? mixers_[id].mixer->info() : none;
    }
    MMRESULT get_control_value(UINT mixer, DWORD control_id, DWORD channel, DWORD* value) override {
        if (mixer >= mixers_.size()) return MMSYSERR_BADDEVICEID;
        return mixers_[mixer].mixer->get_value(control_id, channel, value);
    }
    MMRESULT set_control_value(UINT mixer, DWORD control_id, DWORD channel, DWORD value) override {
        if (mixer >= mixers_.size()) return MMSYSERR_BADDEVICEID;
        return mixers_[mixer].mixer->set_value(control_id, channel, value);
    }

  private:
    std::vector<Device>& devices(Direction direction) {
        return direction == Direction::output ? outputs_ : inputs_;
    }

    // Declared first, hence destroyed last, after the mixers whose stall reporters reach it
    // through the driver.
    StreamEvents events_;  // outlives every stream: streams go before their driver
    std::vector<Device> outputs_, inputs_;
    std::vector<Mixer> mixers_;
};

}  // namespace

std::unique_ptr<Driver> make_alsa_driver(const std::string& only, std::string* reason) {
    // Comes before any other ALSA call; on failure the loader has been given `reason` to fill.
    if (!load_libasound(reason)) return nullptr;
    // Real devices play in real time.
    kernel::clock_set_mode(kernel::ClockMode::realtime);
    auto driver = std::make_unique<AlsaDriver>();
    std::string last_error;
    // Each candidate is opened and questioned here, so one that hangs can hold up the start by
    // kAnswerMs for each direction. A name given in `only` skips the listing and its left-out
    // names, and serves as its own description.
    for (Direction direction : {Direction::output, Direction::input})
        driver->add_devices(
            direction,
            only.empty() ? list_pcm_devices(direction) : std::vector<PcmDevice>{{only, only}},
            &last_error);
    if (only.empty()) {
        // The reporters keep this plain pointer; it stays good after the return, since moving the
        // unique_ptr leaves the driver where it is.
        AlsaDriver* made = driver.get();
        for (Mixer& mixer :
             list_mixers([made](const std::string& name) { return made->stall_reporter(name); }))
            driver->add_mixer(std::move(mixer));
    } else if (auto mixer = CardMixer::open(only, only, driver->stall_reporter(only))) {
        // The same name is tried as a mixer even when it gave PCM devices, so one name can provide
        // both.
        driver->add_mixer({only, std::move(mixer)});
    }
    // A single device or mixer is enough to go on, and errors of the other candidates are then
    // dropped.
    if (driver->empty()) {
        *reason = only.empty() ? "ALSA lists no PCM device that opens and no mixer"
                               : only + " is neither a PCM device nor a mixer (" + last_error + ")";
        if (only.empty() && !last_error.empty()) *reason += " (" + last_error + ")";
        return nullptr;
    }
    return driver;
}

}  // namespace mmdrv::alsa
