// The mixer operations of the front on the default profile, called with hostile arguments:
// null and short records, records and arrays that end at a no-access page, closed, foreign
// and made-up objects under every object-type flag, every flag bit, short element sizes
// and wrong counts. Each call must give its result code, and touch nothing past the size
// the caller gave (cbStruct, caps size, cbmxctrl * cControls, cbDetails * cChannels *
// items).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "page_end.h"
#include "platform/kernel/clock.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"
#include "test_profiles.h"

namespace {

// Calls the Windows mixer functions with bad and borderline arguments and compares each return
// code with an expected one. SetUp loads a device profile, opens mixer 0 and keeps its first
// destination line, that line's controls and one mux, and the tests derive their arguments from
// these. A test usually places a record or array in a PageEnd block, then makes the call inside
// expect_clean. Template helpers run the same line and control checks on the ANSI and wide
// variants. Tests that use bad_objects must call release_bad_objects afterwards, since the fixture
// holds the wave output and event it opens.
HMIXEROBJ as_object(UINT_PTR value) {
    return reinterpret_cast<HMIXEROBJ>(value);
}
template <class T>
HMIXEROBJ as_object(T* value) {
    return reinterpret_cast<HMIXEROBJ>(value);
}

// Type bits that equal none of the MIXER_OBJECTF_ values, so answer_for_no_mixer sends them to its
// default case. They check that a call refuses the type itself, whatever object comes with it.
constexpr DWORD kUnknownTypes[] = {0x60000000u, 0x70000000u, 0xF0000000u};

// What a call answers for an object that names no mixer, by object-type bits: a handle
// type wants an open mixer handle; a device type a device with a mixer line for it.
MMRESULT answer_for_no_mixer(DWORD type) {
    // The answer depends on the type bits alone, not on what the object really is. An open wave
    // output handle passed as MIXER_OBJECTF_HWAVEOUT therefore still expects MMSYSERR_INVALHANDLE,
    // as it is no mixer handle. MIXER_OBJECTF_MIXER stands with the handle types, so an id past
    // the mixers, such as 16, is answered as a bad handle too and not as a bad device id.
    switch (type) {
        case MIXER_OBJECTF_MIXER:
        case MIXER_OBJECTF_HMIXER:
        case MIXER_OBJECTF_HWAVEOUT:
        case MIXER_OBJECTF_HWAVEIN:
        case MIXER_OBJECTF_HMIDIOUT:
        case MIXER_OBJECTF_HMIDIIN:
            return MMSYSERR_INVALHANDLE;
        case MIXER_OBJECTF_WAVEOUT:
        case MIXER_OBJECTF_WAVEIN:
        case MIXER_OBJECTF_MIDIOUT:
        case MIXER_OBJECTF_MIDIIN:
        case MIXER_OBJECTF_AUX:
            return MMSYSERR_BADDEVICEID;
        default:
            return MMSYSERR_INVALFLAG;
    }
}

// The eleven object types and the three unknown ones. Together with the nine entries of
// bad_objects they give 14 * 9 = 126 refused calls for each operation in
// EveryQueryRefusesObjectsThatNameNoMixer. A type added here needs its case in
// answer_for_no_mixer, or MMSYSERR_INVALFLAG is expected for it.
const DWORD kObjectTypes[] = {MIXER_OBJECTF_MIXER,    MIXER_OBJECTF_HMIXER,   MIXER_OBJECTF_WAVEOUT,
                              MIXER_OBJECTF_HWAVEOUT, MIXER_OBJECTF_WAVEIN,   MIXER_OBJECTF_HWAVEIN,
                              MIXER_OBJECTF_MIDIOUT,  MIXER_OBJECTF_HMIDIOUT, MIXER_OBJECTF_MIDIIN,
                              MIXER_OBJECTF_HMIDIIN,  MIXER_OBJECTF_AUX,      kUnknownTypes[0],
                              kUnknownTypes[1],       kUnknownTypes[2]};

class HostileMixer : public ::testing::Test {
  protected:
    // The order matters: the device profile must be in place before any device is counted or
    // opened, and the later queries go through the handle opened here. An ASSERT that fails
    // returns at once and the test body is skipped, so a test can rely on all the members set
    // below.
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(test_profiles::use_devices("default", &reason)) << reason;
        kernel::clock_reset_for_tests();
        ASSERT_TRUE(page_.ready());
        ASSERT_GE(mixerGetNumDevs(), 1u);
        ASSERT_EQ(mixerOpen(&mixer_, 0, 0, 0, 0), MMSYSERR_NOERROR);

        // The first destination, its controls, and the multiple-item control of the
        // destinations.
        master_.cbStruct = sizeof master_;
        // The record is zeroed apart from cbStruct, so dwDestination is 0 and the query answers
        // for the first destination.
        ASSERT_EQ(mixerGetLineInfoA(object(), &master_, MIXER_GETLINEINFOF_DESTINATION),
                  MMSYSERR_NOERROR);
        ASSERT_GE(master_.cControls, 1u);
        // Two channels are needed because the write in EveryQueryRefusesObjectsThatNameNoMixer
        // passes two values for the volume.
        ASSERT_GE(master_.cChannels, 2u);
        // The array must have its final size before data() is taken on the next line, and its
        // length must equal cControls, since a query for all controls refuses any other count.
        master_controls_.resize(master_.cControls);
        MIXERLINECONTROLSA controls = line_controls(master_.dwLineID, master_.cControls,
                                                    sizeof(MIXERCONTROLA), master_controls_.data());
        ASSERT_EQ(mixerGetLineControlsA(object(), &controls, MIXER_GETLINECONTROLSF_ALL),
                  MMSYSERR_NOERROR);
        // The per-channel control of the first destination (its volume).
        auto per_channel = std::find_if(
            master_controls_.begin(), master_controls_.end(),
            [](const MIXERCONTROLA& c) { return !(c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM); });
        // A uniform control takes one value for all channels, so only a control without that flag
        // lets the details tests pass a value for each channel.
        ASSERT_NE(per_channel, master_controls_.end());
        volume_ = *per_channel;
        // mux_.cbStruct doubles as the "found" mark: it starts at 0, a successful query fills it,
        // and the loop stops at the first destination that has a mux. The failure branch sets it
        // back to 0, so the mark doesn't depend on what a refused query left in the record.
        for (DWORD d = 0; d < destinations() && !mux_.cbStruct; ++d) {
            MIXERLINEA line{};
            line.cbStruct = sizeof line;
            line.dwDestination = d;
            ASSERT_EQ(mixerGetLineInfoA(object(), &line, MIXER_GETLINEINFOF_DESTINATION),
                      MMSYSERR_NOERROR);
            MIXERLINECONTROLSA one = line_controls(line.dwLineID, 1, sizeof mux_, &mux_);
            one.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
            if (mixerGetLineControlsA(object(), &one, MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
                MMSYSERR_NOERROR)
                mux_.cbStruct = 0;
        }
        ASSERT_NE(mux_.cbStruct, 0u) << "a destination with a mux";
        // With two or more items, "one item short" is still at least 1 and so stays a different
        // case from "0 items".
        ASSERT_GE(mux_.cMultipleItems, 2u);
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp stopped at a failed ASSERT, so the mixer may
        // never have been opened.
        if (mixer_) {
            EXPECT_EQ(mixerClose(mixer_), MMSYSERR_NOERROR);
        }
    }

