// The sound-server driver's devices on a live server, against what pactl lists.
#include <cstdlib>

#include "platform/mmsystem.h"
#include "tests/unit/pulse_live.h"

using namespace pulse_live;
using mmdrv::Direction;

namespace {

// Enough for comparing names: a unit below 0x80 is copied and any other becomes one '?', so a
// surrogate pair gives two. A name from pactl can therefore match only if it is plain ASCII.
std::string utf8_of(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Device ids are expected to follow pactl's order, id n against listed[n]. The count is asserted
// first so that no id beyond the driver's own is looked up. A failed ASSERT leaves only this
// helper, so the caller still goes on to the other direction.
void expect_devices_match(mmdrv::Driver* d, Direction direction,
                          const std::vector<Listed>& listed) {
    ASSERT_EQ(d->device_count(direction), listed.size());
    for (UINT id = 0; id < listed.size(); ++id) {
        SCOPED_TRACE(listed[id].name);
        const mmdrv::WaveDeviceInfo& info = d->device_info(direction, id);
        EXPECT_EQ(info.name, listed[id].description);
        EXPECT_EQ(utf8_of(info.interface_name), listed[id].name);
        EXPECT_EQ(info.formats, 0x000FFFFFu) << "every standard PCM format converts";
        EXPECT_GT(info.channels, 0);
        if (direction == Direction::output) {
            // Masked, because an output may report other support bits as well; an input must
            // report none at all.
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
    // With at least one sink there is at least one monitor among all sources, so the filtered list
    // must be strictly shorter. Equal sizes would mean that the inputs compared below still
    // include monitors.
    EXPECT_LT(inputs.size(), listed("sources", false).size()) << "every sink has a monitor";
    expect_devices_match(d, Direction::output, sinks);
    expect_devices_match(d, Direction::input, inputs);
}

// The query and the open must agree on each format: a refused one gives WAVERR_BADFORMAT and
// leaves the stream pointer null.
TEST(PulseDevices, FormatsTakenAreWhatTheServerConverts) {
    PULSE_LIVE_DRIVER(d);
    ASSERT_GT(d->device_count(Direction::output), 0u);
    mmcommon::WaveFormat adpcm = pcm(2, 22050, 4, WAVE_FORMAT_ADPCM);
    // Set by hand for sample sizes that are not whole bytes: two 4-bit samples make 1 byte, while
    // two 11-bit samples are 22 bits, which no whole number of bytes matches.
    adpcm.block_align = 1;
    mmcommon::WaveFormat eleven = pcm(2, 22050, 11);
    eleven.block_align = 2;
    const struct {
        const char* what;
        mmcommon::WaveFormat format;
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
        // Only inputs can be skipped here, since an output was asserted above.
        if (d->device_count(direction) == 0) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(d->takes_format(direction, 0, c.format), c.taken);
            // Fresh for each case, so a stream from an earlier case cannot satisfy the null check,
            // and each opened stream is released before the next open.
            std::unique_ptr<mmdrv::WaveStream> s;
            MMRESULT rc = d->open_stream(direction, 0, c.format, &s);
            EXPECT_EQ(rc, c.taken ? MMSYSERR_NOERROR : WAVERR_BADFORMAT);
            EXPECT_EQ(s != nullptr, c.taken);
        }
    }
}

namespace {

// Sinks added for one test and removed again, whatever happens.
class ExtraSinks {
  public:
    // Runs also when a failed ASSERT returns from the test early, so the server does not keep the
    // sinks.
    ~ExtraSinks() {
        for (const std::string& m : modules_) shell("pactl unload-module " + m);
    }
    // On success pactl prints the new module's index, which the unload needs without its newline;
    // no output counts as failure and leaves nothing to unload. The description goes into the
    // command unquoted, so it must be a single word.
    bool add(const std::string& name, const std::string& description) {
        std::string m = shell("pactl load-module module-null-sink norewinds=1 sink_name=" + name +
                              " sink_properties=device.description=" + description);
        while (!m.empty() && m.back() == '\n') m.pop_back();
        if (m.empty()) return false;
        modules_.push_back(m);
        return true;
    }

  private:
    std::vector<std::string> modules_;
};

}  // namespace

// The driver hands the server's descriptions over whole; the front cuts them to the 32
// characters of the capability records without splitting a character.
TEST(PulseDevices, LongNamesAreCutAtACharacterBoundary) {
    PULSE_LIVE_DRIVER(d);
    const std::string e_acute = "\xC3\xA9", note = "\xF0\x9F\x8E\xB5";  // é, U+1F3B5
    std::string accented = "Sorti_";
    for (int i = 0; i < 13; ++i) accented += e_acute;  // 32 bytes, 19 characters
    std::string astral = std::string(30, 'a') + note;  // 34 bytes, 32 UTF-16 units
    ExtraSinks extra;
    ASSERT_TRUE(extra.add("mmtest_cut_accented", accented));
    ASSERT_TRUE(extra.add("mmtest_cut_astral", astral));

    // The front picks its driver on first use, after the sinks were added.
    setenv("MM_DEVICES", "pulse", 1);
    std::map<std::string, std::pair<std::string, std::u16string>> seen;  // by full name
    UINT count = waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEOUTCAPSA a = {};
        WAVEOUTCAPSW w = {};
        ASSERT_EQ(waveOutGetDevCapsA(id, &a, sizeof a), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutGetDevCapsW(id, &w, sizeof w), MMSYSERR_NOERROR);
        std::string name(a.szPname);
        // The names are already cut, so only their first six bytes are compared: "Sorti_" and
        // "aaaaaa" tell the two sinks apart. A later output with the same start would replace an
        // earlier one.
        for (const std::string& full : {accented, astral})
            if (full.compare(0, 6, name, 0, 6) == 0) seen[full] = {name, std::u16string(w.szPname)};
    }
    // Must stop the test here, because operator[] below would quietly insert empty entries for a
    // missing sink.
    ASSERT_EQ(seen.size(), 2u) << "the added sinks are not among the " << count << " outputs";

    // The 32-byte field keeps one byte for the terminator, leaving 31. Six bytes and twelve é of
    // two bytes each make 30; a thirteenth would need 32.
    std::string accented_cut = "Sorti_";
    for (int i = 0; i < 12; ++i) accented_cut += e_acute;
    EXPECT_EQ(seen[accented].first, accented_cut) << "30 bytes: the 13th é does not fit";
    EXPECT_EQ(seen[accented].second.size(), 19u) << "19 wide characters fit whole";
    EXPECT_EQ(seen[astral].first, std::string(30, 'a'));
    // Of 31 usable units the letters take 30, and the note needs two, so it is dropped whole.
    EXPECT_EQ(seen[astral].second, std::u16string(30, u'a')) << "no half of a surrogate pair";
}
