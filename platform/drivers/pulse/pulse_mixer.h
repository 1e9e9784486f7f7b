// The sound server as one mixer: a playback destination whose source lines are the sinks
// and a recording destination whose source lines are the sources, each line with a volume
// and a mute control on the server's own volume and mute of that sink or source.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/drivers/driver.h"
#include "platform/drivers/pulse/pulse_server.h"

namespace mmdrv::pulse {

struct ServerDevice {
    std::string name;         // the server's name of the sink or source
    std::string description;  // what users see
    uint32_t index = 0;
    uint8_t channels = 2;
};

class ServerMixer {
  public:
    ServerMixer(Server& server, const std::vector<ServerDevice>& sinks,
                const std::vector<ServerDevice>& sources);

    const MixerInfo& info() const { return info_; }
    MMRESULT get_value(DWORD control_id, DWORD channel, DWORD* value);
    MMRESULT set_value(DWORD control_id, DWORD channel, DWORD value);

  private:
    struct Binding {
        bool sink;  // a sink (playback) or a source (recording)
        bool mute;  // the mute control, else the volume
        std::string device;
        uint8_t channels;
    };
    const Binding* find(DWORD control_id) const;
    bool read_device(const Binding& b, pa_cvolume* volume, int* mute);
    // A call that got no answer: MMSYSERR_NODRIVER once the server closed the connection
    // (nothing can be read or put back any more, so a caller stops trying), else
    // MMSYSERR_ERROR (a stall, which may end). Lock held.
    MMRESULT failure() const;

    Server& server_;
    MixerInfo info_;
    std::vector<std::pair<DWORD, Binding>> bindings_;
    // Server volumes above 100% all read 0xFFFF, and two volumes one step apart can read
    // alike, so a value does not name a server volume. Every read notes, for each channel
    // of the device, the server volume that channel's value was read from; a write of a
    // value that a channel read puts back that channel's own volume, so channels that read
    // alike come back each as it was when one value is written to all of them.
    struct Seen {
        DWORD control;
        DWORD channel;
        DWORD value;
        auto operator<=>(const Seen&) const = default;
    };
    void note_read(DWORD control_id, const pa_cvolume& volume);
    std::map<Seen, pa_volume_t> seen_;
};

}  // namespace mmdrv::pulse
