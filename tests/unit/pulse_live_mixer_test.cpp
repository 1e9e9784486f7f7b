// The sound-server mixer on a live server: one line per sink and per source, whose volume
// and mute are the server's own, as pactl sees them.
#include "platform/drivers/pulse/pulse_mapping.h"
#include "tests/unit/pulse_live.h"

using namespace pulse_live;

namespace {

// What pactl needs to address a device. The tests pair these with the driver's mixer lines by
// index, so the order of a list matters.
struct ServerLine {
    bool sink;
    std::string name;
};

// Returns pactl's text as it is; raw_volumes takes the numbers out of it, one per channel.
std::string pactl_volume(const ServerLine& l) {
    return shell(std::string("pactl get-") + (l.sink ? "sink" : "source") + "-volume " + l.name);
}
// Kept as text too: comparing two results shows whether the state changed, and a "yes" in it means
// muted.
std::string pactl_mute(const ServerLine& l) {
    return shell(std::string("pactl get-") + (l.sink ? "sink" : "source") + "-mute " + l.name);
}

// Puts every sink and source back as pactl found it, whatever the test did.
class ServerRestore {
  public:
    // Must be built before the first write, since it saves what it finds at that moment. It keeps
    // its own copy of the list, so a temporary may be passed, and saved_[i] belongs to lines_[i].
    explicit ServerRestore(const std::vector<ServerLine>& lines) : lines_(lines) {
        for (const auto& l : lines_)
            saved_.push_back({raw_volumes(pactl_volume(l)), pactl_mute(l)});
    }
    // Volumes go back as raw numbers, one per channel, such as " 32768 32769", because a
    // percentage could not tell those two apart. This also runs when a failed ASSERT ends the test
    // early.
    ~ServerRestore() {
        for (size_t i = 0; i < lines_.size(); ++i) {
            const char* kind = lines_[i].sink ? "sink" : "source";
            std::string volumes;
            for (uint32_t v : saved_[i].volumes) volumes += " " + std::to_string(v);
            shell(std::string("pactl set-") + kind + "-volume " + lines_[i].name + volumes);
            bool muted = saved_[i].mute.find("yes") != std::string::npos;
            shell(std::string("pactl set-") + kind + "-mute " + lines_[i].name +
                  (muted ? " 1" : " 0"));
        }
    }
    // The state at the start, by index in the list given to the constructor; the tests also use it
    // as the state they must arrive at again.
    std::vector<uint32_t> volumes(size_t i) const { return saved_[i].volumes; }
    const std::string& mute(size_t i) const { return saved_[i].mute; }

  private:
    struct Saved {
        std::vector<uint32_t> volumes;
        std::string mute;
    };
    std::vector<ServerLine> lines_;
    std::vector<Saved> saved_;
};

// Returns the first control of the type, or null if the line has none. The pointer goes into
// line.controls and lasts no longer than the line does.
const mmdrv::MixerControlInfo* control(const mmdrv::MixerLineInfo& line, DWORD type) {
    for (const auto& c : line.controls)
        if (c.type == type) return &c;
    return nullptr;
}

}  // namespace

TEST(PulseMixer, OneLinePerSinkAndPerSource) {
    PULSE_LIVE_DRIVER(d);
    ASSERT_EQ(d->mixer_count(), 1u);
    const mmdrv::MixerInfo& info = d->mixer_info(0);
    ASSERT_EQ(info.destinations.size(), 2u);
    // Destination 0 gathers the sinks and destination 1 the sources that are not monitors, each in
    // pactl's order.
    const struct {
        const mmdrv::MixerLineInfo& destination;
        std::vector<Listed> devices;
        DWORD component;
    } expected[] = {
        {info.destinations[0], listed("sinks", false), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS},
        {info.destinations[1], listed("sources", true), MIXERLINE_COMPONENTTYPE_DST_WAVEIN},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.destination.name);
        EXPECT_EQ(e.destination.component_type, e.component);
        ASSERT_EQ(e.destination.sources.size(), e.devices.size());
        for (size_t i = 0; i < e.devices.size(); ++i) {
            const mmdrv::MixerLineInfo& line = e.destination.sources[i];
            EXPECT_EQ(line.name, e.devices[i].description);
            // The position within the destination is also the wave device id, so the ids start
            // again from 0 in the second destination.
            EXPECT_EQ(line.target.device_id, i);
            const auto* volume = control(line, MIXERCONTROL_CONTROLTYPE_VOLUME);
            const auto* mute = control(line, MIXERCONTROL_CONTROLTYPE_MUTE);
            // Stops before the null pointers that control() gives for a missing type are followed.
            ASSERT_TRUE(volume && mute) << line.name;
            EXPECT_EQ(volume->minimum, 0u);
            EXPECT_EQ(volume->maximum, 0xFFFFu);
            EXPECT_EQ(mute->maximum, 1u);
        }
    }
}

