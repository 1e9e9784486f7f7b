// The sound-server driver's devices on a live server, against what pactl lists.
#include "tests/unit/pulse_live.h"

using namespace pulse_live;
using mmdrv::Direction;

namespace {

std::string utf8_of(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

void expect_devices_match(mmdrv::Driver* d, Direction direction, const std::vector<Listed>& listed) {
    ASSERT_EQ(d->device_count(direction), listed.size());
    for (UINT id = 0; id < listed.size(); ++id) {
        SCOPED_TRACE(listed[id].name);
        const mmdrv::WaveDeviceInfo& info = d->device_info(direction, id);
        EXPECT_EQ(info.name, listed[id].description);
        EXPECT_EQ(utf8_of(info.interface_name), listed[id].name);
        EXPECT_EQ(info.formats, 0x000FFFFFu) << "every standard PCM format converts";
        EXPECT_GT(info.channels, 0);
        if (direction == Direction::output) {
            EXPECT_EQ(info.support & (WAVECAPS_VOLUME | WAVECAPS_LRVOLUME),
                      DWORD{WAVECAPS_VOLUME | WAVECAPS_LRVOLUME});
        } else {
            EXPECT_EQ(info.support, 0u);
        }
    }
}

}  // namespace

TEST(PulseDevices, SinksAreOutputsAndSourcesThatAreNotMonitorsAreInputs) {
    PULSE_LIVE_DRIVER(d);
    std::vector<Listed> sinks = listed("sinks", false);
    std::vector<Listed> inputs = listed("sources", true);
    ASSERT_FALSE(sinks.empty()) << "pactl lists no sink";
    EXPECT_LT(inputs.size(), listed("sources", false).size()) << "every sink has a monitor";
    expect_devices_match(d, Direction::output, sinks);
    expect_devices_match(d, Direction::input, inputs);
}

TEST(PulseDevices, FormatsTakenAreWhatTheServerConverts) {
    PULSE_LIVE_DRIVER(d);
    ASSERT_GT(d->device_count(Direction::output), 0u);
    mmdrv::WaveFormat adpcm = pcm(2, 22050, 4, WAVE_FORMAT_ADPCM);
    adpcm.block_align = 1;
    mmdrv::WaveFormat eleven = pcm(2, 22050, 11);
    eleven.block_align = 2;
    const struct {
        const char* what;
        mmdrv::WaveFormat format;
        bool taken;
    } cases[] = {
        {"8-bit mono 8 kHz", pcm(1, 8000, 8), true},
        {"16-bit stereo 44.1 kHz", pcm(2, 44100, 16), true},
        {"24-bit stereo 96 kHz", pcm(2, 96000, 24), true},
        {"32-bit extensible", pcm(2, 22050, 32, WAVE_FORMAT_EXTENSIBLE), true},
        {"4 channels", pcm(4, 22050, 16, WAVE_FORMAT_EXTENSIBLE), true},
        {"mu-law", pcm(1, 8000, 8, WAVE_FORMAT_MULAW), true},
        {"ADPCM", adpcm, false},
        {"11-bit", eleven, false},
        {"2 MHz", pcm(2, 2000000, 16), false},
    };
    for (Direction direction : {Direction::output, Direction::input}) {
        if (d->device_count(direction) == 0) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(d->takes_format(direction, 0, c.format), c.taken);
            std::unique_ptr<mmdrv::WaveStream> s;
            MMRESULT rc = d->open_stream(direction, 0, c.format, &s);
            EXPECT_EQ(rc, c.taken ? MMSYSERR_NOERROR : WAVERR_BADFORMAT);
            EXPECT_EQ(s != nullptr, c.taken);
        }
    }
}
