#include "platform/drivers/alsa/alsa_mixer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "platform/drivers/alsa/alsa_bounded.h"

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
    // The kind is a word of the name: "Mic", "Front Mic", "Mic Boost".
    for (const Kind& kind : kinds)
        if (name.rfind(kind.prefix, 0) == 0 ||
            name.find(std::string(" ") + kind.prefix) != std::string::npos)
            return kind.type;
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

std::shared_ptr<CardMixer> CardMixer::open(const std::string& name, const std::string& label,
                                           std::function<void()> stalled) {
    // The opening thread owns what it opens: if it does not come back in time, what it
    // opened is closed by it when it does.
    struct Opening {
        std::mutex mutex;
        bool abandoned = false;
        snd_mixer_t* mixer = nullptr;
    };
    auto opening = std::make_shared<Opening>();
    bool answered = call_bounded([opening, name] {
        snd_mixer_t* mixer = nullptr;
        if (snd_mixer_open(&mixer, 0) < 0) return;
        if (snd_mixer_attach(mixer, name.c_str()) < 0 ||
            snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0 ||
            !snd_mixer_first_elem(mixer)) {
            snd_mixer_close(mixer);
            return;
        }
        std::lock_guard lock(opening->mutex);
        if (opening->abandoned)
            snd_mixer_close(mixer);
        else
            opening->mixer = mixer;
    });
    std::lock_guard lock(opening->mutex);
    if (!answered) {
        opening->abandoned = true;
        stalled();
        return nullptr;
    }
    if (!opening->mixer) return nullptr;
    std::shared_ptr<CardMixer> out(new CardMixer(opening->mixer));
    out->on_stall_ = std::move(stalled);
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
    MixerLineInfo playback = destination(0, true);
    DWORD next_control = 1;

    // An element's volume and switch in one direction, as a line's controls (the switch
    // left out when it is an item's of a MUX).
    auto controls_of = [&](snd_mixer_elem_t* elem, bool play, const std::string& name,
                           bool with_switch) {
        std::vector<MixerControlInfo> out;
        std::vector<snd_mixer_selem_channel_id_t> channels = channels_of(elem, play);
        if (play ? snd_mixer_selem_has_playback_volume(elem)
                 : snd_mixer_selem_has_capture_volume(elem)) {
            Binding b{elem, play, true, false, 0, 0, channels, false, {}};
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
            out.push_back(control);
            bindings_.emplace(next_control++, std::move(b));
        }
        if (with_switch && (play ? snd_mixer_selem_has_playback_switch(elem)
                                 : snd_mixer_selem_has_capture_switch(elem))) {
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
            out.push_back(control);
            bindings_.emplace(next_control++,
                              Binding{elem, play, false, uniform, 0, 1, channels, false, {}});
        }
        return out;
    };
    auto source_line = [](const std::string& name, bool play, DWORD channels) {
        MixerLineInfo line;
        line.flags = MIXERLINE_LINEF_ACTIVE;
        line.component_type = component_of(name, play);
        line.channels = channels;
        line.short_name = name;
        line.name = name;
        return line;
    };

    // What the card has for recording. alsa-lib shows a card's "Capture Source" as capture
    // switches of one exclusive group, an element per item (named after the item), and
    // other capture enumerations ("Input Source") as enumerated elements: each is a choice
    // of sources, a MUX. "Capture" (index N) is the level and switch of what the card
    // records (of its Nth choice).
    struct Named {
        snd_mixer_elem_t* elem;
        std::string name;
        unsigned index;
    };
    std::map<int, std::vector<Named>> groups;
    std::vector<Named> enumerations, levels, others;
    for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer_); elem;
         elem = snd_mixer_elem_next(elem)) {
        const std::string base = snd_mixer_selem_get_name(elem);
        const unsigned index = snd_mixer_selem_get_index(elem);
        const std::string name = index > 0 ? base + " " + std::to_string(index) : base;
        if (snd_mixer_selem_is_enumerated(elem)) {
            // An enumeration of playback or of no direction (a channel mode) is no line.
            if (snd_mixer_selem_is_enum_capture(elem)) enumerations.push_back({elem, name, index});
            continue;
        }
        if (snd_mixer_selem_has_playback_volume(elem) ||
            snd_mixer_selem_has_playback_switch(elem)) {
            MixerLineInfo line =
                source_line(name, true, static_cast<DWORD>(channels_of(elem, true).size()));
            line.controls = controls_of(elem, true, name, true);
            playback.sources.push_back(std::move(line));
        }
        if (!snd_mixer_selem_has_capture_volume(elem) && !snd_mixer_selem_has_capture_switch(elem))
            continue;
        if (snd_mixer_selem_has_capture_switch(elem) &&
            snd_mixer_selem_has_capture_switch_exclusive(elem))
            groups[snd_mixer_selem_get_capture_group(elem)].push_back({elem, name, index});
        else if (base == "Capture")
            levels.push_back({elem, name, index});
        else
            others.push_back({elem, name, index});
    }

    // One recording destination per choice of sources, whose source lines are the choice's
    // items in its order, so that a MUX item is a source line of its destination (and an
    // item's list text names that line). Without a choice, one destination whose sources
    // are the capture elements.
    struct Choice {
        std::string name;
        Binding binding;
        std::vector<std::string> items;
        std::vector<snd_mixer_elem_t*> item_elems;  // an exclusive group's, else empty
        unsigned index;  // the element's ("Input Source 1" is 1); a group's is 0
    };
    std::vector<Choice> choices;
    for (auto& [group, members] : groups) {
        Choice c{
            groups.size() > 1 ? "Capture Source " + std::to_string(group) : "Capture Source",
            Binding{
                members.front().elem, false, false, true, 0, 1, {SND_MIXER_SCHN_MONO}, true, {}},
            {},
            {},
            0};
        for (const Named& m : members) {
            c.binding.items.push_back(m.elem);
            c.items.push_back(m.name);
            c.item_elems.push_back(m.elem);
        }
        choices.push_back(std::move(c));
    }
    for (const Named& e : enumerations) {
        int count = snd_mixer_selem_get_enum_items(e.elem);
        if (count <= 0) continue;
        Choice c{e.name,
                 Binding{e.elem, false, false, true, 0, 1, {SND_MIXER_SCHN_MONO}, true, {}},
                 {},
                 {},
                 e.index};
        for (int i = 0; i < count; ++i) {
            char text[64] = {};
            if (snd_mixer_selem_get_enum_item_name(e.elem, i, sizeof text - 1, text) < 0)
                std::snprintf(text, sizeof text, "%d", i);
            c.items.push_back(text);
        }
        choices.push_back(std::move(c));
    }

    const size_t count = std::max<size_t>(choices.size(), levels.empty() && others.empty() ? 0 : 1);
    std::vector<MixerLineInfo> recordings;
    for (size_t k = 0; k < count; ++k) {
        MixerLineInfo line = destination(static_cast<DWORD>(1 + k), false);
        if (k > 0) line.short_name = line.name = "Recording " + std::to_string(k + 1);
        recordings.push_back(std::move(line));
    }
    // The destination of the choice of index N (an ADC's "Input Source N" and "Capture N"
    // go together), the first of them when several have it; without a choice, the one
    // destination for index 0. Null when there is none.
    auto destination_of = [&](unsigned index) -> MixerLineInfo* {
        if (choices.empty()) return index == 0 && !recordings.empty() ? &recordings[0] : nullptr;
        for (size_t k = 0; k < choices.size(); ++k)
            if (choices[k].index == index) return &recordings[k];
        return nullptr;
    };
    // A level is its destination's, or else a line's like any other.
    for (const Named& level : levels) {
        MixerLineInfo* owner = destination_of(level.index);
        if (!owner || !owner->controls.empty()) {
            others.push_back(level);
            continue;
        }
        MixerLineInfo& dest = *owner;
        dest.channels = static_cast<DWORD>(channels_of(level.elem, false).size());
        dest.controls = controls_of(level.elem, false, level.name, true);
    }
    for (size_t k = 0; k < choices.size(); ++k)
        for (size_t i = 0; i < choices[k].items.size(); ++i) {
            snd_mixer_elem_t* elem =
                i < choices[k].item_elems.size() ? choices[k].item_elems[i] : nullptr;
            MixerLineInfo line =
                source_line(choices[k].items[i], false,
                            elem ? static_cast<DWORD>(channels_of(elem, false).size()) : 1);
            // An item of an exclusive group: its switch is the MUX's, not a mute.
            if (elem) line.controls = controls_of(elem, false, choices[k].items[i], false);
            recordings[k].sources.push_back(std::move(line));
        }
    // Another capture element is a control of the item it is named after ("Front Mic Boost"
    // of "Front Mic", on its own destination first), of its destination when no item is
    // (a card's "Digital" level), and a line of its own where the card has no choice.
    for (const Named& other : others) {
        // The longest item name it begins with, on a choice of its own index first.
        MixerLineInfo* owner = nullptr;
        std::pair<size_t, bool> best{0, false};
        for (size_t k = 0; k < choices.size(); ++k)
            for (size_t i = 0; i < choices[k].items.size(); ++i) {
                const std::string& item = choices[k].items[i];
                if (other.name != item && other.name.rfind(item + " ", 0) != 0) continue;
                std::pair<size_t, bool> fit{item.size(), choices[k].index == other.index};
                if (fit > best) {
                    owner = &recordings[k].sources[i];
                    best = fit;
                }
            }
        const DWORD channels = static_cast<DWORD>(channels_of(other.elem, false).size());
        std::vector<MixerControlInfo> controls = controls_of(other.elem, false, other.name, true);
        if (!owner && !choices.empty()) {
            owner = destination_of(other.index);
            if (!owner) owner = &recordings[0];
        }
        if (owner) {
            owner->channels = std::max(owner->channels, channels);
            for (MixerControlInfo& c : controls) owner->controls.push_back(std::move(c));
            continue;
        }
        MixerLineInfo line = source_line(other.name, false, channels);
        line.controls = std::move(controls);
        recordings[0].sources.push_back(std::move(line));
    }
    for (size_t k = 0; k < choices.size(); ++k) {
        MixerControlInfo control;
        control.id = next_control;
        control.type = MIXERCONTROL_CONTROLTYPE_MUX;
        control.flags = MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE;
        control.multiple_items = static_cast<DWORD>(choices[k].items.size());
        control.short_name = choices[k].name.size() <= 15 ? choices[k].name : "Source";
        control.name = choices[k].name;
        control.maximum = 1;
        control.item_names.assign(choices[k].items.begin(), choices[k].items.end());
        recordings[k].controls.push_back(std::move(control));
        bindings_.emplace(next_control++, std::move(choices[k].binding));
    }

    auto number = [](MixerLineInfo& dest) {
        for (size_t s = 0; s < dest.sources.size(); ++s)
            dest.sources[s].line_id = dest.line_id | (static_cast<DWORD>(s + 1) << 16);
    };
    number(playback);
    info_.destinations.push_back(std::move(playback));
    for (MixerLineInfo& dest : recordings) {
        number(dest);
        info_.destinations.push_back(std::move(dest));
    }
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

