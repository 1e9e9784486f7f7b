// The mixer operations of the front, over a driver that has only the mixers of a profile:
// result codes for ids, handles, null and short records and flags; the records filled
// for lines, controls and values, ANSI and wide; the mixer deviations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/drivers/virtual/virtual_mixers.h"
#include "platform/mmsystem.h"
#include "platform/profile/mixer_profile.h"
#include "platform/selection/selection.h"
#include "tests/unit/scripted_mixer.h"

namespace {

namespace toml = mmprofile::toml;

using mmdrv::Direction;

// One wave output device (so that a mixer can be found through it) and the mixers of a
// profile text.
class MixerDriver : public mmdrv::Driver {
  public:
    // Parses the profile text and splits the outcome: the mixers go to mixers_, their deviations
    // to the public member, and success to loaded. The reason for a refusal stays in this
    // constructor, so loaded has to be checked before the driver is used, as install does.
    explicit MixerDriver(const std::string& profile) {
        mmprofile::ProfileReason error;
        std::vector<mmdrv::virt::VirtualMixer> read;
        loaded = mmprofile::read_mixer_profile(toml::parse(profile), "front.toml", &read,
                                               &deviations.mixers, &error);
        mixers_ = mmdrv::virt::VirtualMixers(std::move(read));
    }
    // One output and no inputs: wave output 0 can therefore stand for a mixer, while output 1 and
    // input 0 are refused as bad device ids in the open tests.
    UINT device_count(Direction direction) override {
        return direction == Direction::output ? 1 : 0;
    }
    // The same default record answers for every direction and id, because the tests look at mixers
    // and not at what the wave device says of itself.
    const mmdrv::WaveDeviceInfo& device_info(Direction, UINT) override { return device_; }
    bool takes_format(Direction, UINT, const mmcommon::WaveFormat&) override { return false; }
    // The wave device exists to be counted, not played. The result pointer is left untouched.
    MMRESULT open_stream(Direction, UINT, const mmcommon::WaveFormat&,
                         std::unique_ptr<mmdrv::WaveStream>*) override {
        return MMSYSERR_NOTSUPPORTED;
    }
    UINT mixer_count() override { return mixers_.count(); }
    const mmdrv::MixerInfo& mixer_info(UINT id) override { return mixers_.info(id); }
    // Reads and writes go straight to the virtual mixers. The deviations are held apart from them
    // and reach the front through install.
    MMRESULT get_control_value(UINT mixer, DWORD control, DWORD channel, DWORD* value) override {
        return mixers_.get_value(mixer, control, channel, value);
    }
    MMRESULT set_control_value(UINT mixer, DWORD control, DWORD channel, DWORD value) override {
        return mixers_.set_value(mixer, control, channel, value);
    }

    bool loaded = false;
    // Moved out by install before the driver itself is handed over, since both are passed to the
    // selection as separate parts.
    mmdev::DeviationSet deviations;  // installed beside the driver

  private:
    mmdrv::virt::VirtualMixers mixers_;
    mmdrv::WaveDeviceInfo device_;
};

// Mixer 0: "Speakers" (2 channels, for wave output 0) with sources "Wave" (volume per
// channel, uniform mute) and "CD" (no controls), then "Record" with a two-item mux over
// its sources "Mic" and "Line", then "Monitor" without sources.
// Mixer 1: names that do not fit the records whole.
const char* const profile = R"(
[[mixer]]
name = "Front Mixer"
mid = 11
pid = 22
driver_version = 0x0501
support = 0

[[mixer.destination]]
name = "Speakers"
short_name = "Spk"
component_type = "DST_SPEAKERS"
channels = 2
target = { type = "WAVEOUT", device_id = 0, name = "Out", mid = 1, pid = 2, driver_version = 3 }

[[mixer.destination.control]]
type = "VOLUME"
name = "Master"

[[mixer.destination.source]]
name = "Wave"
component_type = "SRC_WAVEOUT"
channels = 2

[[mixer.destination.source.control]]
type = "VOLUME"
name = "Wave Volume"
short_name = "Vol"
max = 1000
steps = 10
value = [100, 200]

[[mixer.destination.source.control]]
type = "MUTE"
name = "Wave Mute"
flags = ["UNIFORM"]

[[mixer.destination.source]]
name = "CD"
component_type = "SRC_COMPACTDISC"

[[mixer.destination]]
name = "Record"
component_type = "DST_WAVEIN"
target = { type = "WAVEIN", device_id = 0, name = "In" }

[[mixer.destination.control]]
type = "MUX"
name = "Source"
flags = ["UNIFORM"]
multiple_items = 2
value = [0, 1]

[[mixer.destination.source]]
name = "Mic"
component_type = "SRC_MICROPHONE"

[[mixer.destination.source]]
name = "Line"
component_type = "SRC_LINE"

[[mixer.destination]]
name = "Monitor"
component_type = "DST_MONITOR"

[[mixer]]
name = "123456789012345678901234567890\u00e9"
[[mixer.destination]]
name = "Long"
short_name = "12345678901234\U0001F600"
)";

// Control ids in the tree above.
constexpr DWORD kMaster = 0, kWaveVolume = 1, kWaveMute = 2, kMux = 3;
// Line ids: destination index low, source index + 1 high.
constexpr DWORD kSpeakers = 0, kWave = 0x10000, kCd = 0x20000, kRecord = 1, kMic = 0x10001;

// Each test starts with the profile installed as the driver in use and mixer 0 open in `mixer`.
// The driver is shared by the whole process, so a test that needs another profile calls install
// again, which replaces both the driver and the handle.
class MixerFront : public ::testing::Test {
  protected:
    void SetUp() override { install(profile); }
    // The close comes while the driver that issued the handle is still in place. Its result is not
    // checked, since a test may have closed the handle already. The null driver then keeps this
    // profile from reaching the next test.
    void TearDown() override {
        if (mixer) mixerClose(mixer);
        mmselect::use_for_tests({nullptr});
    }

    // Replaces the driver and opens mixer 0 on it. The open has to come last, because a handle
    // belongs to the driver in place when it was made. The old handle is overwritten without being
    // closed. An ASSERT here leaves only this function, so a test that calls it directly goes on
    // with its own next line.
    void install(const std::string& text) {
        auto driver = std::make_unique<MixerDriver>(text);
        ASSERT_TRUE(driver->loaded);
        // Taken while the driver pointer still owns its object; the next statement moves that
        // pointer away.
        mmdev::DeviationSet deviations = std::move(driver->deviations);
        mmselect::use_for_tests({std::move(driver), std::move(deviations)});
        ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), MMSYSERR_NOERROR);
    }

    // The fixture's handle in the type that the query calls take. Without an object type flag
    // those calls accept both a handle and a device id.
    HMIXEROBJ object() const { return reinterpret_cast<HMIXEROBJ>(mixer); }

    // Queries destination d through the fixture's handle. The record is cleared first, so nothing
    // from an earlier query in the same variable can pass for an answer.
    MMRESULT destination(DWORD d, MIXERLINEA* line) {
        *line = {};
        line->cbStruct = sizeof(*line);
        line->dwDestination = d;
        return mixerGetLineInfoA(object(), line, MIXER_GETLINEINFOF_DESTINATION);
    }

    // Reads values as packed DWORDs. The array needs one DWORD per channel, or one per item and
    // channel for a control with multiple items: the mux with 1 channel and 2 items fills two.
    // Passing 1 channel to a two-channel control reads only the first.
    MMRESULT read(DWORD control, DWORD channels, DWORD* values, DWORD items = 0) {
        MIXERCONTROLDETAILS details = details_for(control, channels, values, items);
        return mixerGetControlDetailsA(object(), &details, MIXER_GETCONTROLDETAILSF_VALUE);
    }
    // Counterpart of read, with the same layout of values. One channel given to a control with
    // several sets them all. There is a single set call, with no ANSI and wide forms, since only
    // numbers are passed.
    MMRESULT write(DWORD control, DWORD channels, DWORD* values, DWORD items = 0) {
        MIXERCONTROLDETAILS details = details_for(control, channels, values, items);
        return mixerSetControlDetails(object(), &details, MIXER_SETCONTROLDETAILSF_VALUE);
    }
    // Builds a request for packed DWORD values. The record only points at the array, which
    // therefore has to live until the call is done. Tests of strides, list texts and refusals
    // start from this record and overwrite single fields.
    static MIXERCONTROLDETAILS details_for(DWORD control, DWORD channels, void* values,
                                           DWORD items = 0) {
        MIXERCONTROLDETAILS details = {};
        details.cbStruct = sizeof(details);
        details.dwControlID = control;
        details.cChannels = channels;
        details.cMultipleItems = items;
        details.cbDetails = sizeof(DWORD);
        details.paDetails = values;
        return details;
    }

    // Handle of mixer 0 on the driver now installed; install replaces it and TearDown closes it.
    HMIXER mixer = nullptr;
};

