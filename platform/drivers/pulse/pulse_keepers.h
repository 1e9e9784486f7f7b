// One idle stream per sink and source the driver has opened, kept until the driver goes: a
// sink's keeps it at a low latency between the driver's own streams, and both hold what
// the desktop keeps for mmtest's streams, so that it can be put back (see
// put_back_kept_volume).
//
// An idle null sink renders some 30 ms ahead; a sink without rewinds (norewinds=1) makes a
// stream that connects then wait for that, so the first write after an open was heard
// 30 to 45 ms late. A connected stream, even one that is never written, keeps the sink at
// its latency; so the first open on a sink connects a keeper and waits (once) until the
// sink has come down, and every later stream on it finds it there.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/drivers/pulse/pulse_server.h"

namespace mmdrv::pulse {

class SinkKeepers {
  public:
    explicit SinkKeepers(Server& server);
    ~SinkKeepers();
    SinkKeepers(const SinkKeepers&) = delete;
    SinkKeepers& operator=(const SinkKeepers&) = delete;

    // Server lock held. Makes sure `sink` (of `channels` channels) has its keeper; the
    // first time, waits (at most 200 ms) until the sink renders no further ahead than
    // half of `latency_usec`, unless it is too far ahead to come down by then (a sink
    // with rewinds).
    void keep_ready(const std::string& sink, uint8_t channels, pa_usec_t latency_usec);

    // Server lock held. Whether a stream of `channels` channels on `sink` changes what the
    // desktop keeps for mmtest even when nobody sets its volume: the server puts the kept
    // volume on it remapped (a stereo balance becomes one mono value) and keeps that
    // (module-stream-restore, WirePlumber). A stream of the keeper's channels does not.
    bool changes_kept_volume(bool sink, const std::string& device, uint8_t channels) const;

    // Server lock held. Puts back what the desktop keeps for mmtest's streams, after a
    // stream changed it (a volume set, or other channels): the keeper is an mmtest stream
    // nobody set, so the volume the server put on it is what the desktop kept (read the
    // first time, then remembered); it is set on the keeper again (one step off first, as
    // a volume set to what it is changes nothing), so that the desktop keeps it again;
    // returns 100 ms later, as the session manager sees a change only after the server has
    // answered it and misses it when the stream is gone by then.
    void put_back_kept_volume(bool sink, const std::string& device);

    // Server lock held. The volume the server put on the keeper of `device`, which is what
    // a new mmtest stream nobody set plays at there (read the first time, then
    // remembered); false without a ready keeper.
    bool kept_volume(bool sink, const std::string& device, pa_cvolume* volume);

    // Server lock held. Makes sure `source` (of `channels` channels) has a keeper: a record
    // stream of mmtest that is never started, there only for what the desktop keeps.
    void keep_source(const std::string& source, uint8_t channels);

    // Without the lock. Every keeper that put back what the desktop keeps does it again, as
    // the last change of the run; done when the keepers go and when the program exits (the
    // driver of a run is never destroyed).
    void put_back_again();

  private:
    struct Keeper {
        pa_stream* stream;
        bool sink;  // a playback stream on a sink, or a record stream of a source
        uint8_t channels;
        bool have_kept = false;
        pa_cvolume kept{};
        bool put_back = false;  // put back at least once
    };
    // Server lock held: reads what the desktop keeps the first time; false when it could
    // not (no ready keeper).
    bool read_kept(Keeper& k);
    // Server lock held: sets the kept volume on the keeper again; false when it could not.
    bool put_back(Keeper& k);
    // Server lock held: the keeper's volume on the server.
    bool read_volume(const Keeper& k, pa_cvolume* volume);
    bool write_volume(const Keeper& k, const pa_cvolume& volume);

    Server& server_;
    std::map<std::pair<bool, std::string>, Keeper> keepers_;  // by (sink, device name)
};

}  // namespace mmdrv::pulse