MMRESULT CardMixer::bounded(std::function<MMRESULT(CardMixer&)> call) {
    // Asked nothing more: nothing on this mixer works again, so a caller stops trying.
    if (stalled_) return MMSYSERR_NODRIVER;
    auto answer = std::make_shared<std::atomic<MMRESULT>>(MMSYSERR_ERROR);
    if (call_bounded([self = shared_from_this(), call = std::move(call), answer] {
            answer->store(call(*self));
        }))
        return answer->load();
    if (!stalled_.exchange(true)) on_stall_();
    return MMSYSERR_ERROR;
}

MMRESULT CardMixer::get_value(DWORD control_id, DWORD channel, DWORD* value) {
    if (!find(control_id)) return MIXERR_INVALCONTROL;
    auto read = std::make_shared<std::atomic<DWORD>>(0);
    MMRESULT rc = bounded([control_id, channel, read](CardMixer& mixer) {
        DWORD v = 0;
        MMRESULT rc = mixer.read_value(control_id, channel, &v);
        read->store(v);
        return rc;
    });
    if (rc == MMSYSERR_NOERROR) *value = read->load();
    return rc;
}

MMRESULT CardMixer::set_value(DWORD control_id, DWORD channel, DWORD value) {
    if (!find(control_id)) return MIXERR_INVALCONTROL;
    return bounded([control_id, channel, value](CardMixer& mixer) {
        return mixer.write_value(control_id, channel, value);
    });
}