    HMIXEROBJ object() const { return as_object(mixer_); }

    // Uses EXPECT, as ASSERT can't be used in a function that returns a value. SetUp and the line
    // query tests take their upper bound for destination indices from here.
    DWORD destinations() {
        MIXERCAPSA caps;
        EXPECT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
        return caps.cDestinations;
    }

    // Leaves the control id and control type at 0. Those two share storage in the Windows record,
    // so a caller sets just the one its query reads, after this returns.
    static MIXERLINECONTROLSA line_controls(DWORD line, DWORD count, DWORD element,
                                            MIXERCONTROLA* array) {
        MIXERLINECONTROLSA controls{};
        controls.cbStruct = sizeof controls;
        controls.dwLineID = line;
        controls.cControls = count;
        controls.cbmxctrl = element;
        controls.pamxctrl = array;
        return controls;
    }

    // A details record for `control` with the caller's counts, element size and values.
    static MIXERCONTROLDETAILS details_for(const MIXERCONTROLA& control, DWORD channels,
                                           DWORD items, DWORD element, void* values) {
        // The fields are stored as given, with no check of counts against element size, so that a
        // test can pass combinations that don't fit the control. The values stay the caller's and
        // must outlive the call made with the record.
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = control.dwControlID;
        details.cChannels = channels;
        details.cMultipleItems = items;
        details.cbDetails = element;
        details.paDetails = values;
        return details;
    }

