#include "platform/drivers/alsa/alsa_mixer.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace mmdrv::alsa {

namespace {

// Steps the mixer test takes on a level: some 64 of the element's range.
DWORD level_steps(long range) {
    return static_cast<DWORD>(std::max<long>(1, range / 64));
}

// What kind of source an element's name says it is.
DWORD component_of(const std::string& name, bool playback) {
    struct Kind {
        const char* prefix;
        DWORD type;
    };
    static const Kind kinds[] = {
        {"PCM", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        {"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
        {"Beep", MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},
        {"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
        {"Digital", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        {"IEC958", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
        {"Synth", MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER},
    };
    for (const Kind& kind : kinds)
        if (name.rfind(kind.prefix, 0) == 0) return kind.type;
    return playback ? MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

std::vector<snd_mixer_selem_channel_id_t> channels_of(snd_mixer_elem_t* elem, bool playback) {
    std::vector<snd_mixer_selem_channel_id_t> out;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (playback ? snd_mixer_selem_has_playback_channel(elem, channel)
                     : snd_mixer_selem_has_capture_channel(elem, channel))
            out.push_back(channel);
    }
    if (out.empty()) out.push_back(SND_MIXER_SCHN_MONO);
    return out;
}

MixerLineInfo destination(DWORD id, bool playback) {
    MixerLineInfo line;
    line.line_id = id;
    line.flags = MIXERLINE_LINEF_ACTIVE;
    line.component_type =
        playback ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    line.channels = 2;
    line.short_name = playback ? "Playback" : "Recording";
    line.name = line.short_name;
    line.target.type = playback ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_WAVEIN;
    return line;
}

}  // namespace

std::unique_ptr<CardMixer> CardMixer::open(const std::string& name, const std::string& label) {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    if (snd_mixer_attach(mixer, name.c_str()) < 0 ||
        snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0 ||
        !snd_mixer_first_elem(mixer)) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    std::unique_ptr<CardMixer> out(new CardMixer(mixer));
    out->build(label);
    // A card is the same card for every process of the machine. What another control device
    // reaches depends on the configuration and the environment (a plugin over the sound
    // server that PULSE_SERVER names): it gets no interface name, as nothing tells which
    // device it is.
    if (name.rfind("hw:", 0) == 0) out->info_.interface_name = "alsa " + name;
    return out;
}

CardMixer::~CardMixer() {
    snd_mixer_close(mixer_);
}

void CardMixer::build(const std::string& label) {
    info_.name = label;
    MixerLineInfo playback = destination(0, true), recording = destination(1, false);
    DWORD next_control = 1;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer_); elem;
         elem = snd_mixer_elem_next(elem)) {
        std::string name = snd_mixer_selem_get_name(elem);
        if (unsigned index = snd_mixer_selem_get_index(elem); index > 0)
            name += " " + std::to_string(index);
        for (bool play : {true, false}) {
            bool has_volume = play ? snd_mixer_selem_has_playback_volume(elem)
                                   : snd_mixer_selem_has_capture_volume(elem);
            bool has_switch = play ? snd_mixer_selem_has_playback_switch(elem)
                                   : snd_mixer_selem_has_capture_switch(elem);
            if (!has_volume && !has_switch) continue;
            MixerLineInfo& dest = play ? playback : recording;
            MixerLineInfo line;
            line.line_id = dest.line_id | (static_cast<DWORD>(dest.sources.size() + 1) << 16);
            line.flags = MIXERLINE_LINEF_ACTIVE;
            line.component_type = component_of(name, play);
            std::vector<snd_mixer_selem_channel_id_t> channels = channels_of(elem, play);
            line.channels = static_cast<DWORD>(channels.size());
            line.short_name = name;
            line.name = name;
            if (has_volume) {
                Binding b{elem, play, true, false, 0, 0, channels};
                (play ? snd_mixer_selem_get_playback_volume_range
                      : snd_mixer_selem_get_capture_volume_range)(elem, &b.minimum, &b.maximum);
                bool joined = play ? snd_mixer_selem_has_playback_volume_joined(elem)
                                   : snd_mixer_selem_has_capture_volume_joined(elem);
                b.uniform = joined;
                MixerControlInfo control;
                control.id = next_control;
                control.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
                control.flags = joined ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
                control.short_name = "Volume";
                control.name = name + " Volume";
                control.minimum = 0;
                control.maximum = static_cast<DWORD>(std::max(0L, b.maximum - b.minimum));
                control.steps = level_steps(b.maximum - b.minimum);
                line.controls.push_back(control);
                bindings_.emplace(next_control++, std::move(b));
            }
            if (has_switch) {
                bool joined = play ? snd_mixer_selem_has_playback_switch_joined(elem)
                                   : snd_mixer_selem_has_capture_switch_joined(elem);
                MixerControlInfo control;
                control.id = next_control;
                control.type = MIXERCONTROL_CONTROLTYPE_MUTE;
                bool uniform = joined || channels.size() == 1;
                control.flags = uniform ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
                control.short_name = "Mute";
                control.name = name + " Mute";
                control.maximum = 1;
                control.steps = 1;
                line.controls.push_back(control);
                bindings_.emplace(next_control++,
                                  Binding{elem, play, false, uniform, 0, 1, channels});
            }
            dest.sources.push_back(std::move(line));
        }
    }
    info_.destinations.push_back(std::move(playback));
    if (!recording.sources.empty()) info_.destinations.push_back(std::move(recording));
}

const CardMixer::Binding* CardMixer::find(DWORD control_id) const {
    auto it = bindings_.find(control_id);
    return it == bindings_.end() ? nullptr : &it->second;
}

int CardMixer::read_raw(const Binding& b, snd_mixer_selem_channel_id_t channel, long* raw) {
    if (b.volume)
        return (b.playback ? snd_mixer_selem_get_playback_volume
                           : snd_mixer_selem_get_capture_volume)(b.elem, channel, raw);
    int on = 0;
    int rc = (b.playback ? snd_mixer_selem_get_playback_switch
                         : snd_mixer_selem_get_capture_switch)(b.elem, channel, &on);
    *raw = on;
    return rc;
}

MMRESULT CardMixer::get_value(DWORD control_id, DWORD channel, DWORD* value) {
    const Binding* b = find(control_id);
    if (!b) return MIXERR_INVALCONTROL;
    std::lock_guard lock(mutex_);
    // Changes made by others (alsamixer, the sound server) reach the elements here.
    if (snd_mixer_handle_events(mixer_) < 0) return MMSYSERR_ERROR;
    const auto& channels = b->channels;
    long raw = 0;
    if (read_raw(*b, channels[std::min<size_t>(channel, channels.size() - 1)], &raw) < 0)
        return MMSYSERR_ERROR;
    if (!b->volume) {
        *value = raw ? 0 : 1;  // muted is the switch off
        return MMSYSERR_NOERROR;
    }
    *value = static_cast<DWORD>(std::clamp(raw, b->minimum, b->maximum) - b->minimum);
    seen_[{control_id, channel, *value}] = raw;
    return MMSYSERR_NOERROR;
}

MMRESULT CardMixer::set_value(DWORD control_id, DWORD channel, DWORD value) {
    const Binding* b = find(control_id);
    if (!b) return MIXERR_INVALCONTROL;
    std::lock_guard lock(mutex_);
    snd_mixer_handle_events(mixer_);
    if (!b->volume) {
        // A uniform switch is one value for every channel.
        int rc = 0;
        for (size_t c = 0; c < b->channels.size(); ++c)
            if (rc >= 0 && (b->uniform || c == channel))
                rc = (b->playback ? snd_mixer_selem_set_playback_switch
                                  : snd_mixer_selem_set_capture_switch)(b->elem, b->channels[c],
                                                                        value ? 0 : 1);
        return rc < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }
    if (value > static_cast<DWORD>(b->maximum - b->minimum)) return MIXERR_INVALVALUE;
    auto seen = seen_.find({control_id, channel, value});
    long raw = seen != seen_.end() ? seen->second : b->minimum + static_cast<long>(value);
    const auto& channels = b->channels;
    snd_mixer_selem_channel_id_t target = channels[std::min<size_t>(channel, channels.size() - 1)];
    // A level beyond the element's range (a sound server's volume above 100%) cannot be
    // written back through the simple mixer, which ignores such a write: it is not
    // changed, so that it is never lost. Writing back what it read leaves it as it is.
    long now = 0;
    if (read_raw(*b, target, &now) < 0) return MMSYSERR_ERROR;
    if (now < b->minimum || now > b->maximum) return raw == now ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    int rc = (b->playback ? snd_mixer_selem_set_playback_volume
                          : snd_mixer_selem_set_capture_volume)(b->elem, target, raw);
    return rc < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

}  // namespace mmdrv::alsa