TEST(PulseMixer, ChangesReachTheServerAndRestoreExactly) {
    PULSE_LIVE_DRIVER(d);
    const mmdrv::MixerInfo& info = d->mixer_info(0);
    std::vector<ServerLine> server_lines;
    std::vector<const mmdrv::MixerLineInfo*> lines;
    std::vector<Listed> sinks = listed("sinks", false), sources = listed("sources", true);
    // Sinks first and then sources, the order of the two destinations, so that one index means the
    // same device in lines, server_lines and restore.
    for (size_t i = 0; i < sinks.size(); ++i) server_lines.push_back({true, sinks[i].name});
    for (size_t i = 0; i < sources.size(); ++i) server_lines.push_back({false, sources[i].name});
    for (const auto& dest : info.destinations)
        for (const auto& line : dest.sources) lines.push_back(&line);
    ASSERT_EQ(lines.size(), server_lines.size());
    ServerRestore restore(server_lines);

    for (size_t i = 0; i < lines.size(); ++i) {
        const ServerLine& server = server_lines[i];
        SCOPED_TRACE(server.name);
        const DWORD volume_id = control(*lines[i], MIXERCONTROL_CONTROLTYPE_VOLUME)->id;
        const DWORD mute_id = control(*lines[i], MIXERCONTROL_CONTROLTYPE_MUTE)->id;
        // The count comes from pactl's saved volumes and must equal the driver's, as the loops
        // below use one channel number for both.
        const size_t channels = restore.volumes(i).size();
        ASSERT_EQ(channels, lines[i]->channels);

        std::vector<DWORD> before(channels);
        for (DWORD c = 0; c < channels; ++c)
            ASSERT_EQ(d->get_control_value(0, volume_id, c, &before[c]), MMSYSERR_NOERROR);
        DWORD mute_before = 0;
        ASSERT_EQ(d->get_control_value(0, mute_id, 0, &mute_before), MMSYSERR_NOERROR);
        EXPECT_EQ(mute_before != 0, restore.mute(i).find("yes") != std::string::npos);

        // Each channel on its own, read back exactly, seen on the server mapped.
        const DWORD wanted[] = {0x1234, 0xABCD};
        std::vector<uint32_t> expected_raw;
        for (DWORD c = 0; c < channels; ++c) {
            // Neighbouring channels get different values, so a write that reached more than its
            // own channel cannot go unnoticed.
            DWORD v = wanted[c % 2];
            ASSERT_EQ(d->set_control_value(0, volume_id, c, v), MMSYSERR_NOERROR);
            DWORD got = 0;
            ASSERT_EQ(d->get_control_value(0, volume_id, c, &got), MMSYSERR_NOERROR);
            EXPECT_EQ(got, v) << "channel " << c;
            // Full scale is 65536 on the server but 65535 here, so 0xABCD (43981) is expected as
            // 43982, while 0x1234 (4660) stays 4660.
            expected_raw.push_back(mmdrv::pulse::to_server_volume(static_cast<WORD>(v)));
        }
        // Compared after all channels are set: a later write that disturbed an earlier channel
        // would pass the read-back in the loop but fails here.
        EXPECT_EQ(raw_volumes(pactl_volume(server)), expected_raw);

        // The negation gives 0 or 1 and so flips the mute whatever state the device was found in.
        ASSERT_EQ(d->set_control_value(0, mute_id, 0, !mute_before), MMSYSERR_NOERROR);
        EXPECT_NE(pactl_mute(server), restore.mute(i));
        DWORD mute_now = 0;
        ASSERT_EQ(d->get_control_value(0, mute_id, 0, &mute_now), MMSYSERR_NOERROR);
        EXPECT_EQ(mute_now, DWORD{!mute_before});

        // Writing back what was read leaves the server as it was, to the raw value.
        for (DWORD c = 0; c < channels; ++c)
            ASSERT_EQ(d->set_control_value(0, volume_id, c, before[c]), MMSYSERR_NOERROR);
        ASSERT_EQ(d->set_control_value(0, mute_id, 0, mute_before), MMSYSERR_NOERROR);
        // Has to be checked before the test ends, because the destructor of restore then writes
        // the saved state in any case and would hide a difference.
        EXPECT_EQ(raw_volumes(pactl_volume(server)), restore.volumes(i));
        EXPECT_EQ(pactl_mute(server), restore.mute(i));
    }
}