    // Objects that name no mixer: made-up values, a closed mixer handle, open handles of
    // other kinds, and ids past the mixers and the devices.
    struct BadObject {
        std::string what;
        HMIXEROBJ value;
    };
    // Opens wave_ and event_ as a side effect. A second call without release_bad_objects in
    // between would overwrite both and lose the first pair.
    std::vector<BadObject> bad_objects() {
        HMIXER closed = nullptr;
        EXPECT_EQ(mixerOpen(&closed, 0, 0, 0, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(mixerClose(closed), MMSYSERR_NOERROR);
        // The format must be a consistent one, or the open could fail and leave no wave handle to
        // test with: 2 channels of 16 bits make a 4-byte block, and 44100 blocks a second make
        // 176400 bytes.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        EXPECT_EQ(waveOutOpen(&wave_, 0, &format, 0, 0, 0), MMSYSERR_NOERROR);
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        return {
            {"closed", as_object(closed)},
            {"closed, next slot", as_object(reinterpret_cast<UINT_PTR>(closed) + 1)},
            {"made-up", as_object(UINT_PTR{0x12345678})},
            {"all bits", as_object(~UINT_PTR{0} - 1)},
            {"wave handle", as_object(wave_)},
            {"event", as_object(event_)},
            {"WAVE_MAPPER", as_object(UINT_PTR{WAVE_MAPPER})},
            {"id 0xFFFF", as_object(UINT_PTR{0xFFFF})},
            {"id past all counts", as_object(UINT_PTR{16})},
        };
    }
    // Both members are set to null afterwards, so a second call does nothing and a later
    // bad_objects starts fresh. TearDown doesn't do this, so each test that calls bad_objects has
    // to.
    void release_bad_objects() {
        if (wave_) {
            EXPECT_EQ(waveOutClose(wave_), MMSYSERR_NOERROR);
        }
        if (event_) CloseHandle(event_);
        wave_ = nullptr;
        event_ = nullptr;
    }

    // One PageEnd serves all the calls of a test. Its blocks end where the no-access page begins,
    // so an access even one byte past the given size faults instead of passing unnoticed.
    PageEnd page_;
    HMIXER mixer_ = nullptr;
    MIXERLINEA master_{};
    std::vector<MIXERCONTROLA> master_controls_;
    MIXERCONTROLA volume_{};
    MIXERCONTROLA mux_{};
    // Set only between bad_objects and release_bad_objects.
    HWAVEOUT wave_ = nullptr;
    HANDLE event_ = nullptr;
};

// ---- Capabilities, open and close ----------------------------------------------------------

TEST_F(HostileMixer, CapabilityQueriesKeepToIdsAndSizes) {
    using Call = MMRESULT (*)(UINT_PTR, void*, UINT);
    // Wraps the A and W calls behind one signature with an untyped record pointer, so the same
    // loops run on both. The lambdas capture nothing and so convert to plain function pointers.
    struct CapsOp {
        const char* name;
        UINT full;
        Call call;
    };
    const CapsOp ops[] = {
        {"A", sizeof(MIXERCAPSA),
         [](UINT_PTR id, void* c, UINT s) {
             return mixerGetDevCapsA(id, static_cast<MIXERCAPSA*>(c), s);
         }},
        {"W", sizeof(MIXERCAPSW),
         [](UINT_PTR id, void* c, UINT s) {
             return mixerGetDevCapsW(id, static_cast<MIXERCAPSW*>(c), s);
         }},
    };
    const UINT count = mixerGetNumDevs();
    std::vector<BadObject> bad = bad_objects();
    bad.push_back({"id count", as_object(UINT_PTR{count})});
    bad.push_back({"id count + 1", as_object(UINT_PTR{count + 1})});
    // Added here and not in bad_objects, whose "all bits" entry is one less than this value.
    bad.push_back({"-1", as_object(static_cast<UINT_PTR>(-1))});
    for (const CapsOp& op : ops) {
        SCOPED_TRACE(op.name);
        // The open handle is in this list because the capability query takes a mixer handle in
        // place of an id. With a single mixer, count - 1 is 0 and the first id is just tried
        // twice.
        for (UINT_PTR id : {UINT_PTR{0}, UINT_PTR{count - 1}, reinterpret_cast<UINT_PTR>(mixer_)})
            for (UINT size : {0u, 1u, 3u, 4u, op.full - 1, op.full, 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message() << "id " << id << " size " << size);
                // The block is as long as the smaller of the caller's size and the full record.
                // Size 3 gets 3 bytes, so the answer must be cut to 3. Size 0xFFFFFFFF gets one
                // full record, so the call must stop at its own record size and not trust the
                // caller's number.
                BYTE* caps = page_.place(std::min(size, op.full), 0xEE);
                page_.expect_clean([&] { EXPECT_EQ(op.call(id, caps, size), MMSYSERR_NOERROR); });
                // wMid is a 16-bit field at the start of the record, so it is only complete from
                // size 2 on. The check reads its low byte, which comes first in memory.
                if (size >= 2) {
                    EXPECT_EQ(caps[0], 1u) << "wMid";
                }
                // A null record is refused even with size 0, though size 0 with a real pointer
                // succeeds.
                EXPECT_EQ(op.call(id, nullptr, size), MMSYSERR_INVALPARAM);
            }
        for (const BadObject& b : bad) {
            SCOPED_TRACE(b.what);
            BYTE* caps = page_.place(op.full);
            const UINT_PTR id = reinterpret_cast<UINT_PTR>(b.value);
            page_.expect_clean(
                [&] { EXPECT_EQ(op.call(id, caps, op.full), MMSYSERR_BADDEVICEID); });
            // A bad id with a null record expects the id's error, so the id has to be judged
            // before the pointer. Compare the good ids above, where null gives
            // MMSYSERR_INVALPARAM.
            EXPECT_EQ(op.call(id, nullptr, op.full), MMSYSERR_BADDEVICEID);
        }
    }
    release_bad_objects();
}

TEST_F(HostileMixer, OpenAnswersIdsAndEveryFlagBit) {
    const UINT count = mixerGetNumDevs();
    for (UINT id : {count, count + 1, 0xFFFFu, WAVE_MAPPER}) {
        // Starts as null so that the check after the call shows that a refused open stored no
        // handle.
        HMIXER handle = nullptr;
        EXPECT_EQ(mixerOpen(&handle, id, 0, 0, 0), MMSYSERR_BADDEVICEID) << id;
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
    // Bit -1 stands for all bits at once, and 0 to 31 give one bit each, for 33 flag values.
    // Object types made of several bits, such as MIXER_OBJECTF_MIDIOUT, don't come up here. Flags
    // of 0 are covered by the open in SetUp.
    for (int bit = -1; bit < 32; ++bit) {
        const DWORD flags = bit < 0 ? 0xFFFFFFFFu : DWORD{1} << bit;
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        // A window callback is taken; id 0 names wave output 0 and wave input 0, which
        // have mixer lines, and no MIDI input; as a handle it names nothing.
        MMRESULT expected = MMSYSERR_INVALFLAG;
        if (flags == CALLBACK_WINDOW || flags == MIXER_OBJECTF_WAVEOUT ||
            flags == MIXER_OBJECTF_WAVEIN)
            expected = MMSYSERR_NOERROR;
        if (flags == MIXER_OBJECTF_MIDIIN) expected = MMSYSERR_BADDEVICEID;
        if (flags == MIXER_OBJECTF_HANDLE) expected = MMSYSERR_INVALHANDLE;
        HMIXER* handle = page_.place<HMIXER>(sizeof(HMIXER));
        page_.expect_clean([&] { EXPECT_EQ(mixerOpen(handle, 0, 0, 0, flags), expected); });
        // Each successful open is closed straight away, so the loop leaves no handles behind.
        if (expected == MMSYSERR_NOERROR) {
            EXPECT_EQ(mixerClose(*handle), MMSYSERR_NOERROR);
        }
    }
}

TEST_F(HostileMixer, CloseRefusesWhatIsNoOpenMixer) {
    std::vector<BadObject> bad = bad_objects();
    bad.push_back({"null", nullptr});
    // Queries accept id 0 as an object, but closing wants a handle, so the id has to be refused
    // here.
    bad.push_back({"id 0", as_object(UINT_PTR{0})});
    for (const BadObject& b : bad)
        EXPECT_EQ(mixerClose(reinterpret_cast<HMIXER>(b.value)), MMSYSERR_INVALHANDLE) << b.what;
    release_bad_objects();
    // Closing twice.
    HMIXER handle = nullptr;
    ASSERT_EQ(mixerOpen(&handle, 0, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(handle), MMSYSERR_NOERROR);
    // The value was a good handle one call earlier, so the refusal has to come from the mixer's
    // record of open handles and not from the form of the value.
    EXPECT_EQ(mixerClose(handle), MMSYSERR_INVALHANDLE);
}

// ---- Objects under every type flag ---------------------------------------------------------

// Every query with a good record at the page end, on objects that name no mixer, under
// each object type; and on the open handle and id 0, which do.
TEST_F(HostileMixer, EveryQueryRefusesObjectsThatNameNoMixer) {
    // Captured by reference by the wide details read and by the write below, so both work on the
    // same two values.
    DWORD values[2] = {};
    using Query = std::function<MMRESULT(HMIXEROBJ, DWORD)>;
    struct Op {
        const char* name;
        Query call;
    };
    // Each entry builds a fresh, valid record on every call and adds the type bits to its query
    // flag. The object and its type are thus the only things wrong, and an error code can't come
    // from a bad size or count.
    const Op ops[] = {
        {"mixerGetLineInfoA",
         [&](HMIXEROBJ o, DWORD type) {
             auto* line = page_.place<MIXERLINEA>(sizeof(MIXERLINEA));
             line->cbStruct = sizeof *line;
             return mixerGetLineInfoA(o, line, MIXER_GETLINEINFOF_DESTINATION | type);
         }},
        {"mixerGetLineInfoW",
         [&](HMIXEROBJ o, DWORD type) {
             auto* line = page_.place<MIXERLINEW>(sizeof(MIXERLINEW));
             line->cbStruct = sizeof *line;
             return mixerGetLineInfoW(o, line, MIXER_GETLINEINFOF_DESTINATION | type);
         }},
        {"mixerGetLineControlsA",
         [&](HMIXEROBJ o, DWORD type) {
             auto* array = page_.place<MIXERCONTROLA>(master_.cControls * sizeof(MIXERCONTROLA));
             MIXERLINECONTROLSA controls =
                 line_controls(master_.dwLineID, master_.cControls, sizeof(MIXERCONTROLA), array);
             return mixerGetLineControlsA(o, &controls, MIXER_GETLINECONTROLSF_ALL | type);
         }},
        {"mixerGetLineControlsW",
         [&](HMIXEROBJ o, DWORD type) {
             auto* array = page_.place<MIXERCONTROLW>(master_.cControls * sizeof(MIXERCONTROLW));
             MIXERLINECONTROLSW controls{};
             controls.cbStruct = sizeof controls;
             controls.dwLineID = master_.dwLineID;
             controls.cControls = master_.cControls;
             controls.cbmxctrl = sizeof(MIXERCONTROLW);
             controls.pamxctrl = array;
             return mixerGetLineControlsW(o, &controls, MIXER_GETLINECONTROLSF_ALL | type);
         }},
        {"mixerGetControlDetailsA",
         [&](HMIXEROBJ o, DWORD type) {
             // Here the value sits at the page end and the record on the stack. The wide variant
             // below does the reverse, so the pair covers both blocks.
             MIXERCONTROLDETAILS details =
                 details_for(volume_, 1, 0, sizeof(DWORD), page_.place(sizeof(DWORD)));
             return mixerGetControlDetailsA(o, &details, MIXER_GETCONTROLDETAILSF_VALUE | type);
         }},
        {"mixerGetControlDetailsW",
         [&](HMIXEROBJ o, DWORD type) {
             auto* record = page_.place<MIXERCONTROLDETAILS>(sizeof(MIXERCONTROLDETAILS));
             *record = details_for(volume_, 1, 0, sizeof(DWORD), values);
             return mixerGetControlDetailsW(o, record, MIXER_GETCONTROLDETAILSF_VALUE | type);
         }},
        {"mixerSetControlDetails",
         [&](HMIXEROBJ o, DWORD type) {
             MIXERCONTROLDETAILS details = details_for(volume_, 2, 0, sizeof(DWORD), values);
             return mixerSetControlDetails(o, &details, MIXER_SETCONTROLDETAILSF_VALUE | type);
         }},
    };
    // What the volume holds, so that a write that goes through changes nothing.
    MIXERCONTROLDETAILS read = details_for(volume_, 2, 0, sizeof(DWORD), values);
    // Has to run before any operation, as the write sends whatever values holds. It also comes
    // before bad_objects, so that a failed ASSERT returns while there is nothing to release.
    ASSERT_EQ(mixerGetControlDetailsA(object(), &read, 0), MMSYSERR_NOERROR);

    std::vector<BadObject> bad = bad_objects();
    for (const Op& op : ops) {
        for (const BadObject& b : bad)
            for (DWORD type : kObjectTypes) {
                SCOPED_TRACE(testing::Message()
                             << op.name << ", " << b.what << ", type 0x" << std::hex << type);
                page_.expect_clean(
                    [&] { EXPECT_EQ(op.call(b.value, type), answer_for_no_mixer(type)); });
            }
        struct Good {
            const char* what;
            HMIXEROBJ value;
            DWORD type;
        };
        // The same null object is good in two ways: with no type bits it is mixer id 0, and with
        // MIXER_OBJECTF_WAVEOUT it is wave output 0, which leads to its mixer. These calls show
        // that the refusals above are due to the objects and not to the records.
        const Good good[] = {{"handle", object(), MIXER_OBJECTF_MIXER},
                             {"handle as HMIXER", object(), MIXER_OBJECTF_HMIXER},
                             {"id 0", nullptr, MIXER_OBJECTF_MIXER},
                             {"wave output 0", nullptr, MIXER_OBJECTF_WAVEOUT}};
        for (const Good& g : good) {
            SCOPED_TRACE(testing::Message() << op.name << ", " << g.what);
            page_.expect_clean([&] { EXPECT_EQ(op.call(g.value, g.type), MMSYSERR_NOERROR); });
        }
    }
    release_bad_objects();
}

// ---- Line queries --------------------------------------------------------------------------

template <class Line>
MMRESULT line_info(HMIXEROBJ object, Line* line, DWORD flags) {
    // The wide record has longer text fields, so its size differs from the ANSI one and tells the
    // two apart. The branch must be resolved at compile time, because the call not chosen wouldn't
    // accept this Line type.
    if constexpr (sizeof(Line) == sizeof(MIXERLINEA)) {
        return mixerGetLineInfoA(object, line, flags);
    } else {
        return mixerGetLineInfoW(object, line, flags);
    }
}

template <class Line>
void line_queries(HMIXEROBJ object, PageEnd& page, DWORD destinations) {
    // One record, filled by a real query, serves as the starting point for all five query kinds:
    // the answer for destination 0 also holds a line id, a component type and a target that do
    // exist. Each step copies it and changes at most what it tests.
    const DWORD full = sizeof(Line);
    Line first{};
    first.cbStruct = full;
    ASSERT_EQ(line_info(object, &first, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    // The destination query has filled the whole record, dwSource included. Source 0 of
    // destination 0 must be named here, or the source query below would run on whatever index was
    // left.
    first.dwSource = 0;

    // Short sizes: the record still holds its cbStruct, and nothing past it is read.
    for (DWORD size : {0u, 1u, 3u, 4u, 32u, full - 1}) {
        SCOPED_TRACE(testing::Message() << "cbStruct " << size);
        // At least 4 bytes are placed, because cbStruct itself must be there to be written and
        // read. Sizes 0, 1 and 3 thus get a 4-byte block, while size 32 gets exactly 32 bytes.
        Line* line = page.place<Line>(std::max<DWORD>(size, sizeof(DWORD)), 0xEE);
        line->cbStruct = size;
        for (DWORD query = 0; query <= MIXER_GETLINEINFOF_TARGETTYPE; ++query) {
            page.expect_clean(
                [&] { EXPECT_EQ(line_info(object, line, query), MMSYSERR_INVALPARAM); });
        }
    }
    for (DWORD query = 0; query <= MIXER_GETLINEINFOF_TARGETTYPE; ++query) {
        // The template argument is spelled out because nullptr gives the compiler no Line type to
        // deduce.
        EXPECT_EQ(line_info<Line>(object, nullptr, query), MMSYSERR_INVALPARAM);
    }

    // Every query on a whole record at the page end, its size given exactly and hugely.
    for (DWORD size : {full, 0xFFFFFFFFu})
        for (DWORD query = 0; query <= MIXER_GETLINEINFOF_TARGETTYPE; ++query) {
            SCOPED_TRACE(testing::Message() << "cbStruct " << size << " query " << query);
            Line* line = page.place_copy(first, full);
            // With 0xFFFFFFFF the record claims far more room than the block has. The call must
            // accept it, fill only the record size it knows, and leave cbStruct as the caller set
            // it.
            line->cbStruct = size;
            page.expect_clean([&] { EXPECT_EQ(line_info(object, line, query), MMSYSERR_NOERROR); });
            // EXPECT_EQ binds its arguments by reference, and a member of a packed record may be
            // misaligned for that, so the braces make a DWORD copy first.
            EXPECT_EQ(DWORD{line->cbStruct}, size);
        }

    // Records are packed: one at an odd address is read and filled as well.
    for (DWORD query = 0; query <= MIXER_GETLINEINFOF_TARGETTYPE; ++query) {
        SCOPED_TRACE(testing::Message() << "odd address, query " << query);
        // The record size is even, so a block one byte longer that ends at the page end starts at
        // an odd address. The record fills it from the start and leaves the last byte spare.
        Line* line = page.place<Line>(full + 1);
        std::memcpy(line, &first, full);
        page.expect_clean([&] { EXPECT_EQ(line_info(object, line, query), MMSYSERR_NOERROR); });
    }

    // Indices and keys that name no line.
    struct Case {
        const char* what;
        DWORD query;
        void (*change)(Line&, DWORD destinations);
    };
    // Each case spoils just the field its query looks up, and the rest of the record still names a
    // real line. "Source of a bad destination" keeps source 0, so the destination index has to be
    // checked on its own.
    const Case cases[] = {
        {"destination = count", MIXER_GETLINEINFOF_DESTINATION,
         [](Line& l, DWORD n) { l.dwDestination = n; }},
        {"destination huge", MIXER_GETLINEINFOF_DESTINATION,
         [](Line& l, DWORD) { l.dwDestination = 0xFFFFFFFFu; }},
        {"source huge", MIXER_GETLINEINFOF_SOURCE,
         [](Line& l, DWORD) { l.dwSource = 0xFFFFFFFFu; }},
        {"source of a bad destination", MIXER_GETLINEINFOF_SOURCE,
         [](Line& l, DWORD) { l.dwDestination = 0xFFFFFFFFu; }},
        {"line id", MIXER_GETLINEINFOF_LINEID, [](Line& l, DWORD) { l.dwLineID = 0xFFFFFFFFu; }},
        {"component type", MIXER_GETLINEINFOF_COMPONENTTYPE,
         [](Line& l, DWORD) { l.dwComponentType = 0xFFFFFFFFu; }},
        {"target type", MIXER_GETLINEINFOF_TARGETTYPE,
         [](Line& l, DWORD) { l.Target.dwType = 0xFFFFFFFFu; }},
        {"target name unterminated", MIXER_GETLINEINFOF_TARGETTYPE,
         [](Line& l, DWORD) {
             // szPname is the last field of the record, so with no terminator in it an unbounded
             // string compare would run straight into the no-access page. The name also matches no
             // device, hence MIXERR_INVALLINE.
             std::fill(std::begin(l.Target.szPname), std::end(l.Target.szPname), 'x');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line* line = page.place_copy(first, full);
        c.change(*line, destinations);
        page.expect_clean([&] { EXPECT_EQ(line_info(object, line, c.query), MIXERR_INVALLINE); });
    }

    // Every flag bit alone, and all of them, on the open handle.
    for (int bit = -1; bit < 32; ++bit) {
        const DWORD flags = bit < 0 ? 0xFFFFFFFFu : DWORD{1} << bit;
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        MMRESULT expected = MMSYSERR_INVALFLAG;
        // The first test takes in the single bits 1, 2 and 4, which are query kinds. Bit 8 is
        // above the last kind and stays MMSYSERR_INVALFLAG. MIXER_OBJECTF_HMIXER alone is the
        // default query, by destination, on a handle.
        if (flags <= MIXER_GETLINEINFOF_TARGETTYPE || flags == MIXER_OBJECTF_HMIXER)
            expected = MMSYSERR_NOERROR;
        if (flags == MIXER_OBJECTF_WAVEOUT || flags == MIXER_OBJECTF_WAVEIN ||
            flags == MIXER_OBJECTF_MIDIIN)
            expected = MMSYSERR_BADDEVICEID;  // a handle is no device id
        Line* line = page.place_copy(first, full);
        page.expect_clean([&] { EXPECT_EQ(line_info(object, line, flags), expected); });
    }
}

TEST_F(HostileMixer, LineQueriesA) {
    line_queries<MIXERLINEA>(object(), page_, destinations());
}
TEST_F(HostileMixer, LineQueriesW) {
    line_queries<MIXERLINEW>(object(), page_, destinations());
}

// ---- Line controls -------------------------------------------------------------------------

template <class LineControls, class Control>
MMRESULT get_line_controls(HMIXEROBJ object, LineControls* controls, DWORD flags) {
    // The choice goes by the control record. The A and W forms of LineControls differ only in the
    // type their pointer points to, so their sizes are equal and couldn't tell them apart.
    if constexpr (sizeof(Control) == sizeof(MIXERCONTROLA)) {
        return mixerGetLineControlsA(object, controls, flags);
    } else {
        return mixerGetLineControlsW(object, controls, flags);
    }
}

template <class LineControls, class Control>
void line_control_queries(HMIXEROBJ object, PageEnd& page, const MIXERLINEA& line,
                          const MIXERCONTROLA& known) {
    // n has to be the line's exact control count, as a query for all controls accepts no other.
    // The line record is the ANSI one for both variants, which works because only its id and count
    // are used.
    const DWORD full = sizeof(Control), n = line.cControls;
    auto make = [&](DWORD count, DWORD element, Control* array) {
        LineControls controls{};
        controls.cbStruct = sizeof controls;
        controls.dwLineID = line.dwLineID;
        controls.cControls = count;
        controls.cbmxctrl = element;
        controls.pamxctrl = array;
        return controls;
    };
    auto call = [&](LineControls* controls, DWORD flags) {
        return get_line_controls<LineControls, Control>(object, controls, flags);
    };

    // The record itself: short, null, at the page end.
    std::vector<Control> array(n);
    for (DWORD size : {0u, 1u, 3u, 4u, DWORD{sizeof(LineControls)} - 1}) {
        SCOPED_TRACE(testing::Message() << "cbStruct " << size);
        LineControls* controls = page.place<LineControls>(std::max<DWORD>(size, sizeof(DWORD)));
        LineControls whole = make(n, full, array.data());
        // Copies only as much of a good record as the block holds, then the next line puts in the
        // short size. The fields that fit are right, so the size is the one reason to refuse.
        std::memcpy(controls, &whole, std::max<DWORD>(size, sizeof(DWORD)));
        controls->cbStruct = size;
        page.expect_clean([&] { EXPECT_EQ(call(controls, 0), MMSYSERR_INVALPARAM); });
    }
    for (DWORD query = 0; query <= MIXER_GETLINECONTROLSF_ONEBYTYPE; ++query) {
        EXPECT_EQ(call(nullptr, query), MMSYSERR_INVALPARAM);
    }

    // The array, ending at the page end, at the record's stride and at a longer one.
    for (DWORD element : {full, full + 5}) {
        SCOPED_TRACE(testing::Message() << "cbmxctrl " << element);
        // With the longer stride, record i starts at i * (full + 5), and the block has room for n
        // such steps. A call that ignored cbmxctrl would put the second record in the wrong place.
        auto* at = page.place<Control>(size_t{n} * element);
        LineControls controls = make(n, element, at);
        page.expect_clean([&] { EXPECT_EQ(call(&controls, 0), MMSYSERR_NOERROR); });
        // known is the line's first control, so it must come back first. For the same reason it is
        // the first control of its type, which the query by type below relies on.
        EXPECT_EQ(DWORD{at->dwControlID}, known.dwControlID);
        // One control by id and by type: one element, and a count of one or more.
        for (DWORD count : {1u, 2u, 0xFFFFFFFFu}) {
            // Room for one element only, even when the count says 2 or 0xFFFFFFFF: a query for one
            // control must write one record and not go by the count.
            auto* one = page.place<Control>(element);
            controls = make(count, element, one);
            controls.dwControlID = known.dwControlID;
            page.expect_clean([&] {
                EXPECT_EQ(call(&controls, MIXER_GETLINECONTROLSF_ONEBYID), MMSYSERR_NOERROR);
            });
            // The record is built anew because the control id and control type share storage, so
            // the id from the query before would otherwise be taken as a type.
            controls = make(count, element, one);
            controls.dwControlType = known.dwControlType;
            page.expect_clean([&] {
                EXPECT_EQ(call(&controls, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
            });
            EXPECT_EQ(DWORD{one->dwControlID}, known.dwControlID);
        }
    }

    // Record and array at odd addresses.
    {
        // n * full is even, so the extra byte moves the start of the array to an odd address. The
        // record gets its odd address from raw + 1, as raw is aligned to 8.
        auto* at = reinterpret_cast<Control*>(page.place(size_t{n} * full + 1));
        LineControls whole = make(n, full, at);
        alignas(8) BYTE raw[sizeof whole + 1];
        auto* controls = reinterpret_cast<LineControls*>(raw + 1);
        std::memcpy(controls, &whole, sizeof whole);
        page.expect_clean([&] { EXPECT_EQ(call(controls, 0), MMSYSERR_NOERROR); });
    }

    // Element sizes, counts and arrays that cannot hold what the query answers.
    struct Case {
        const char* what;
        DWORD count;
        DWORD element;
        bool array;
        DWORD query;
    };
    // A query for all controls wants the exact count, so one more is refused as well as one fewer.
    // The queries for a single control refuse only a count of 0, as the larger counts above
    // succeed.
    const Case cases[] = {
        {"cbmxctrl 0", n, 0, true, MIXER_GETLINECONTROLSF_ALL},
        {"cbmxctrl 1", n, 1, true, MIXER_GETLINECONTROLSF_ALL},
        {"cbmxctrl 3", n, 3, true, MIXER_GETLINECONTROLSF_ALL},
        {"cbmxctrl 4", n, 4, true, MIXER_GETLINECONTROLSF_ALL},
        {"cbmxctrl short by one", n, full - 1, true, MIXER_GETLINECONTROLSF_ALL},
        {"cbmxctrl short, by id", 1, full - 1, true, MIXER_GETLINECONTROLSF_ONEBYID},
        {"cbmxctrl short, by type", 1, full - 1, true, MIXER_GETLINECONTROLSF_ONEBYTYPE},
        {"cControls 0", 0, full, true, MIXER_GETLINECONTROLSF_ALL},
        {"cControls 0, by id", 0, full, true, MIXER_GETLINECONTROLSF_ONEBYID},
        {"cControls 0, by type", 0, full, true, MIXER_GETLINECONTROLSF_ONEBYTYPE},
        {"cControls short by one", n - 1, full, true, MIXER_GETLINECONTROLSF_ALL},
        {"cControls one more", n + 1, full, true, MIXER_GETLINECONTROLSF_ALL},
        {"cControls huge", 0xFFFFFFFFu, full, true, MIXER_GETLINECONTROLSF_ALL},
        {"no array", n, full, false, MIXER_GETLINECONTROLSF_ALL},
        {"no array, by id", 1, full, false, MIXER_GETLINECONTROLSF_ONEBYID},
        {"no array, by type", 1, full, false, MIXER_GETLINECONTROLSF_ONEBYTYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The array is what the caller said it is, where that is less than the answer.
        const size_t given = std::min<size_t>(size_t{c.count} * c.element, size_t{n} * full);
        LineControls controls =
            make(c.count, c.element, c.array ? page.place<Control>(given) : nullptr);
        // Only one of the two may be set, as they share storage. A query for all controls reads
        // neither.
        if (c.query == MIXER_GETLINECONTROLSF_ONEBYID) controls.dwControlID = known.dwControlID;
        if (c.query == MIXER_GETLINECONTROLSF_ONEBYTYPE)
            controls.dwControlType = known.dwControlType;
        page.expect_clean([&] { EXPECT_EQ(call(&controls, c.query), MMSYSERR_INVALPARAM); });
    }

    // Every flag bit alone, and all of them.
    for (int bit = -1; bit < 32; ++bit) {
        const DWORD flags = bit < 0 ? 0xFFFFFFFFu : DWORD{1} << bit;
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        MMRESULT expected = MMSYSERR_INVALFLAG;
        if (flags <= MIXER_GETLINECONTROLSF_ONEBYTYPE || flags == MIXER_OBJECTF_HMIXER)
            expected = MMSYSERR_NOERROR;
        if (flags == MIXER_OBJECTF_WAVEOUT || flags == MIXER_OBJECTF_WAVEIN ||
            flags == MIXER_OBJECTF_MIDIIN)
            expected = MMSYSERR_BADDEVICEID;
        // The count has to suit the query, or a flag that should succeed would fail on its count.
        // MIXER_OBJECTF_HMIXER has no query bits and so asks for all n controls, while bits 1 and
        // 2 ask for one.
        const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
        const DWORD count = query == MIXER_GETLINECONTROLSF_ALL ? n : 1;
        LineControls controls = make(count, full, page.place<Control>(size_t{count} * full));
        if (query == MIXER_GETLINECONTROLSF_ONEBYID) controls.dwControlID = known.dwControlID;
        if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) controls.dwControlType = known.dwControlType;
        page.expect_clean([&] { EXPECT_EQ(call(&controls, flags), expected); });
    }
}

TEST_F(HostileMixer, LineControlQueriesA) {
    line_control_queries<MIXERLINECONTROLSA, MIXERCONTROLA>(object(), page_, master_,
                                                            master_controls_[0]);
}
TEST_F(HostileMixer, LineControlQueriesW) {
    line_control_queries<MIXERLINECONTROLSW, MIXERCONTROLW>(object(), page_, master_,
                                                            master_controls_[0]);
}

// ---- Control details -----------------------------------------------------------------------

TEST_F(HostileMixer, DetailsRecordsCountsAndSizes) {
    const DWORD channels = master_.cChannels, items = mux_.cMultipleItems;
    DWORD spare[64] = {};
    for (DWORD size : {0u, 1u, 3u, 4u, DWORD{sizeof(MIXERCONTROLDETAILS)} - 1}) {
        SCOPED_TRACE(testing::Message() << "cbStruct " << size);
        // Never less than 4 bytes, so that cbStruct can be stored. The block is shared by the two
        // reads and the write, which works as each must refuse it.
        const size_t held = std::max<DWORD>(size, sizeof(DWORD));
        MIXERCONTROLDETAILS whole = details_for(volume_, 1, 0, sizeof(DWORD), spare);
        auto* details = page_.place<MIXERCONTROLDETAILS>(held);
        std::memcpy(details, &whole, held);
        details->cbStruct = size;
        page_.expect_clean([&] {
            EXPECT_EQ(mixerGetControlDetailsA(object(), details, 0), MMSYSERR_INVALPARAM);
            EXPECT_EQ(mixerGetControlDetailsW(object(), details, 0), MMSYSERR_INVALPARAM);
            EXPECT_EQ(mixerSetControlDetails(object(), details, 0), MMSYSERR_INVALPARAM);
        });
    }
    EXPECT_EQ(mixerGetControlDetailsA(object(), nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerGetControlDetailsW(object(), nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mixerSetControlDetails(object(), nullptr, 0), MMSYSERR_INVALPARAM);

    // One row drives both reads and, for values, the write as well, and rc is the answer expected
    // from each of them. The values member says whether a buffer is passed at all.
    struct Case {
        const char* what;
        const MIXERCONTROLA* control;
        DWORD channels;
        DWORD items;
        DWORD element;
        bool values;
        DWORD flags;
        MMRESULT rc;
    };
    const DWORD kValue = MIXER_GETCONTROLDETAILSF_VALUE, kText = MIXER_GETCONTROLDETAILSF_LISTTEXT;
    // The ANSI size is the unit of the text rows. The loop below converts it for the wide call.
    const DWORD text_a = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
    const Case cases[] = {
        {"one channel", &volume_, 1, 0, 4, true, kValue, MMSYSERR_NOERROR},
        {"every channel", &volume_, channels, 0, 4, true, kValue, MMSYSERR_NOERROR},
        {"every channel, long elements", &volume_, channels, 0, 7, true, kValue, MMSYSERR_NOERROR},
        {"items ignored on a single-item control", &volume_, 1, 0xFFFF, 4, true, kValue,
         MMSYSERR_NOERROR},
        {"mux items", &mux_, 1, items, 4, true, kValue, MMSYSERR_NOERROR},
        {"mux texts", &mux_, 1, items, text_a, true, kText, MMSYSERR_NOERROR},
        {"0 channels", &volume_, 0, 0, 4, true, kValue, MMSYSERR_INVALPARAM},
        {"one channel more", &volume_, channels + 1, 0, 4, true, kValue, MMSYSERR_INVALPARAM},
        {"channels huge", &volume_, 0xFFFFFFFFu, 0, 4, true, kValue, MMSYSERR_INVALPARAM},
        {"cbDetails 0", &volume_, 1, 0, 0, true, kValue, MMSYSERR_INVALPARAM},
        {"cbDetails 1", &volume_, 1, 0, 1, true, kValue, MMSYSERR_INVALPARAM},
        {"cbDetails 3", &volume_, 1, 0, 3, true, kValue, MMSYSERR_INVALPARAM},
        {"no values", &volume_, 1, 0, 4, false, kValue, MMSYSERR_INVALPARAM},
        {"mux, 0 items", &mux_, 1, 0, 4, true, kValue, MMSYSERR_INVALPARAM},
        {"mux, one item short", &mux_, 1, items - 1, 4, true, kValue, MMSYSERR_INVALPARAM},
        {"mux, items huge", &mux_, 1, 0xFFFFFFFFu, 4, true, kValue, MMSYSERR_INVALPARAM},
        {"mux texts, short elements", &mux_, 1, items, text_a - 1, true, kText,
         MMSYSERR_INVALPARAM},
        {"texts of a single-item control", &volume_, 1, 0, text_a, true, kText,
         MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool good = c.rc == MMSYSERR_NOERROR;
        // The values a good call answers end at the page end; a bad call gets as much as
        // its counts say, or one element where they say nothing.
        const DWORD slots =
            std::max<DWORD>(c.channels, 1) *
            ((c.control->fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) ? std::max<DWORD>(c.items, 1)
                                                                      : 1);
        // Held to 4096 bytes because 0xFFFFFFFF channels of 4 bytes would be about 16 GB. A row
        // that expects success must need no more than this, or the call would rightly run past its
        // block.
        const size_t given = std::min<size_t>(size_t{slots} * c.element, 4096);
        MIXERCONTROLDETAILS details = details_for(*c.control, c.channels, c.items, c.element,
                                                  c.values ? page_.place(given) : nullptr);
        page_.expect_clean(
            [&] { EXPECT_EQ(mixerGetControlDetailsA(object(), &details, c.flags), c.rc); });
        if (c.flags == kText) {
            MIXERCONTROLDETAILS wide = details;
            // Adds the difference between the two text records instead of setting the wide size,
            // so the row keeps its meaning: the exact ANSI size becomes the exact wide size, and
            // one byte short stays one byte short.
            wide.cbDetails += sizeof(MIXERCONTROLDETAILS_LISTTEXTW) - text_a;
            wide.paDetails = c.values ? page_.place(slots * wide.cbDetails) : nullptr;
            page_.expect_clean(
                [&] { EXPECT_EQ(mixerGetControlDetailsW(object(), &wide, c.flags), c.rc); });
            // The buffer now holds texts and not values, so there is nothing to write back.
            continue;
        }
        page_.expect_clean(
            [&] { EXPECT_EQ(mixerGetControlDetailsW(object(), &details, c.flags), c.rc); });
        // Write back what was read, from values that end at the page end.
        std::vector<BYTE> read(given + 1);
        if (good) {
            std::memcpy(read.data(), details.paDetails, given);
        }
        if (c.values) {
            // The values went through the vector first, so placing a new block can't cost them.
            // After a refused read the vector is still all zeros, which is enough because the
            // write must be refused too.
            details.paDetails = page_.place(given);
            std::memcpy(details.paDetails, read.data(), given);
        }
        page_.expect_clean([&] { EXPECT_EQ(mixerSetControlDetails(object(), &details, 0), c.rc); });
    }

    MIXERCONTROLDETAILS unknown = details_for(volume_, 1, 0, 4, spare);
    // Everything but the id is good, so the answer has to be MIXERR_INVALCONTROL and not a
    // complaint about sizes or counts.
    unknown.dwControlID = 0xFFFFFFFFu;
    EXPECT_EQ(mixerGetControlDetailsA(object(), &unknown, 0), MIXERR_INVALCONTROL);
    EXPECT_EQ(mixerSetControlDetails(object(), &unknown, 0), MIXERR_INVALCONTROL);
}

TEST_F(HostileMixer, DetailsAnswerEveryFlagBit) {
    for (int bit = -1; bit < 32; ++bit) {
        const DWORD flags = bit < 0 ? 0xFFFFFFFFu : DWORD{1} << bit;
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        // Bit 0 asks a read for item texts (which the volume has none of) and a write for
        // the driver's own dialog (which no driver has).
        MMRESULT get = MMSYSERR_INVALFLAG, set = MMSYSERR_INVALFLAG;
        if (flags == 0 || flags == MIXER_OBJECTF_HMIXER) get = set = MMSYSERR_NOERROR;
        // The two functions give this one bit different meanings, so it is the only flag here for
        // which the read and the write expect different codes.
        if (flags == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
            get = MMSYSERR_INVALPARAM;
            set = MMSYSERR_NOTSUPPORTED;
        }
        // The types are known, but the object is an open mixer handle, which is no id of a wave or
        // MIDI device.
        if (flags == MIXER_OBJECTF_WAVEOUT || flags == MIXER_OBJECTF_WAVEIN ||
            flags == MIXER_OBJECTF_MIDIIN)
            get = set = MMSYSERR_BADDEVICEID;
        DWORD* value = page_.place<DWORD>(sizeof(DWORD));
        MIXERCONTROLDETAILS details = details_for(volume_, 1, 0, sizeof(DWORD), value);
        page_.expect_clean([&] {
            EXPECT_EQ(mixerGetControlDetailsA(object(), &details, flags), get);
            EXPECT_EQ(mixerGetControlDetailsW(object(), &details, flags), get);
            *value = static_cast<DWORD>(volume_.Bounds.dwMinimum);
            // The value was just set to the control's own minimum, so it is in range even when the
            // reads were refused and left the block unfilled. An error here can then only come
            // from the flags.
            EXPECT_EQ(mixerSetControlDetails(object(), &details, flags), set);
        });
    }
}

}  // namespace
