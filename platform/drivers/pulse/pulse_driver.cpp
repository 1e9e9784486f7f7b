// The sound-server driver: sinks are output devices; sources are input devices, the monitors
// of sinks after the others; the server's volumes and mutes form one mixer (without the
// monitors, whose levels are their sinks').
#include "platform/drivers/pulse/pulse_driver.h"

#include <memory>
#include <vector>

#include "platform/common/utf16.h"
#include "platform/drivers/pulse/pulse_keepers.h"
#include "platform/drivers/pulse/pulse_mapping.h"
#include "platform/drivers/pulse/pulse_mixer.h"
#include "platform/drivers/pulse/pulse_server.h"
#include "platform/drivers/pulse/pulse_streams.h"
#include "platform/drivers/refusal.h"
#include "platform/kernel/clock.h"

namespace mmdrv::pulse {
namespace {

// Every PCM format of the capability bits is converted by the server.
constexpr DWORD kAllStandardFormats = 0x000FFFFF;

struct Listing {
    Server* server;
    std::vector<ServerDevice> devices;
    std::vector<ServerDevice> monitors;  // sources that are the monitor of a sink
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* l = static_cast<Listing*>(userdata);
    // The closing call carries a non-zero eol and no info, so eol is tested before info is
    // touched.
    if (eol != 0) return l->server->signal();
    // The info and its strings are valid only during the callback, so they are copied. The
    // description may be null, and the name then stands in for it.
    l->devices.push_back({info->name, info->description ? info->description : info->name,
                          info->index, info->sample_spec.channels});
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* l = static_cast<Listing*>(userdata);
    if (eol != 0) return l->server->signal();
    // A monitor is the input that hears its sink. The server names it after the sink
    // ("<sink>.monitor"), and that name is its interface name, which is how the tests
    // find the pair. Monitors come after the other sources, so that the ids and the
    // default input stay what they were without them.
    auto& list = info->monitor_of_sink != PA_INVALID_INDEX ? l->monitors : l->devices;
    list.push_back({info->name, info->description ? info->description : info->name, info->index,
                    info->sample_spec.channels});
}

WaveDeviceInfo wave_device(const ServerDevice& d, Direction direction) {
    WaveDeviceInfo info;
    info.name = d.description;
    info.formats = kAllStandardFormats;
    info.channels = d.channels;
    // The WAVECAPS bits exist only in the capabilities of output devices; inputs keep the default
    // support value.
    if (direction == Direction::output)
        info.support = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
    // The server's own name goes out as the interface name, while the readable description serves
    // as the device name.
    info.interface_name = mmcommon::utf16_of(d.name);
    return info;
}

class PulseDriver final : public Driver {
  public:
    bool start(std::string* reason) {
        if (!server_.connect("mmtest", 5000, reason)) return false;
        Server::Lock lock(server_);
        Listing sinks{&server_, {}, {}}, sources{&server_, {}, {}};
        if (!server_.wait_operation(
                pa_context_get_sink_info_list(server_.context(), on_sink, &sinks)) ||
            !server_.wait_operation(
                pa_context_get_source_info_list(server_.context(), on_source, &sources))) {
            *reason = "the sound server did not list its devices";
            return false;
        }
        sinks_ = std::move(sinks.devices);
        sources_ = std::move(sources.devices);
        // The mixer's recording lines are the sources that are not monitors (a line's
        // target is the input of the same id).
        mixer_ = std::make_unique<ServerMixer>(server_, sinks_, sources_);
        sources_.insert(sources_.end(), sources.monitors.begin(), sources.monitors.end());
        for (const auto& d : sinks_) outputs_.push_back(wave_device(d, Direction::output));
        for (const auto& d : sources_) inputs_.push_back(wave_device(d, Direction::input));
        return true;
    }

    UINT device_count(Direction direction) override {
        return static_cast<UINT>(direction == Direction::output ? outputs_.size() : inputs_.size());
    }
    // The devices are the server's at the start: a sink that goes away later keeps its id,
    // and what is done with it fails with a result code. Ids come checked by the front;
    // nothing here throws all the same.
    const WaveDeviceInfo& device_info(Direction direction, UINT id) override {
        static const WaveDeviceInfo none;
        const auto& devices = direction == Direction::output ? outputs_ : inputs_;
        return id < devices.size() ? devices[id] : none;
    }
    bool takes_format(Direction, UINT, const WaveFormat& format) override {
        return to_server_format(format).has_value();
    }
    MMRESULT open_stream(Direction direction, UINT id, const WaveFormat& format,
                         std::unique_ptr<WaveStream>* stream) override {
        auto server_format = to_server_format(format);
        if (!server_format) return WAVERR_BADFORMAT;
        const auto& devices = direction == Direction::output ? sinks_ : sources_;
        if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
        const bool output = direction == Direction::output;
        SinkState sink_state;
        {
            // The server's stream comes at the first write or start; a device that has gone
            // is refused here all the same.
            Server::Lock lock(server_);
            if (!device_exists(server_, output, devices[id].name, &sink_state)) {
                if (server_.context_ok()) server_.note_lost_device(devices[id].name);
                tell_refusal("sound server: no " + std::string(output ? "playback" : "capture") +
                             " stream on " + devices[id].name + ": the device is gone");
                return MMSYSERR_NOTENABLED;
            }
            if (output)
                keepers_.keep_ready(devices[id].name, devices[id].channels, kPlaybackLatencyUsec);
            else
                keepers_.keep_source(devices[id].name, devices[id].channels);
        }
        *stream = output ? make_playback_stream(server_, keepers_, devices[id].name, *server_format,
                                                sink_state)
                         : make_capture_stream(server_, keepers_, devices[id].name, *server_format);
        return MMSYSERR_NOERROR;
    }

    std::string fault() override {
        Server::Lock lock(server_);
        if (!server_.fault().empty()) return "MM_DEVICES=pulse: " + server_.fault();
        if (!server_.lost_device().empty())
            return "MM_DEVICES=pulse: " + server_.lost_device() + " went away during the run";
        return std::string();
    }

    UINT mixer_count() override { return 1; }
    const MixerInfo& mixer_info(UINT) override { return mixer_->info(); }
    MMRESULT get_control_value(UINT, DWORD control_id, DWORD channel, DWORD* value) override {
        return mixer_->get_value(control_id, channel, value);
    }
    MMRESULT set_control_value(UINT, DWORD control_id, DWORD channel, DWORD value) override {
        return mixer_->set_value(control_id, channel, value);
    }

  private:
    // Declared first and so destroyed last: mixer_ and keepers_ refer to it, and the destructor of
    // keepers_ takes its lock. Playback streams handed out by open_stream() refer to it too, so
    // they must be gone before the driver.
    Server server_;
    SinkKeepers keepers_{server_};  // goes before the server
    std::vector<ServerDevice> sinks_, sources_;
    std::vector<WaveDeviceInfo> outputs_, inputs_;
    std::unique_ptr<ServerMixer> mixer_;
};

}  // namespace

std::unique_ptr<Driver> make_pulse_driver(std::string* reason) {
    if (!load_libpulse(reason)) return nullptr;
    // Real devices play in real time.
    kernel::clock_set_mode(kernel::ClockMode::realtime);
    auto driver = std::make_unique<PulseDriver>();
    if (!driver->start(reason)) return nullptr;
    return driver;
}

}  // namespace mmdrv::pulse