// Server volumes that no 16-bit value tells apart: a write of what was read must put back
// each channel's own volume, also when one value is written to every channel.
TEST(PulseMixer, ServerVolumesThatReadAlikeArePutBackPerChannel) {
    PULSE_LIVE_DRIVER(d);
    const auto& destinations = d->mixer_info(0).destinations;
    ASSERT_FALSE(destinations[0].sources.empty());
    ASSERT_FALSE(destinations[1].sources.empty());
    const ServerLine sink{true, listed("sinks", false)[0].name};
    const ServerLine source{false, listed("sources", true)[0].name};
    ServerRestore restore({sink, source});
    // Each case sets two volumes, so the first sink and the first source must both have two
    // channels.
    struct Case {
        const char* what;
        bool sink;
        std::vector<uint32_t> volumes;
    };
    // 0x7FFF maps to 32767 and 0x8000 to 32769, so converting a 16-bit value can never give 32768.
    // Nor can it give more than 65536, which 0xFFFF maps to; 98304 and 131072 are 150% and 200%.
    const Case cases[] = {
        // 50%: the one server volume that no 16-bit value maps to (0x8000 maps to 32769).
        {"50% on both", true, {32768, 32768}},
        {"one step apart", true, {32768, 32769}},
        {"above 100%", true, {98304, 131072}},
        {"above and at 100% (source)", false, {70000, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ServerLine& server = c.sink ? sink : source;
        const mmdrv::MixerLineInfo& line = destinations[c.sink ? 0 : 1].sources[0];
        const DWORD volume_id = control(line, MIXERCONTROL_CONTROLTYPE_VOLUME)->id;
        shell(std::string("pactl set-") + (c.sink ? "sink" : "source") + "-volume " + server.name +
              " " + std::to_string(c.volumes[0]) + " " + std::to_string(c.volumes[1]));
        // Makes sure the server took the volumes exactly; otherwise the comparisons below would
        // prove nothing.
        ASSERT_EQ(raw_volumes(pactl_volume(server)), c.volumes);

        // Read and written back at once, to every channel.
        DWORD read = 0;
        // Only channel 0 is read, and its value goes to both channels. With 32768 and 32769 one
        // number must lead back to two server volumes, so the number alone is not enough to
        // restore them.
        ASSERT_EQ(d->get_control_value(0, volume_id, 0, &read), MMSYSERR_NOERROR);
        for (DWORD ch = 0; ch < 2; ++ch)
            ASSERT_EQ(d->set_control_value(0, volume_id, ch, read), MMSYSERR_NOERROR);
        EXPECT_EQ(raw_volumes(pactl_volume(server)), c.volumes);

        // As the mixer test does: the first channel read, every channel changed, read back,
        // and every channel restored to the value first read.
        for (DWORD ch = 0; ch < 2; ++ch)
            ASSERT_EQ(d->set_control_value(0, volume_id, ch, 0x1234), MMSYSERR_NOERROR);
        DWORD changed = 0;
        ASSERT_EQ(d->get_control_value(0, volume_id, 0, &changed), MMSYSERR_NOERROR);
        EXPECT_EQ(changed, 0x1234u);
        // Shows that the change reached the server. If writes were simply dropped, the last
        // comparison would pass without anything having been restored.
        ASSERT_NE(raw_volumes(pactl_volume(server)), c.volumes);
        // The value written is the one read before the change, so the link between it and each
        // channel's server volume has to outlast the writes and the read of 0x1234 in between.
        for (DWORD ch = 0; ch < 2; ++ch)
            ASSERT_EQ(d->set_control_value(0, volume_id, ch, read), MMSYSERR_NOERROR);
        EXPECT_EQ(raw_volumes(pactl_volume(server)), c.volumes);
    }
}

// Mixer 0 and channel 0 are used successfully by the other tests, so it is the control id alone
// that gets refused, for reading as for writing.
TEST(PulseMixer, UnknownControlsAndValuesAreRefused) {
    PULSE_LIVE_DRIVER(d);
    DWORD v = 0;
    EXPECT_EQ(d->get_control_value(0, 0xDEAD, 0, &v), MIXERR_INVALCONTROL);
    EXPECT_EQ(d->set_control_value(0, 0xDEAD, 0, 0), MIXERR_INVALCONTROL);
}
