/*
 * Builds a fixed tree of mixer lines in the constructor, together with a table that ties each
 * control id to a device name and to either its volume or its mute. Reads and writes look up the
 * id there, take the server lock and talk to the server synchronously, so no level is cached as
 * current. What get_value learns about exact server volumes is kept in seen_, and set_value
 * consults it when it picks the volume to send.
 */
#include "platform/drivers/pulse/pulse_mixer.h"

#include "platform/drivers/pulse/pulse_info.h"
#include "platform/drivers/pulse/pulse_mapping.h"

namespace mmdrv::pulse {

namespace {

// The mixer test steps a level by cSteps and reads it back within one unit, which the
// volume map keeps exactly.
constexpr DWORD kVolumeSteps = 64;

// The volume control gets first_control and the mute control the id after it; the constructor's
// bindings rely on this pairing. The target's device id is left for the caller to fill in.
MixerLineInfo device_line(const ServerDevice& d, bool sink, DWORD line_id, DWORD first_control) {
    MixerLineInfo line;
    line.line_id = line_id;
    line.flags = MIXERLINE_LINEF_ACTIVE;
    line.component_type =
        sink ? MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT : MIXERLINE_COMPONENTTYPE_SRC_LINE;
    line.channels = d.channels;
    line.short_name = d.name;
    line.name = d.description;
    line.target.type = sink ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_WAVEIN;
    line.target.pname = d.description;

    MixerControlInfo volume;
    volume.id = first_control;
    volume.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    volume.short_name = "Volume";
    volume.name = "Volume";
    volume.minimum = 0;
    volume.maximum = 0xFFFF;
    volume.steps = kVolumeSteps;
    MixerControlInfo mute;
    mute.id = first_control + 1;
    mute.type = MIXERCONTROL_CONTROLTYPE_MUTE;
    // Uniform means one value for all channels, which is why get_value and set_value ignore the
    // channel for a mute control.
    mute.flags = MIXERCONTROL_CONTROLF_UNIFORM;
    mute.short_name = "Mute";
    mute.name = "Mute";
    mute.maximum = 1;
    line.controls = {volume, mute};
    return line;
}

// The userdata is the Server that set_value passes with its request; set_value then waits on that
// object, so the reply has to signal it.
void on_success(pa_context*, int, void* userdata) {
    static_cast<Server*>(userdata)->signal();
}

}  // namespace

ServerMixer::ServerMixer(Server& server, const std::vector<ServerDevice>& sinks,
                         const std::vector<ServerDevice>& sources)
    : server_(server) {
    info_.name = "Sound Server Mixer";
    info_.interface_name = server.identity();
    MixerLineInfo playback;
    playback.line_id = 0;
    playback.flags = MIXERLINE_LINEF_ACTIVE;
    playback.component_type = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    playback.channels = 2;
    playback.short_name = "Playback";
    playback.name = "Playback";
    playback.target.type = MIXERLINE_TARGETTYPE_WAVEOUT;
    // Copied while playback still has no sources; a copy taken after the sinks were added would
    // list them under recording as well.
    MixerLineInfo recording = playback;
    recording.line_id = 1;
    recording.component_type = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    recording.short_name = "Recording";
    recording.name = "Recording";
    recording.target.type = MIXERLINE_TARGETTYPE_WAVEIN;

    // Control ids run on across both destinations and so stay unique: two sinks take 1 to 4, and
    // the first source then gets 5 for its volume and 6 for its mute.
    DWORD next_control = 1;
    auto add = [&](MixerLineInfo& dest, const ServerDevice& d, bool sink, DWORD device_id) {
        // The low word names the destination and the high word the source, counted from 1 so that
        // no source shares its destination's id. The second recording source is 0x00020001. The
        // size must be read before the line is pushed.
        DWORD line_id = dest.line_id | (static_cast<DWORD>(dest.sources.size() + 1) << 16);
        MixerLineInfo line = device_line(d, sink, line_id, next_control);
        // The device id is the position in the list given to the constructor, so that list's order
        // matters.
        line.target.device_id = device_id;
        bindings_.push_back({next_control, {sink, false, d.name, d.channels}});
        bindings_.push_back({next_control + 1, {sink, true, d.name, d.channels}});
        next_control += 2;
        dest.sources.push_back(std::move(line));
    };
    for (size_t i = 0; i < sinks.size(); ++i) add(playback, sinks[i], true, static_cast<DWORD>(i));
    for (size_t i = 0; i < sources.size(); ++i)
        add(recording, sources[i], false, static_cast<DWORD>(i));
    info_.destinations = {std::move(playback), std::move(recording)};
}

// The pointer stays valid for the mixer's lifetime, since bindings_ is filled in the constructor
// and not changed afterwards. That also lets callers search before they take the lock.
const ServerMixer::Binding* ServerMixer::find(DWORD control_id) const {
    for (const auto& [id, binding] : bindings_)
        if (id == control_id) return &binding;
    return nullptr;
}

// Call with the server lock held. Both outputs are written only when the server's answer arrives,
// so after false they must not be used.
bool ServerMixer::read_device(const Binding& b, pa_cvolume* volume, int* mute) {
    pa_context* context = server_.context();
    const char* name = b.device.c_str();
    // One generic lambda serves both branches because pa_sink_info and pa_source_info name these
    // two fields alike.
    auto take = [&](const auto& info) {
        *volume = info.volume;
        *mute = info.mute;
    };
    if (b.sink)
        return read_info<pa_sink_info>(
            server_,
            [&](auto on_info, void* read) {
                return pa_context_get_sink_info_by_name(context, name, on_info, read);
            },
            take);
    return read_info<pa_source_info>(
        server_,
        [&](auto on_info, void* read) {
            return pa_context_get_source_info_by_name(context, name, on_info, read);
        },
        take);
}

MMRESULT ServerMixer::failure() const {
    return server_.closed() ? MMSYSERR_NODRIVER : MMSYSERR_ERROR;
}

// A channel the device lacks reads as channel 0, so channel 1 of a mono device still gets an
// answer, whereas set_value refuses it. A volume read notes all channels, not just the one asked
// for.
MMRESULT ServerMixer::get_value(DWORD control_id, DWORD channel, DWORD* value) {
    const Binding* b = find(control_id);
    if (!b) return MIXERR_INVALCONTROL;
    Server::Lock lock(server_);
    pa_cvolume volume;
    int mute;
    if (!read_device(*b, &volume, &mute)) return failure();
    if (b->mute) {
        *value = mute ? 1 : 0;
    } else {
        if (channel >= volume.channels) channel = 0;
        *value = from_server_volume(volume.values[channel]);
        note_read(control_id, volume);
    }
    return MMSYSERR_NOERROR;
}

// A later read that gives the same value replaces the noted volume, so the latest one counts. A
// channel at 0x18000 is noted under 0xFFFF, and writing 0xFFFF after turning it down brings back
// 0x18000 instead of 0x10000.
void ServerMixer::note_read(DWORD control_id, const pa_cvolume& volume) {
    for (DWORD c = 0; c < volume.channels; ++c)
        seen_[{control_id, c, from_server_volume(volume.values[c])}] = volume.values[c];
}

MMRESULT ServerMixer::set_value(DWORD control_id, DWORD channel, DWORD value) {
    const Binding* b = find(control_id);
    if (!b) return MIXERR_INVALCONTROL;
    Server::Lock lock(server_);
    pa_operation* op;
    if (b->mute) {
        int mute = value != 0;
        op = b->sink ? pa_context_set_sink_mute_by_name(server_.context(), b->device.c_str(), mute,
                                                        on_success, &server_)
                     : pa_context_set_source_mute_by_name(server_.context(), b->device.c_str(),
                                                          mute, on_success, &server_);
    } else {
        // Checked before the cast to WORD further down, which would turn 0x10000 into silence.
        if (value > 0xFFFF) return MIXERR_INVALVALUE;
        pa_cvolume volume;
        int mute;
        // The server takes the volumes of all channels in one request, so the current ones are
        // read first and a single entry is replaced; the others go back as they were read.
        if (!read_device(*b, &volume, &mute)) return failure();
        if (channel >= volume.channels) return MMSYSERR_INVALPARAM;
        // Not every server volume is the image of a 16-bit value: writing back a value that
        // this channel read puts back the server volume it was read from, not its image; a
        // value that already reads as written stays as it is.
        pa_volume_t target;
        // The noted volume wins over the current one. Without a note, a channel at 0x10001 that is
        // set to 0xFFFF already reads so and keeps 0x10001; only a value that matches neither is
        // converted.
        auto seen = seen_.find({control_id, channel, value});
        if (seen != seen_.end())
            target = seen->second;
        else if (from_server_volume(volume.values[channel]) == value)
            target = volume.values[channel];
        else
            target = to_server_volume(static_cast<WORD>(value));
        // Written even when it reads as set already: PipeWire acknowledges a volume before
        // its reads show it, so what was read may be about to change.
        volume.values[channel] = target;
        // A local volume can be passed here because libpulse copies it into the request before the
        // call returns.
        op = b->sink ? pa_context_set_sink_volume_by_name(server_.context(), b->device.c_str(),
                                                          &volume, on_success, &server_)
                     : pa_context_set_source_volume_by_name(server_.context(), b->device.c_str(),
                                                            &volume, on_success, &server_);
    }
    // Waits with the lock still held, so the next call on this mixer starts after the server has
    // answered or the wait has failed.
    return server_.wait_operation(op) ? MMSYSERR_NOERROR : failure();
}

}  // namespace mmdrv::pulse
