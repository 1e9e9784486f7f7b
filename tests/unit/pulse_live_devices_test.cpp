// The sound-server driver's devices on a live server, against what pactl lists.
#include <cstdlib>
#include <thread>

#include "platform/common/utf16.h"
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

// Sinks are outputs; sources are inputs, the sinks' monitors after the others (so that the
// ids and the default input are what they are without them). A monitor's interface name is
// its sink's followed by ".monitor", which is how the tests find the input that hears an
// output.
TEST(PulseDevices, SinksAreOutputsAndSourcesAreInputsWithTheMonitorsLast) {
    PULSE_LIVE_DRIVER(d);
    std::vector<Listed> sinks = listed("sinks", false);
    std::vector<Listed> inputs = listed("sources", true);
    ASSERT_FALSE(sinks.empty()) << "pactl lists no sink";
    for (const Listed& source : listed("sources", false))
        if (source.monitor) inputs.push_back(source);
    expect_devices_match(d, Direction::output, sinks);
    expect_devices_match(d, Direction::input, inputs);
    for (const Listed& sink : sinks) {
        const std::u16string monitor = mmcommon::utf16_of(sink.name + ".monitor");
        bool found = false;
        for (UINT id = 0; id < d->device_count(Direction::input); ++id)
            found = found || d->device_info(Direction::input, id).interface_name == monitor;
        EXPECT_TRUE(found) << "no input hears " << sink.name;
    }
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
    ~ExtraSinks() {
        for (const std::string& m : modules_) shell("pactl unload-module " + m);
    }
    bool add(const std::string& name, const std::string& description, bool rewinds = false) {
        std::string m = shell(std::string("pactl load-module module-null-sink") +
                              (rewinds ? "" : " norewinds=1") + " sink_name=" + name +
                              " sink_properties=device.description=" + description);
        while (!m.empty() && m.back() == '\n') m.pop_back();
        if (m.empty()) return false;
        modules_.push_back(m);
        return true;
    }

    // Unloads the sink added `index`-th (0 first) now.
    bool remove(size_t index) {
        if (index >= modules_.size() || modules_[index].empty()) return false;
        bool removed = !shell("pactl unload-module " + modules_[index] + " && echo ok").empty();
        modules_[index].clear();
        return removed;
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

namespace {

// The output id of the sink `name`, or the output count when there is none.
UINT output_named(mmdrv::Driver* d, const std::string& name) {
    for (UINT i = 0; i < d->device_count(Direction::output); ++i)
        if (utf8_of(d->device_info(Direction::output, i).interface_name) == name) return i;
    return d->device_count(Direction::output);
}

}  // namespace

// A sink with rewinds (the null sink's default, and typical of ALSA sinks) renders some 2 s
// ahead while idle and does not come down while a stream waits: the first open on it must
// not wait for that (it waited its full 200 ms), and a write right after still plays whole
// and is not done before its length. (PulseAudio's null sink plays it after what it had
// rendered, some 2 s later, with or without the wait.)
TEST(PulseDevices, TheFirstOpenOnASinkWithRewindsDoesNotWait) {
    PULSE_LIVE_DRIVER(shared);
    ExtraSinks extra;
    ASSERT_TRUE(extra.add("mmtest_rewinding", "Rewinding", true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle, rendered ahead
    std::string error;
    std::unique_ptr<mmdrv::Driver> d = mmdrv::pulse::make_pulse_driver(&error);
    ASSERT_TRUE(d) << error;
    const UINT id = output_named(d.get(), "mmtest_rewinding");
    ASSERT_LT(id, d->device_count(Direction::output));

    mmcommon::WaveFormat f = pcm(2, 44100, 16);
    std::unique_ptr<mmdrv::WaveStream> s;
    auto start = Finishes::Clock::now();
    ASSERT_EQ(d->open_stream(Direction::output, id, f, &s), MMSYSERR_NOERROR);
    EXPECT_LT(ms_between(start, Finishes::Clock::now()), 100.0) << "the open waited";
    std::vector<BYTE> data(bytes_for_ms(f, 200), 0);
    Finishes finishes;
    start = Finishes::Clock::now();
    s->submit(data.data(), static_cast<DWORD>(data.size()), finishes.callback(0));
    ASSERT_TRUE(finishes.wait(1, 4000));
    EXPECT_EQ(finishes.done()[0].bytes, data.size());
    EXPECT_GE(ms_between(start, finishes.done()[0].at), 200.0);
}

// A sink unloaded during a run: the server moves its streams to another sink (PipeWire, and
// PulseAudio for a stream that is there), where they played whole with no error. What a
// handle of the removed sink plays is not heard on it: its buffers come back short, a new
// open is refused, and the driver names the device.
TEST(PulseDevices, AHandleWhoseSinkWentAwayIsNotPlayedElsewhere) {
    PULSE_LIVE_DRIVER(shared);
    ExtraSinks extra;
    ASSERT_TRUE(extra.add("mmtest_vanishing", "Vanishing"));
    // A driver of its own: it lists the sink added above.
    std::string error;
    std::unique_ptr<mmdrv::Driver> d = mmdrv::pulse::make_pulse_driver(&error);
    ASSERT_TRUE(d) << error;
    const UINT id = output_named(d.get(), "mmtest_vanishing");
    ASSERT_LT(id, d->device_count(Direction::output));

    mmcommon::WaveFormat f = pcm(2, 44100, 16);
    std::vector<BYTE> second(bytes_for_ms(f, 1000), 0);
    std::unique_ptr<mmdrv::WaveStream> playing, idle;
    ASSERT_EQ(d->open_stream(Direction::output, id, f, &playing), MMSYSERR_NOERROR);
    ASSERT_EQ(d->open_stream(Direction::output, id, f, &idle), MMSYSERR_NOERROR);
    Finishes finishes;
    playing->submit(second.data(), static_cast<DWORD>(second.size()), finishes.callback(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(extra.remove(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    idle->submit(second.data(), static_cast<DWORD>(second.size()), finishes.callback(1));
    ASSERT_TRUE(finishes.wait(2, 3000)) << "buffers of the removed sink never came back";
    for (const auto& done : finishes.done())
        EXPECT_LT(done.bytes, second.size()) << "buffer " << done.tag << " played elsewhere";

    std::unique_ptr<mmdrv::WaveStream> late;
    EXPECT_EQ(d->open_stream(Direction::output, id, f, &late), MMSYSERR_NOTENABLED);
    EXPECT_EQ(d->fault(), "MM_DEVICES=pulse: mmtest_vanishing went away during the run");
    EXPECT_EQ(shared->fault(), "") << "another connection lost nothing";
}