MMRESULT CardMixer::read_value(DWORD control_id, DWORD channel, DWORD* value) {
    const Binding* b = find(control_id);
    if (!b) return MIXERR_INVALCONTROL;
    std::lock_guard lock(mutex_);
    // Changes made by others (alsamixer, the sound server) reach the elements here.
    if (snd_mixer_handle_events(mixer_) < 0) return MMSYSERR_ERROR;
    if (b->choice) {
        // The value of item `channel` (the MUX is uniform): 1 when it is the one chosen.
        bool chosen = false;
        if (!b->items.empty()) {
            if (channel >= b->items.size()) return MMSYSERR_INVALPARAM;
            int on = 0;
            if (snd_mixer_selem_get_capture_switch(b->items[channel], SND_MIXER_SCHN_MONO, &on) < 0)
                return MMSYSERR_ERROR;
            chosen = on != 0;
        } else {
            unsigned item = 0;
            if (snd_mixer_selem_get_enum_item(b->elem, SND_MIXER_SCHN_MONO, &item) < 0)
                return MMSYSERR_ERROR;
            chosen = item == channel;
        }
        *value = chosen ? 1 : 0;
        return MMSYSERR_NOERROR;
    }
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

MMRESULT CardMixer::write_value(DWORD control_id, DWORD channel, DWORD value) {
    const Binding* b = find(control_id);
    if (!b) return MIXERR_INVALCONTROL;
    std::lock_guard lock(mutex_);
    snd_mixer_handle_events(mixer_);
    if (b->choice) {
        // A MUX is written item by item: the item given 1 is chosen (the element's own
        // rule then leaves every other one off); an item given 0 changes nothing, as
        // only choosing another one can unchoose it.
        if (value == 0) return MMSYSERR_NOERROR;
        int rc = 0;
        if (!b->items.empty()) {
            if (channel >= b->items.size()) return MMSYSERR_INVALPARAM;
            rc = snd_mixer_selem_set_capture_switch_all(b->items[channel], 1);
        } else {
            for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
                auto id = static_cast<snd_mixer_selem_channel_id_t>(c);
                unsigned item = 0;
                if (snd_mixer_selem_get_enum_item(b->elem, id, &item) < 0) break;
                rc = snd_mixer_selem_set_enum_item(b->elem, id, channel);
                if (rc < 0) break;
            }
        }
        return rc < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }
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