// ---- Devices: count, capabilities, open and close ----------------------------------------

TEST_F(MixerFront, CapabilitiesByIdOrHandle) {
    EXPECT_EQ(mixerGetNumDevs(), 2u);
    struct Case {
        const char* what;
        // Wide enough for a pointer, because the capability calls take either a device id or an
        // open handle in this argument.
        UINT_PTR id;
        bool null_record;
        UINT size;
        MMRESULT rc;
    };
    // The ids run from 0 to 1, so 2 is the first bad one. The last row fixes the order of the
    // checks: with both a bad id and a null record, the id is reported. A short size is no error
    // here, unlike in the line and control queries, whose records carry their own size.
    const Case cases[] = {
        {"full", 0, false, sizeof(MIXERCAPSA), MMSYSERR_NOERROR},
        {"second mixer", 1, false, sizeof(MIXERCAPSA), MMSYSERR_NOERROR},
        {"open handle", reinterpret_cast<UINT_PTR>(mixer), false, sizeof(MIXERCAPSA),
         MMSYSERR_NOERROR},
        {"short", 0, false, 4, MMSYSERR_NOERROR},
        {"null record", 0, true, sizeof(MIXERCAPSA), MMSYSERR_INVALPARAM},
        {"count", 2, false, sizeof(MIXERCAPSA), MMSYSERR_BADDEVICEID},
        {"count + 1", 3, false, sizeof(MIXERCAPSA), MMSYSERR_BADDEVICEID},
        {"null record, bad id", 3, true, sizeof(MIXERCAPSA), MMSYSERR_BADDEVICEID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MIXERCAPSA caps;
        MIXERCAPSW wide;
        EXPECT_EQ(mixerGetDevCapsA(c.id, c.null_record ? nullptr : &caps, c.size), c.rc);
        // The wide call gets the ANSI size too. The wide record is larger, as its name takes two
        // bytes per character, so even the "full" rows ask it for a shortened record and still
        // expect success.
        EXPECT_EQ(mixerGetDevCapsW(c.id, c.null_record ? nullptr : &wide, c.size), c.rc);
    }
}

TEST_F(MixerFront, CapabilityRecordsAndShortSizes) {
    MIXERCAPSA caps;
    // A pattern that no expected field holds, so that a field the call leaves out shows up. An
    // unwritten fdwSupport would read 0xABABABAB instead of 0.
    std::memset(&caps, 0xAB, sizeof(caps));
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wMid, 11);
    EXPECT_EQ(caps.wPid, 22);
    EXPECT_EQ(caps.vDriverVersion, 0x0501u);
    EXPECT_STREQ(caps.szPname, "Front Mixer");
    EXPECT_EQ(caps.fdwSupport, 0u);
    // Counts destinations only: Speakers, Record and Monitor. Their sources are not included.
    EXPECT_EQ(caps.cDestinations, 3u);

    MIXERCAPSW wide;
    ASSERT_EQ(mixerGetDevCapsW(0, &wide, sizeof(wide)), MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(wide.szPname), u"Front Mixer");
    EXPECT_EQ(wide.cDestinations, 3u);

    // A short size gets that many bytes and not one more.
    BYTE bytes[sizeof(MIXERCAPSW)];
    // The full record read above is the reference for each prefix. Size 0 writes nothing, 4 covers
    // the two 16-bit ids, 7 ends inside the driver version and 47 inside the name, so the copy
    // goes by bytes and not by whole fields.
    for (UINT size : {0u, 4u, 7u, 47u}) {
        std::memset(bytes, 0xAB, sizeof(bytes));
        ASSERT_EQ(mixerGetDevCapsW(0, reinterpret_cast<MIXERCAPSW*>(bytes), size),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(std::memcmp(bytes, &wide, size), 0) << size;
        // Every byte from the given size to the end of the buffer has to keep the fill pattern.
        for (size_t i = size; i < sizeof(bytes); ++i) ASSERT_EQ(bytes[i], 0xAB) << size;
    }
}

// The profile's names are UTF-8, and each form of a record measures them in its own units. A
// character that does not fit whole is dropped, so that no half of a sequence or of a surrogate
// pair is handed to the caller.
TEST_F(MixerFront, NamesAreCutAtACharacterBoundary) {
    // 30 ASCII characters and a two-byte one do not fit 31 bytes; they fit 31 wide chars.
    MIXERCAPSA caps;
    ASSERT_EQ(mixerGetDevCapsA(1, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "123456789012345678901234567890");
    MIXERCAPSW wide;
    ASSERT_EQ(mixerGetDevCapsW(1, &wide, sizeof(wide)), MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(wide.szPname), u"123456789012345678901234567890\u00e9");

    // 14 characters and a surrogate pair do not fit 15 wide chars: the pair goes whole.
    HMIXER second;
    // The long names belong to mixer 1, while the fixture's handle is for mixer 0, so this test
    // opens and closes a handle of its own.
    ASSERT_EQ(mixerOpen(&second, 1, 0, 0, 0), MMSYSERR_NOERROR);
    MIXERLINEW line = {};
    line.cbStruct = sizeof(line);
    ASSERT_EQ(mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(second), &line,
                                MIXER_GETLINEINFOF_DESTINATION),
              MMSYSERR_NOERROR);
    // 14 units and a pair make 16, one more than the 15 that fit before the terminator. Cutting at
    // 15 would leave a lone high surrogate.
    EXPECT_EQ(std::u16string(line.szShortName), u"12345678901234");
    // Index 15 is the last element of the short name and is kept for the terminator.
    EXPECT_EQ(line.szShortName[15], 0);
    MIXERLINEA ansi = {};
    ansi.cbStruct = sizeof(ansi);
    ASSERT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(second), &ansi,
                                MIXER_GETLINEINFOF_DESTINATION),
              MMSYSERR_NOERROR);
    EXPECT_STREQ(ansi.szShortName, "12345678901234");  // the 4-byte character does not fit 1
    EXPECT_EQ(mixerClose(second), MMSYSERR_NOERROR);
}

// Fixes which flags mixerOpen takes and which check wins. The callback kinds are tried with a null
// target and a null instance, so accepting the flag does not depend on having something to call.
TEST_F(MixerFront, OpenFlagsAndIds) {
    struct Case {
        const char* what;
        UINT id;
        DWORD flags;
        MMRESULT rc;
    };
    // A plain id past the count is a bad device id, but the same kind of number offered as an
    // HMIXER is an invalid handle. In the last row both the id and the flags are wrong and the
    // flags are reported, so they are checked first.
    const Case cases[] = {
        {"no callback", 1, CALLBACK_NULL, MMSYSERR_NOERROR},
        {"window", 0, CALLBACK_WINDOW, MMSYSERR_NOERROR},
        {"function", 0, CALLBACK_FUNCTION, MMSYSERR_NOERROR},
        {"explicit mixer id", 0, MIXER_OBJECTF_MIXER, MMSYSERR_NOERROR},
        {"mixer of wave output 0", 0, MIXER_OBJECTF_WAVEOUT, MMSYSERR_NOERROR},
        {"no wave output 1", 1, MIXER_OBJECTF_WAVEOUT, MMSYSERR_BADDEVICEID},
        {"no wave input", 0, MIXER_OBJECTF_WAVEIN, MMSYSERR_BADDEVICEID},
        {"an id is no handle", 0, MIXER_OBJECTF_HMIXER, MMSYSERR_INVALHANDLE},
        {"bad id", 2, 0, MMSYSERR_BADDEVICEID},
        {"bad id, count + 1", 3, 0, MMSYSERR_BADDEVICEID},
        {"event", 0, CALLBACK_EVENT, MMSYSERR_INVALFLAG},
        {"thread", 0, CALLBACK_THREAD, MMSYSERR_INVALFLAG},
        {"unknown bit", 0, 0x1, MMSYSERR_INVALFLAG},
        {"unknown object type", 0, 0x60000000, MMSYSERR_INVALFLAG},
        {"flags before id", 3, 0xFFFFFFFF, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as null so that the check below can tell whether the call stored a handle: it has
        // to on success and must not on a refusal.
        HMIXER opened = nullptr;
        EXPECT_EQ(mixerOpen(&opened, c.id, 0, 0, c.flags), c.rc);
        EXPECT_EQ(opened != nullptr, c.rc == MMSYSERR_NOERROR);
        if (opened) {
            EXPECT_EQ(mixerClose(opened), MMSYSERR_NOERROR);
        }
    }
    // The id and flags are good here, so the refusal can come only from the missing place for the
    // handle.
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
}

// Opening the same mixer twice gives two handles with separate lives: closing the second leaves
// `mixer` open for TearDown.
TEST_F(MixerFront, HandlesAreDistinctAndCloseOnce) {
    HMIXER second;
    ASSERT_EQ(mixerOpen(&second, 0, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_NE(second, mixer);
    // Never a small value that could be mistaken for a device id.
    EXPECT_GT(reinterpret_cast<UINT_PTR>(second), 0xFFFFFFFFu);
    EXPECT_EQ(mixerClose(second), MMSYSERR_NOERROR);
    // A closed handle is unknown at once, so a second close is refused and does not hit another
    // open handle.
    EXPECT_EQ(mixerClose(second), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerClose(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerClose(reinterpret_cast<HMIXER>(UINT_PTR{0})), MMSYSERR_INVALHANDLE);
    MIXERLINEA line = {};
    line.cbStruct = sizeof(line);
    // The flags hold no object type, so the value might be an id or a handle. It is too large for
    // an id and no longer a handle, and is refused as the latter.
    EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(second), &line, 0),
              MMSYSERR_INVALHANDLE);
}

TEST_F(MixerFront, HandlesDoNotOutliveTheirDriver) {
    // Kept aside because install overwrites `mixer`. This handle is deliberately not closed before
    // its driver goes away.
    HMIXER old = mixer;
    install(profile);  // a new driver, and a new handle in `mixer`
    MIXERLINEA line = {};
    line.cbStruct = sizeof(line);
    // This also shows that the new handle has another value than the old one: if the value were
    // used again, the old handle would reach the new driver and succeed.
    EXPECT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(old), &line, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerClose(old), MMSYSERR_INVALHANDLE);
    // The same record works with the new handle, so the refusals above were due to the handle and
    // not to the request.
    EXPECT_EQ(mixerGetLineInfoA(object(), &line, 0), MMSYSERR_NOERROR);
}

// ---- Mixer objects -------------------------------------------------------------------------

TEST_F(MixerFront, ObjectIsAHandleOrAnId) {
    // Opened and closed only to get a value that was once a valid handle.
    HMIXER closed;
    ASSERT_EQ(mixerOpen(&closed, 0, 0, 0, 0), MMSYSERR_NOERROR);
    mixerClose(closed);
    struct Case {
        const char* what;
        HMIXEROBJ object;
        DWORD object_flags;
        MMRESULT rc;
        DWORD destinations_name_first;  // which mixer answered: 'S'peakers or 'L'ong
    };
    // The object may be a handle or an id, with the type bits in the flags deciding how it is
    // read. An id past the count is an invalid handle here, while mixerOpen calls it a bad device
    // id. A mixer handle passed as a wave output handle is refused, although it is open.
    const Case cases[] = {
        {"handle, no type bit", object(), 0, MMSYSERR_NOERROR, 'S'},
        {"handle, HMIXER", object(), MIXER_OBJECTF_HMIXER, MMSYSERR_NOERROR, 'S'},
        {"id 0", reinterpret_cast<HMIXEROBJ>(UINT_PTR{0}), 0, MMSYSERR_NOERROR, 'S'},
        {"id 1", reinterpret_cast<HMIXEROBJ>(UINT_PTR{1}), 0, MMSYSERR_NOERROR, 'L'},
        {"wave output 0", reinterpret_cast<HMIXEROBJ>(UINT_PTR{0}), MIXER_OBJECTF_WAVEOUT,
         MMSYSERR_NOERROR, 'S'},
        {"id past the count", reinterpret_cast<HMIXEROBJ>(UINT_PTR{2}), 0, MMSYSERR_INVALHANDLE, 0},
        {"id as HMIXER", reinterpret_cast<HMIXEROBJ>(UINT_PTR{0}), MIXER_OBJECTF_HMIXER,
         MMSYSERR_INVALHANDLE, 0},
        {"closed handle", reinterpret_cast<HMIXEROBJ>(closed), 0, MMSYSERR_INVALHANDLE, 0},
        {"wave output handle", object(), MIXER_OBJECTF_HWAVEOUT, MMSYSERR_INVALHANDLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MIXERLINEA line = {};
        line.cbStruct = sizeof(line);
        EXPECT_EQ(
            mixerGetLineInfoA(c.object, &line, MIXER_GETLINEINFOF_DESTINATION | c.object_flags),
            c.rc);
        if (c.rc == MMSYSERR_NOERROR) {
            // The first letter of destination 0 tells the mixers apart: 'S' for mixer 0 and 'L'
            // for mixer 1. The result code alone could not show that the id picked the right one.
            EXPECT_EQ(static_cast<DWORD>(line.szName[0]), c.destinations_name_first);
        }
        MIXERLINECONTROLSA controls = {};
        MIXERCONTROLA control;
        controls.cbStruct = sizeof(controls);
        controls.dwControlID = kMaster;
        controls.cControls = 1;
        controls.cbmxctrl = sizeof(control);
        controls.pamxctrl = &control;
        // Skips mixer 1, which has no controls and so no kMaster. Refused rows hold 0 in this
        // field and do run, so the control calls have to refuse the object with the same code as
        // the line query.
        if (c.destinations_name_first != 'L') {
            EXPECT_EQ(mixerGetLineControlsA(c.object, &controls,
                                            MIXER_GETLINECONTROLSF_ONEBYID | c.object_flags),
                      c.rc);
        }
        // Needs no starting value, since the test looks only at the result code of the read.
        DWORD value;
        MIXERCONTROLDETAILS details = details_for(kMaster, 1, &value);
        if (c.destinations_name_first != 'L') {
            EXPECT_EQ(mixerGetControlDetailsA(c.object, &details, c.object_flags), c.rc);
        }
    }
}

// ---- Line queries --------------------------------------------------------------------------

TEST_F(MixerFront, LineInfoRefusals) {
    // One row for each way a line query can fail, run through both the ANSI and the wide call.
    struct Case {
        const char* what;
        bool null_record;
        DWORD size;
        DWORD destination;
        DWORD source;
        DWORD line_id;
        DWORD flags;
        MMRESULT rc;
    };
    // The record has to be at least this size. One byte less is refused, whereas a larger size is
    // accepted, as the test with the padded record shows.
    const DWORD full = sizeof(MIXERLINEA);
    // Destinations run from 0 to 2 and Speakers has sources 0 and 1, so 3 and 2 are the first bad
    // indexes. Line id 0x30000 would be source index 2 of destination 0, which does not exist.
    // Flags 0 mean a query by destination. Bad flags are reported even with a null record, so they
    // are checked before the record is looked at.
    const Case cases[] = {
        {"size 0", false, 0, 0, 0, 0, MIXER_GETLINEINFOF_DESTINATION, MMSYSERR_INVALPARAM},
        {"size short by one", false, full - 1, 0, 0, 0, 0, MMSYSERR_INVALPARAM},
        {"null record", true, full, 0, 0, 0, 0, MMSYSERR_INVALPARAM},
        {"destination past the last", false, full, 3, 0, 0, 0, MIXERR_INVALLINE},
        {"source past the last", false, full, 0, 2, 0, MIXER_GETLINEINFOF_SOURCE, MIXERR_INVALLINE},
        {"source of a destination without", false, full, 2, 0, 0, MIXER_GETLINEINFOF_SOURCE,
         MIXERR_INVALLINE},
        {"source of no destination", false, full, 3, 0, 0, MIXER_GETLINEINFOF_SOURCE,
         MIXERR_INVALLINE},
        {"unknown line id", false, full, 0, 0, 0x30000, MIXER_GETLINEINFOF_LINEID,
         MIXERR_INVALLINE},
        {"all flags", false, full, 0, 0, 0, 0xFFFFFFFF, MMSYSERR_INVALFLAG},
        {"all flags, null record", true, 0, 0, 0, 0, 0xFFFFFFFF, MMSYSERR_INVALFLAG},
        {"unknown query", false, full, 0, 0, 0, 5, MMSYSERR_INVALFLAG},
        {"unknown bit", false, full, 0, 0, 0, 0x100, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MIXERLINEA line = {};
        line.cbStruct = c.size;
        line.dwDestination = c.destination;
        line.dwSource = c.source;
        line.dwLineID = c.line_id;
        EXPECT_EQ(mixerGetLineInfoA(object(), c.null_record ? nullptr : &line, c.flags), c.rc);
        MIXERLINEW wide = {};
        // Carries the size case over to the wide record: full stays full, one byte short stays one
        // byte short, and 0 stays 0. The ANSI number itself would be too small for the larger wide
        // record and would turn every row into a size refusal.
        wide.cbStruct = c.size == full ? sizeof(wide) : c.size == full - 1 ? sizeof(wide) - 1 : 0;
        wide.dwDestination = c.destination;
        wide.dwSource = c.source;
        wide.dwLineID = c.line_id;
        EXPECT_EQ(mixerGetLineInfoW(object(), c.null_record ? nullptr : &wide, c.flags), c.rc);
    }
}

TEST_F(MixerFront, DestinationAndSourceRecords) {
    MIXERLINEA line;
    ASSERT_EQ(destination(0, &line), MMSYSERR_NOERROR);
    EXPECT_EQ(line.dwDestination, 0u);
    // A destination's id is its bare index, as the source half of the id is 0.
    EXPECT_EQ(line.dwLineID, kSpeakers);
    EXPECT_EQ(line.fdwLine, MIXERLINE_LINEF_ACTIVE);
    EXPECT_EQ(line.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(line.cChannels, 2u);
    // Connections are the sources of the destination, here Wave and CD. The count of controls
    // below covers those of the line itself, here Master, and not those of its sources.
    EXPECT_EQ(line.cConnections, 2u);
    EXPECT_EQ(line.cControls, 1u);
    EXPECT_STREQ(line.szShortName, "Spk");
    EXPECT_STREQ(line.szName, "Speakers");
    EXPECT_EQ(line.Target.dwType, MIXERLINE_TARGETTYPE_WAVEOUT);
    EXPECT_EQ(line.Target.dwDeviceID, 0u);
    EXPECT_EQ(line.Target.wMid, 1);
    EXPECT_EQ(line.Target.wPid, 2);
    EXPECT_EQ(line.Target.vDriverVersion, 3u);
    EXPECT_STREQ(line.Target.szPname, "Out");

    // Monitor has no sources, so its connection count is 0 and a query for its source 0 is refused
    // in the test above.
    ASSERT_EQ(destination(2, &line), MMSYSERR_NOERROR);
    EXPECT_EQ(line.cConnections, 0u);

    MIXERLINEW wide = {};
    wide.cbStruct = sizeof(wide);
    wide.dwDestination = 0;
    // Sources are numbered within their destination: index 1 under Speakers is CD.
    wide.dwSource = 1;
    ASSERT_EQ(mixerGetLineInfoW(object(), &wide, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_NOERROR);
    // The id puts source index + 1 in the high half, so index 1 of destination 0 gives 0x20000.
    // The added 1 keeps source 0 apart from the destination itself.
    EXPECT_EQ(wide.dwLineID, kCd);
    EXPECT_EQ(wide.dwSource, 1u);
    // A source carries the SOURCE flag on top of ACTIVE, which is how a caller tells it from a
    // destination; Speakers above has ACTIVE alone.
    EXPECT_EQ(wide.fdwLine, MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE);
    EXPECT_EQ(wide.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC);
    EXPECT_EQ(wide.cConnections, 0u);
    EXPECT_EQ(wide.cControls, 0u);
    EXPECT_EQ(std::u16string(wide.szName), u"CD");
    // The profile gives CD no short name, so the full name serves as both.
    EXPECT_EQ(std::u16string(wide.szShortName), u"CD");
}

// Finds lines without knowing their indexes. Each row fills only the fields that its kind of query
// reads and leaves the others zero or empty.
TEST_F(MixerFront, LinesByIdComponentTypeAndTarget) {
    struct Case {
        const char* what;
        DWORD flags;
        DWORD line_id;
        DWORD component_type;
        DWORD target_type;
        const char* target_name;
        MMRESULT rc;
        DWORD found;
    };
    // A target is matched by type and name together: WAVEIN with "In" finds Record, while WAVEIN
    // with "Out" finds nothing, although "Out" is the target name of another line.
    const Case cases[] = {
        {"id of a source", MIXER_GETLINEINFOF_LINEID, kMic, 0, 0, "", MMSYSERR_NOERROR, kMic},
        {"id of a destination", MIXER_GETLINEINFOF_LINEID, kRecord, 0, 0, "", MMSYSERR_NOERROR,
         kRecord},
        {"component of a source", MIXER_GETLINEINFOF_COMPONENTTYPE, 0,
         MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 0, "", MMSYSERR_NOERROR, kWave},
        {"component nowhere", MIXER_GETLINEINFOF_COMPONENTTYPE, 0,
         MIXERLINE_COMPONENTTYPE_SRC_ANALOG, 0, "", MIXERR_INVALLINE, 0},
        {"target", MIXER_GETLINEINFOF_TARGETTYPE, 0, 0, MIXERLINE_TARGETTYPE_WAVEIN, "In",
         MMSYSERR_NOERROR, kRecord},
        {"target of another name", MIXER_GETLINEINFOF_TARGETTYPE, 0, 0, MIXERLINE_TARGETTYPE_WAVEIN,
         "Out", MIXERR_INVALLINE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MIXERLINEA line = {};
        line.cbStruct = sizeof(line);
        line.dwLineID = c.line_id;
        line.dwComponentType = c.component_type;
        line.Target.dwType = c.target_type;
        std::strcpy(line.Target.szPname, c.target_name);
        EXPECT_EQ(mixerGetLineInfoA(object(), &line, c.flags), c.rc);
        if (c.rc == MMSYSERR_NOERROR) {
            EXPECT_EQ(line.dwLineID, c.found);
        }
    }
    MIXERLINEW wide = {};
    wide.cbStruct = sizeof(wide);
    // The profile gives this target a mid, a pid and a driver version, all left at 0 in the query.
    // The line is still found, so type and name are enough.
    wide.Target.dwType = MIXERLINE_TARGETTYPE_WAVEOUT;
    std::u16string out = u"Out";
    // Copies the three characters without a terminator, which the zeroed record already supplies.
    std::copy(out.begin(), out.end(), wide.Target.szPname);
    ASSERT_EQ(mixerGetLineInfoW(object(), &wide, MIXER_GETLINEINFOF_TARGETTYPE), MMSYSERR_NOERROR);
    EXPECT_EQ(wide.dwLineID, kSpeakers);
}

TEST_F(MixerFront, LineRecordIsWrittenWithinItsSizeOnly) {
    // Guard bytes directly behind the record catch a write that goes by the caller's size and not
    // by the record's.
    struct Padded {
        MIXERLINEA line;
        BYTE after[16];
    } padded;
    std::memset(&padded, 0xCD, sizeof(padded));
    padded.line.cbStruct = sizeof(padded);  // larger than the record: the rest is the caller's
    // The only input besides the size. The other fields, dwSource among them, still hold the fill
    // pattern, so a destination query must not depend on them.
    padded.line.dwDestination = 1;
    ASSERT_EQ(mixerGetLineInfoA(object(), &padded.line, 0), MMSYSERR_NOERROR);
    // The size field keeps the caller's value and is not replaced by the size of the record.
    EXPECT_EQ(padded.line.cbStruct, sizeof(padded));
    EXPECT_STREQ(padded.line.szName, "Record");
    for (BYTE b : padded.after) EXPECT_EQ(b, 0xCD);
}

// ---- Line controls -------------------------------------------------------------------------

TEST_F(MixerFront, LineControlsRefusals) {
    // One row for each way a request for controls can fail. Flags 0 ask for all controls of the
    // line.
    struct Case {
        const char* what;
        bool null_record;
        DWORD size;
        DWORD line_id;
        // Serves as control id or control type depending on the query, as the two share storage in
        // the record.
        DWORD id_or_type;
        DWORD count;
        DWORD element_size;
        bool null_array;
        DWORD flags;
        MMRESULT rc;
    };
    const DWORD full = sizeof(MIXERLINECONTROLSA), element = sizeof(MIXERCONTROLA);
    // Wave has two controls and the count has to match exactly, so 1 and 3 are both refused. A
    // query by id needs no line, and the row for it leaves the line at 0. In a query by type the
    // line is checked first: an unknown line gives MIXERR_INVALLINE, and a known one without that
    // type gives MIXERR_INVALCONTROL.
    const Case cases[] = {
        {"null record", true, full, kWave, 0, 2, element, false, 0, MMSYSERR_INVALPARAM},
        {"size 0", false, 0, kWave, 0, 2, element, false, 0, MMSYSERR_INVALPARAM},
        {"short record", false, full - 1, kWave, 0, 2, element, false, 0, MMSYSERR_INVALPARAM},
        {"short elements", false, full, kWave, 0, 2, element - 1, false, 0, MMSYSERR_INVALPARAM},
        {"no array", false, full, kWave, 0, 2, element, true, 0, MMSYSERR_INVALPARAM},
        {"count too small", false, full, kWave, 0, 1, element, false, 0, MMSYSERR_INVALPARAM},
        {"count too large", false, full, kWave, 0, 3, element, false, 0, MMSYSERR_INVALPARAM},
        {"unknown line", false, full, 0x50000, 0, 2, element, false, 0, MIXERR_INVALLINE},
        {"unknown control id", false, full, 0, 99, 1, element, false,
         MIXER_GETLINECONTROLSF_ONEBYID, MIXERR_INVALCONTROL},
        {"type not on the line", false, full, kWave, MIXERCONTROL_CONTROLTYPE_MUX, 1, element,
         false, MIXER_GETLINECONTROLSF_ONEBYTYPE, MIXERR_INVALCONTROL},
        {"type on an unknown line", false, full, 0x50000, MIXERCONTROL_CONTROLTYPE_MUTE, 1, element,
         false, MIXER_GETLINECONTROLSF_ONEBYTYPE, MIXERR_INVALLINE},
        {"all flags", false, full, kWave, 0, 2, element, false, 0xFFFFFFFF, MMSYSERR_INVALFLAG},
        {"all flags, null record", true, 0, 0, 0, 0, 0, true, 0xFFFFFFFF, MMSYSERR_INVALFLAG},
        {"unknown query", false, full, kWave, 0, 2, element, false, 3, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four elements, more than the largest count in the table.
        std::vector<MIXERCONTROLA> array(4);
        MIXERLINECONTROLSA controls = {};
        controls.cbStruct = c.size;
        controls.dwLineID = c.line_id;
        // Also sets dwControlType for the rows that ask by type, because both names refer to the
        // same union member space.
        controls.dwControlID = c.id_or_type;
        controls.cControls = c.count;
        controls.cbmxctrl = c.element_size;
        controls.pamxctrl = c.null_array ? nullptr : array.data();
        EXPECT_EQ(mixerGetLineControlsA(object(), c.null_record ? nullptr : &controls, c.flags),
                  c.rc);
    }
}

TEST_F(MixerFront, AllControlsOfALineAtTheCallersStride) {
    // Elements larger than the record: each control lands at its element, the rest stays.
    struct Element {
        MIXERCONTROLA control;
        BYTE after[8];
    };
    // As many elements as Wave has controls, since a query for all of them refuses any other
    // count.
    Element elements[2];
    std::memset(elements, 0xEE, sizeof(elements));
    MIXERLINECONTROLSA controls = {};
    controls.cbStruct = sizeof(controls);
    controls.dwLineID = kWave;
    controls.cControls = 2;
    // The element size is the step from one control to the next. With 8 bytes more than the
    // record, the second control has to land in elements[1] and not straight after the first.
    controls.cbmxctrl = sizeof(Element);
    controls.pamxctrl = &elements[0].control;
    ASSERT_EQ(mixerGetLineControlsA(object(), &controls, MIXER_GETLINECONTROLSF_ALL),
              MMSYSERR_NOERROR);

    const MIXERCONTROLA& volume = elements[0].control;
    // Each control reports the size of the record that was written, not the larger step the caller
    // asked for.
    EXPECT_EQ(volume.cbStruct, sizeof(MIXERCONTROLA));
    EXPECT_EQ(volume.dwControlID, kWaveVolume);
    EXPECT_EQ(volume.dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    // No flags: the volume has a value per channel, unlike the mute below, which is uniform and
    // has one value for the whole line.
    EXPECT_EQ(volume.fdwControl, 0u);
    EXPECT_EQ(volume.cMultipleItems, 0u);
    EXPECT_STREQ(volume.szShortName, "Vol");
    EXPECT_STREQ(volume.szName, "Wave Volume");
    EXPECT_EQ(volume.Bounds.dwMinimum, 0u);
    EXPECT_EQ(volume.Bounds.dwMaximum, 1000u);
    EXPECT_EQ(volume.Metrics.cSteps, 10u);
    const MIXERCONTROLA& mute = elements[1].control;
    EXPECT_EQ(mute.dwControlID, kWaveMute);
    EXPECT_EQ(mute.fdwControl, MIXERCONTROL_CONTROLF_UNIFORM);
    // No short name in the profile, so the name is used; its 9 characters fit without a cut.
    EXPECT_STREQ(mute.szShortName, "Wave Mute");
    // The 8 bytes behind each record belong to the caller and must keep the fill pattern.
    for (const Element& e : elements)
        for (BYTE b : e.after) EXPECT_EQ(b, 0xEE);
}

TEST_F(MixerFront, OneControlByIdOrType) {
    MIXERCONTROLW control;
    MIXERLINECONTROLSW controls = {};
    controls.cbStruct = sizeof(controls);
    // dwLineID stays 0, which is Speakers, although the mux is on Record. The id alone finds the
    // control, and the call fills in its line.
    controls.dwControlID = kMux;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(control);
    controls.pamxctrl = &control;
    ASSERT_EQ(mixerGetLineControlsW(object(), &controls, MIXER_GETLINECONTROLSF_ONEBYID),
              MMSYSERR_NOERROR);
    EXPECT_EQ(controls.dwLineID, kRecord);  // the line that holds the control
    EXPECT_EQ(control.dwControlType, MIXERCONTROL_CONTROLTYPE_MUX);
    // The profile lists only UNIFORM for the mux. The MULTIPLE flag comes with its multiple_items
    // setting.
    EXPECT_EQ(control.fdwControl, MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE);
    EXPECT_EQ(control.cMultipleItems, 2u);
    EXPECT_EQ(std::u16string(control.szName), u"Source");

    // The query by id has left kRecord here. A query by type searches only the given line, and the
    // mute is on Wave, so the line has to be set anew.
    controls.dwLineID = kWave;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    ASSERT_EQ(mixerGetLineControlsW(object(), &controls, MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(control.dwControlID, kWaveMute);
}

// ---- Control details -----------------------------------------------------------------------

TEST_F(MixerFront, DetailsRefusals) {
    // One row for each way a request for values can fail. Wherever the flags mean the same to both
    // calls, reading and writing have to refuse with the same code.
    struct Case {
        const char* what;
        bool null_record;
        DWORD size;
        DWORD control;
        DWORD channels;
        DWORD items;
        DWORD element_size;
        bool null_values;
        DWORD flags;
        MMRESULT rc;
    };
    const DWORD full = sizeof(MIXERCONTROLDETAILS);
    // The channel count may be 1 or the channel count of the line, so 0 and 3 fail for the
    // two-channel Wave. A uniform control has one value and refuses 2 even on that line. The mux
    // wants its item count of 2 exactly, and list texts exist only for controls with multiple
    // items.
    const Case cases[] = {
        {"null record", true, full, kWaveVolume, 1, 0, 4, false, 0, MMSYSERR_INVALPARAM},
        {"short record", false, full - 1, kWaveVolume, 1, 0, 4, false, 0, MMSYSERR_INVALPARAM},
        {"unknown control", false, full, 99, 1, 0, 4, false, 0, MIXERR_INVALCONTROL},
        {"short values", false, full, kWaveVolume, 1, 0, 3, false, 0, MMSYSERR_INVALPARAM},
        {"no values", false, full, kWaveVolume, 1, 0, 4, true, 0, MMSYSERR_INVALPARAM},
        {"no channel", false, full, kWaveVolume, 0, 0, 4, false, 0, MMSYSERR_INVALPARAM},
        {"more channels than the line", false, full, kWaveVolume, 3, 0, 4, false, 0,
         MMSYSERR_INVALPARAM},
        {"uniform control, all channels", false, full, kWaveMute, 2, 0, 4, false, 0,
         MMSYSERR_INVALPARAM},
        {"items of a multiple control", false, full, kMux, 1, 1, 4, false, 0, MMSYSERR_INVALPARAM},
        {"list text of a single control", false, full, kWaveVolume, 1, 0,
         sizeof(MIXERCONTROLDETAILS_LISTTEXTW), false, MIXER_GETCONTROLDETAILSF_LISTTEXT,
         MMSYSERR_INVALPARAM},
        {"short list text", false, full, kMux, 1, 2, sizeof(MIXERCONTROLDETAILS_LISTTEXTA) - 1,
         false, MIXER_GETCONTROLDETAILSF_LISTTEXT, MMSYSERR_INVALPARAM},
        {"all flags", false, full, kWaveVolume, 1, 0, 4, false, 0xFFFFFFFF, MMSYSERR_INVALFLAG},
        {"unknown query", false, full, kWaveVolume, 1, 0, 4, false, 2, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sized for four wide list texts, the largest element here, so the buffer holds more than
        // any row asks for.
        BYTE values[4 * sizeof(MIXERCONTROLDETAILS_LISTTEXTW)] = {};
        MIXERCONTROLDETAILS details = details_for(c.control, c.channels, values, c.items);
        // These fields are overwritten after details_for, which always fills in a correct size and
        // packed DWORDs.
        details.cbStruct = c.size;
        details.cbDetails = c.element_size;
        if (c.null_values) details.paDetails = nullptr;
        MIXERCONTROLDETAILS* record = c.null_record ? nullptr : &details;
        EXPECT_EQ(mixerGetControlDetailsA(object(), record, c.flags), c.rc);
        // The list text flag has the same bit as the custom flag of the set call, so those rows
        // would ask the set call for something else. Custom writes have their own test.
        if (c.flags != MIXER_GETCONTROLDETAILSF_LISTTEXT) {
            EXPECT_EQ(mixerSetControlDetails(object(), record, c.flags), c.rc);
        }
    }
}

// Shows how the channel count selects between one value and one per channel, for reads and for
// writes.
TEST_F(MixerFront, OneChannelOrAll) {
    DWORD values[2] = {0, 0};
    ASSERT_EQ(read(kWaveVolume, 1, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 100u);  // one channel reads the first
    ASSERT_EQ(read(kWaveVolume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[1], 200u);

    // Per channel, then one value for every channel.
    DWORD both[2] = {300, 400};
    ASSERT_EQ(write(kWaveVolume, 2, both), MMSYSERR_NOERROR);
    ASSERT_EQ(read(kWaveVolume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 300u);
    EXPECT_EQ(values[1], 400u);
    // The two channels differ at this point, 300 and 400, so reading 500 from both shows that the
    // single value went to each of them.
    DWORD one = 500;
    ASSERT_EQ(write(kWaveVolume, 1, &one), MMSYSERR_NOERROR);
    ASSERT_EQ(read(kWaveVolume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 500u);
    EXPECT_EQ(values[1], 500u);

    // Outside the range the value is kept as written, so that a read-back shows it.
    DWORD wrapped = 0xFFFFFFC0;
    ASSERT_EQ(write(kWaveVolume, 1, &wrapped), MMSYSERR_NOERROR);
    ASSERT_EQ(read(kWaveVolume, 1, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 0xFFFFFFC0u);

    // The wide read gives the same values.
    MIXERCONTROLDETAILS details = details_for(kWaveVolume, 1, values);
    // Cleared before the call, because the array still holds the expected value from the ANSI
    // read.
    values[0] = 0;
    ASSERT_EQ(mixerGetControlDetailsW(object(), &details, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 0xFFFFFFC0u);
}

TEST_F(MixerFront, ValuesAtTheCallersStrideOnly) {
    // Five slots with a step of two: channel 0 goes to slot 0 and channel 1 to slot 2. Slot 4 is
    // where a third channel would land and shows that the fill stops in time.
    DWORD slots[5];
    std::fill(std::begin(slots), std::end(slots), 0x77777777u);
    MIXERCONTROLDETAILS details = details_for(kWaveVolume, 2, slots);
    // Each value still takes only 4 bytes. The other 4 of every element are the caller's and are
    // not cleared.
    details.cbDetails = 8;  // every other DWORD
    ASSERT_EQ(mixerGetControlDetailsA(object(), &details, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(slots[0], 100u);
    EXPECT_EQ(slots[1], 0x77777777u);
    EXPECT_EQ(slots[2], 200u);
    EXPECT_EQ(slots[3], 0x77777777u);
    EXPECT_EQ(slots[4], 0x77777777u);
}

TEST_F(MixerFront, MultipleItemValuesAndListTexts) {
    DWORD values[2];
    // One channel with two items gives two DWORDs, one per item in the order of the profile's
    // value.
    ASSERT_EQ(read(kMux, 1, values, 2), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 1u);
    // The opposite of the starting values, so the read-back cannot pass on the profile's own
    // state.
    DWORD swapped[2] = {1, 0};
    ASSERT_EQ(write(kMux, 1, swapped, 2), MMSYSERR_NOERROR);
    ASSERT_EQ(read(kMux, 1, values, 2), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[1], 0u);

    MIXERCONTROLDETAILS_LISTTEXTA texts[2];
    MIXERCONTROLDETAILS details = details_for(kMux, 1, texts, 2);
    // List texts replace the DWORDs as elements, so the element size has to change together with
    // the array.
    details.cbDetails = sizeof(texts[0]);
    ASSERT_EQ(mixerGetControlDetailsA(object(), &details, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    // The items of the mux are the sources of its destination, in order. Each text carries the
    // line id and the component type of its source, so a caller can go from an item to its line:
    // Mic is source 0 of destination 1, hence 0x10001.
    EXPECT_EQ(texts[0].dwParam1, kMic);
    EXPECT_EQ(texts[0].dwParam2, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    EXPECT_STREQ(texts[0].szName, "Mic");
    EXPECT_STREQ(texts[1].szName, "Line");

    MIXERCONTROLDETAILS_LISTTEXTW wide[2];
    // The control, channel and item counts carry over; only the array and its element size differ
    // for the wide form.
    details.paDetails = wide;
    details.cbDetails = sizeof(wide[0]);
    ASSERT_EQ(mixerGetControlDetailsW(object(), &details, MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(wide[1].szName), u"Line");
}

TEST_F(MixerFront, CustomWritesAreNotSupported) {
    DWORD value = 1;
    // The mute takes ordinary writes in this same form, so the refusal is due to the custom flag
    // alone.
    MIXERCONTROLDETAILS details = details_for(kWaveMute, 1, &value);
    EXPECT_EQ(mixerSetControlDetails(object(), &details, MIXER_SETCONTROLDETAILSF_CUSTOM),
              MMSYSERR_NOTSUPPORTED);
}

// ---- Deviations ----------------------------------------------------------------------------

// The profile above with one deviation added to mixer 0.
std::string with_deviation(const std::string& extra) {
    // The added text goes just before the second [[mixer]] header. In TOML a [[mixer.answer]]
    // table belongs to the last mixer opened, so at this place it applies to mixer 0; at the end
    // of the text it would go to mixer 1. The text has to end with a newline, or the header would
    // be joined to its last line.
    std::string text = profile;
    // The inner search finds the first header and the outer one starts just past its beginning.
    // Headers such as [[mixer.destination]] do not match, because the brackets have to close right
    // after the name.
    size_t second = text.find("[[mixer]]", text.find("[[mixer]]") + 1);
    return text.substr(0, second) + extra + text.substr(second);
}

TEST_F(MixerFront, AnswerRulesChangeOnlyTheirCall) {
    // Names the one rule a row installs, so that the checks below can tell which single answer is
    // expected to change.
    enum class Rule { line_flags, short_caps, null_line_controls };
    struct Case {
        Rule rule;
        const char* text;
    };
    // Each rule names a call and one condition: exact flags, a size, or a null record. The result
    // may be given by name or as a number, as the last row does with 0.
    const Case cases[] = {
        {Rule::line_flags,
         "[[mixer.answer]]\noperation = \"mixerGetLineInfoA\"\nflags = 0xFFFFFFFF\n"
         "result = \"MMSYSERR_NOERROR\"\n"},
        {Rule::short_caps,
         "[[mixer.answer]]\noperation = \"mixerGetDevCapsA\"\nsize = 4\n"
         "result = \"MMSYSERR_INVALPARAM\"\n"},
        {Rule::null_line_controls,
         "[[mixer.answer]]\noperation = \"mixerGetLineControlsW\"\nnull_record = true\n"
         "result = 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mixerClose(mixer);
        // Only one rule is in place at a time. All the calls below run for each row, so the two
        // other rules' calls act as proof that nothing else has changed.
        install(with_deviation(c.text));
        MIXERLINEA line = {};
        line.cbStruct = sizeof(line);
        MIXERLINEW wide = {};
        wide.cbStruct = sizeof(wide);
        MIXERCAPSA caps;
        // The rule covers the ANSI call with exactly these flags. The wide call with the same
        // flags and the ANSI call with flags 0 keep their usual answers.
        EXPECT_EQ(mixerGetLineInfoA(object(), &line, 0xFFFFFFFF),
                  c.rule == Rule::line_flags ? MMSYSERR_NOERROR : MMSYSERR_INVALFLAG);
        EXPECT_EQ(mixerGetLineInfoW(object(), &wide, 0xFFFFFFFF), MMSYSERR_INVALFLAG);
        EXPECT_EQ(mixerGetLineInfoA(object(), &line, 0), MMSYSERR_NOERROR);
        // The rule holds for size 4 on mixer 0. The full size on the same mixer and size 4 on
        // mixer 1 still succeed.
        EXPECT_EQ(mixerGetDevCapsA(0, &caps, 4),
                  c.rule == Rule::short_caps ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR);
        EXPECT_EQ(mixerGetDevCapsA(0, &caps, sizeof(caps)), MMSYSERR_NOERROR);
        EXPECT_EQ(mixerGetDevCapsA(1, &caps, 4), MMSYSERR_NOERROR);  // the other mixer
        // Here the rule turns a refusal into success: the call reports no error although there is
        // no record to fill. The ANSI form still refuses.
        EXPECT_EQ(mixerGetLineControlsW(object(), nullptr, 0),
                  c.rule == Rule::null_line_controls ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM);
        EXPECT_EQ(mixerGetLineControlsA(object(), nullptr, 0), MMSYSERR_INVALPARAM);
    }
}

TEST_F(MixerFront, ControlDeviations) {
    mixerClose(mixer);
    // Wave Volume reads back 2 above what was written; Wave Mute refuses writes;
    // the mux ignores them.
    std::string text = profile;
    // Inserts keys after the first place where the anchor occurs. A TOML key belongs to the table
    // opened last, so the anchor has to be a line inside the control that is to deviate. An ASSERT
    // in the lambda leaves only the lambda.
    auto add_after = [&](const char* anchor, const char* extra) {
        size_t at = text.find(anchor);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + std::strlen(anchor), extra);
    };
    add_after("value = [100, 200]\n", "readback_offset = 2\n");
    add_after("name = \"Wave Mute\"\n", "write_result = \"MMSYSERR_NOTSUPPORTED\"\n");
    add_after("value = [0, 1]\n", "ignore_writes = true\n");
    install(text);

    DWORD value = 50, back = 0;
    EXPECT_EQ(write(kWaveVolume, 1, &value), MMSYSERR_NOERROR);
    EXPECT_EQ(read(kWaveVolume, 1, &back), MMSYSERR_NOERROR);
    // 50 was written and the offset of 2 is added: 52.
    EXPECT_EQ(back, 52u);

    value = 1;
    EXPECT_EQ(write(kWaveMute, 1, &value), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(read(kWaveMute, 1, &back), MMSYSERR_NOERROR);
    // The profile gives the mute no value, so it starts at 0, and the refused write of 1 has not
    // changed that.
    EXPECT_EQ(back, 0u);

    DWORD items[2] = {1, 0}, items_back[2];
    EXPECT_EQ(write(kMux, 1, items, 2), MMSYSERR_NOERROR);
    EXPECT_EQ(read(kMux, 1, items_back, 2), MMSYSERR_NOERROR);
    // The write reported success, yet the items still have the profile's values 0 and 1 and not
    // the 1 and 0 that were written.
    EXPECT_EQ(items_back[0], 0u);
    EXPECT_EQ(items_back[1], 1u);

    // A control without a deviation reads back what was written.
    value = 7;
    EXPECT_EQ(write(kMaster, 1, &value), MMSYSERR_NOERROR);
    EXPECT_EQ(read(kMaster, 1, &back), MMSYSERR_NOERROR);
    EXPECT_EQ(back, 7u);
}

// A control whose reads answer success without filling the value: the caller's slots keep
// what they held, for one channel or all; writes still reach the control.
TEST_F(MixerFront, UnfilledReadsLeaveTheSlots) {
    mixerClose(mixer);
    std::string text = profile;
    const std::string anchor = "value = [100, 200]\n";
    size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    // The anchor is the last line of Wave Volume's table, so the added key applies to that control
    // alone.
    text.insert(at + anchor.size(), "unfilled_reads = true\n");
    install(text);

    // Two different patterns, neither a value of the control, so filling, clearing or swapping the
    // slots would all show.
    DWORD values[2] = {0xA5A5A5A5, 0x5A5A5A5A};
    EXPECT_EQ(read(kWaveVolume, 1, values), MMSYSERR_NOERROR);
    // The slots are checked only after this second read, so the checks cover the one-channel and
    // the two-channel form together.
    EXPECT_EQ(read(kWaveVolume, 2, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 0xA5A5A5A5u);
    EXPECT_EQ(values[1], 0x5A5A5A5Au);

    DWORD written = 300;
    EXPECT_EQ(write(kWaveVolume, 1, &written), MMSYSERR_NOERROR);
    EXPECT_EQ(read(kWaveVolume, 1, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 0xA5A5A5A5u);
    // The other controls read as they should.
    DWORD mute = 99;
    EXPECT_EQ(read(kWaveMute, 1, &mute), MMSYSERR_NOERROR);
    EXPECT_EQ(mute, 0u);
}

// Deviations that show only after a write: a control that takes N writes and refuses the
// later ones, and one that reads before a write but not after. Both count per control:
// the other controls of the mixer go on as before.
TEST_F(MixerFront, DeviationsAfterAWrite) {
    struct Case {
        // Profile lines added to Wave Volume. Each has to end with a newline to keep the text that
        // follows it apart.
        const char* keys;
        // Expected results in the order the test makes the calls: one read, two writes and one
        // more read, all on Wave Volume.
        MMRESULT first_read, first_write, second_write, read_after;
    } cases[] = {
        {"write_result = \"MMSYSERR_ERROR\"\nwrites_taken = 1\n", MMSYSERR_NOERROR,
         MMSYSERR_NOERROR, MMSYSERR_ERROR, MMSYSERR_NOERROR},
        {"write_result = \"MMSYSERR_ERROR\"\nwrites_taken = 2\n", MMSYSERR_NOERROR,
         MMSYSERR_NOERROR, MMSYSERR_NOERROR, MMSYSERR_NOERROR},
        {"read_result_after_write = \"MMSYSERR_INVALPARAM\"\n", MMSYSERR_NOERROR, MMSYSERR_NOERROR,
         MMSYSERR_NOERROR, MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        mixerClose(mixer);
        std::string text = profile;
        const std::string anchor = "value = [100, 200]\n";
        size_t at = text.find(anchor);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + anchor.size(), c.keys);
        install(text);

        DWORD value = 0;
        EXPECT_EQ(read(kWaveVolume, 1, &value), c.first_read);
        // Still the first channel's value from the profile, since no write has happened yet.
        EXPECT_EQ(value, 100u);
        DWORD written = 300;
        EXPECT_EQ(write(kWaveVolume, 1, &written), c.first_write);
        written = 400;
        // Decides between the rows: with writes_taken = 1 this write is refused, with 2 it is
        // still taken.
        EXPECT_EQ(write(kWaveVolume, 1, &written), c.second_write);
        EXPECT_EQ(read(kWaveVolume, 1, &value), c.read_after);
        // When the read itself is refused there is no value to compare.
        if (c.read_after == MMSYSERR_NOERROR) {
            // A refused write must leave the earlier value in place: with one write taken the
            // control stays at 300, with two it has 400.
            EXPECT_EQ(value, c.second_write == MMSYSERR_NOERROR ? 400u : 300u);
        }
        DWORD mute = 1;
        // Wave Volume has had two writes by now. If the count were kept per mixer, these would be
        // refused in the row with one write taken; counted per control, the mute accepts both, and
        // its read afterwards works as well.
        EXPECT_EQ(write(kWaveMute, 1, &mute), MMSYSERR_NOERROR);
        EXPECT_EQ(write(kWaveMute, 1, &mute), MMSYSERR_NOERROR);
        EXPECT_EQ(read(kWaveMute, 1, &mute), MMSYSERR_NOERROR);
    }
}

// A control whose reads of all its channels at once fail, while a read of one channel works.
TEST_F(MixerFront, ChannelsReadResultFailsOnlyWholeChannelReads) {
    mixerClose(mixer);
    std::string text = profile;
    const std::string anchor = "value = [100, 200]\n";
    size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + anchor.size(), "channels_read_result = \"MMSYSERR_ERROR\"\n");
    install(text);

    DWORD values[2] = {0, 0};
    // Two is the full channel count of the line, which is the form of read that the deviation
    // refuses.
    EXPECT_EQ(read(kWaveVolume, 2, values), MMSYSERR_ERROR);
    // The same control read for one channel gives the profile's 100, so the failure depends on the
    // channel count and not on the control.
    EXPECT_EQ(read(kWaveVolume, 1, values), MMSYSERR_NOERROR);
    EXPECT_EQ(values[0], 100u);
}

// A mixer's interface name (what names its device for every process) comes as a wave
// device's does: the size with the wide terminator, then the name; a mixer of this process
// alone has none.
TEST(MixerMessage, InterfaceNameOfAMixer) {
    // A scripted driver takes the place of the profile here, because the interface name can be set
    // on it during the test. Its script gives a default answer to every call.
    auto owned =
        std::make_unique<ScriptedMixerDriver>([](const ScriptedCall&) { return ScriptedAnswer{}; });
    // Ownership passes to the selection in the next line, so this plain pointer is kept to set the
    // name later. It must not be used once another driver is installed.
    ScriptedMixerDriver* driver = owned.get();
    mmselect::use_for_tests({std::move(owned)});
    // mixerMessage takes a device id in place of a handle, so small numbers are cast to the handle
    // type.
    auto id = [](UINT_PTR n) { return reinterpret_cast<HMIXER>(n); };
    DWORD size = 0;
    // Has to run before the name is set: a mixer without one answers that the query is not
    // supported. mixerMessage returns a DWORD, hence the casts of the result codes.
    EXPECT_EQ(
        mixerMessage(id(0), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
        static_cast<DWORD>(MMSYSERR_NOTSUPPORTED));

    // The two escaped bytes are the UTF-8 form of one accented letter, so a size taken from the
    // byte length would differ from the wide one.
    driver->set_interface_name("pulse unix:/run/\xC3\xA9/native");
    const std::u16string expected = u"pulse unix:/run/\u00e9/native";
    EXPECT_EQ(
        mixerMessage(id(0), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
        static_cast<DWORD>(MMSYSERR_NOERROR));
    // The size is in bytes and includes the terminator: 24 wide characters and one more make 25,
    // or 50 bytes.
    EXPECT_EQ(size, (expected.size() + 1) * sizeof(WCHAR));
    // Filled with a letter and not with zeros, so that the terminator has to come from the call
    // before the string is compared.
    std::vector<WCHAR> name(size / sizeof(WCHAR), u'x');
    // One byte less than the reported size is refused; the name is not cut to fit.
    EXPECT_EQ(mixerMessage(id(0), DRV_QUERYDEVICEINTERFACE,
                           reinterpret_cast<DWORD_PTR>(name.data()), size - 1),
              static_cast<DWORD>(MMSYSERR_INVALPARAM));
    HMIXER open = nullptr;
    ASSERT_EQ(mixerOpen(&open, 0, 0, 0, 0), MMSYSERR_NOERROR);
    // An open handle reaches the same name as the id did.
    EXPECT_EQ(mixerMessage(open, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(name.data()),
                           size),
              static_cast<DWORD>(MMSYSERR_NOERROR));
    EXPECT_EQ(std::u16string(name.data()), expected);
    mixerClose(open);

    // The scripted driver has one mixer, so id 1 is past the last.
    EXPECT_EQ(
        mixerMessage(id(1), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
        static_cast<DWORD>(MMSYSERR_BADDEVICEID));
    // The name is set by now, so this refusal is for the missing place to store the size.
    EXPECT_EQ(mixerMessage(id(0), DRV_QUERYDEVICEINTERFACESIZE, 0, 0),
              static_cast<DWORD>(MMSYSERR_INVALPARAM));
    // A message other than the two interface queries is not supported, even for a valid mixer and
    // a valid pointer.
    EXPECT_EQ(mixerMessage(id(0), DRV_RESERVED, reinterpret_cast<DWORD_PTR>(&size), 0),
              static_cast<DWORD>(MMSYSERR_NOTSUPPORTED));
    // This test does not use the fixture, so it has to remove its driver itself.
    mmselect::use_for_tests({nullptr});
}

}  // namespace
