// Each deviation a profile can switch on changes what its operation answers and nothing
// else: a fixed walk over one device (capabilities, interface name, opens, one played or
// recorded second, position, close) is made on a well-behaved profile and on the same
// profile with one deviation, and the two results differ exactly where the row says.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "pcm_format.h"
#include "platform/kernel/clock.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"
#include "support/guarded_page.h"
#include "test_profiles.h"

namespace {

// What the walk saw. Fields after `open_plain` keep their defaults when that open fails.
struct Probes {
    MMRESULT caps_a = 0, caps_w = 0, caps_w_null = 0;
    // Filled only when the ANSI capabilities call succeeds, so a deviation that makes that call
    // fail also changes this field to 0.
    DWORD formats = 0;
    MMRESULT interface_size_rc = 0;
    DWORD interface_size = 0;
    MMRESULT interface_name_rc = 0;
    MMRESULT open_direct = 0, open_eleven_bits = 0, open_plain = 0;
    // Starts as true, so that a walk whose plain open failed does not look as if the record had
    // been rewritten.
    bool format_kept = true, open_notice = false;
    MMRESULT volume_rc = 0, prepare_rc = 0;
    bool done_notice = false;
    // done_ms is 0 when no buffer was queued, but kWaitLimit when one was queued and its notice
    // never came.
    DWORD done_ms = 0, recorded = 0, position = 0;
    // The type the call handed back, which can differ from the TIME_SMPTE that was asked for.
    UINT smpte_type = 0;
    BYTE smpte_fps = 0;
    bool close_notice = false;

    // The defaulted comparison takes in each field, so a new probe is compared without further
    // work. The printing operator below has to be extended by hand.
    bool operator==(const Probes&) const = default;
};

// GoogleTest prints both results through this operator when they differ. The stream goes back to
// decimal after formats because std::hex stays in force, and smpte_fps is widened to int since a
// BYTE would print as a character.
std::ostream& operator<<(std::ostream& out, const Probes& p) {
    return out << "caps_a=" << p.caps_a << " caps_w=" << p.caps_w
               << " caps_w_null=" << p.caps_w_null << " formats=" << std::hex << p.formats
               << std::dec << " interface_size_rc=" << p.interface_size_rc
               << " interface_size=" << p.interface_size
               << " interface_name_rc=" << p.interface_name_rc << " open_direct=" << p.open_direct
               << " open_eleven_bits=" << p.open_eleven_bits << " open_plain=" << p.open_plain
               << " format_kept=" << p.format_kept << " open_notice=" << p.open_notice
               << " volume_rc=" << p.volume_rc << " prepare_rc=" << p.prepare_rc
               << " done_notice=" << p.done_notice << " done_ms=" << p.done_ms
               << " recorded=" << p.recorded << " position=" << p.position
               << " smpte_type=" << p.smpte_type << " smpte_fps=" << int{p.smpte_fps}
               << " close_notice=" << p.close_notice;
}

// The same walk through the output or the input operations.
struct Output {
    using Handle = HWAVEOUT;
    using CapsA = WAVEOUTCAPSA;
    using CapsW = WAVEOUTCAPSW;
    // The input and output functions take arguments of the same shape, which lets walk call either
    // set through these names. Volume, write, position and the recording calls have no counterpart
    // here and are called directly in walk.
    static constexpr auto caps_a = waveOutGetDevCapsA;
    static constexpr auto caps_w = waveOutGetDevCapsW;
    static constexpr auto message = waveOutMessage;
    static constexpr auto open = waveOutOpen;
    static constexpr auto close = waveOutClose;
    static constexpr auto prepare = waveOutPrepareHeader;
    static constexpr auto unprepare = waveOutUnprepareHeader;
};
struct Input {
    using Handle = HWAVEIN;
    using CapsA = WAVEINCAPSA;
    using CapsW = WAVEINCAPSW;
    static constexpr auto caps_a = waveInGetDevCapsA;
    static constexpr auto caps_w = waveInGetDevCapsW;
    static constexpr auto message = waveInMessage;
    static constexpr auto open = waveInOpen;
    static constexpr auto close = waveInClose;
    static constexpr auto prepare = waveInPrepareHeader;
    static constexpr auto unprepare = waveInUnprepareHeader;
};

// In milliseconds, and well above the longest delay a row expects, 1500. The row without a done
// notice also expects exactly this value as its done_ms, so both change together.
constexpr DWORD kWaitLimit = 5000;

// The steps run in a fixed order on one device: queries, two direct opens that are closed at once,
// then the plain open that carries the buffer. Results are stored and not asserted, so a failing
// step is itself something to compare.
template <class Io>
Probes walk(UINT id) {
    Probes p;
    typename Io::CapsA caps_a;
    typename Io::CapsW caps_w;
    p.caps_a = Io::caps_a(id, &caps_a, sizeof caps_a);
    if (p.caps_a == MMSYSERR_NOERROR) p.formats = caps_a.dwFormats;
    p.caps_w = Io::caps_w(id, &caps_w, sizeof caps_w);
    // The size is right and only the pointer is null, so the answer depends on the missing record
    // alone.
    p.caps_w_null = Io::caps_w(id, nullptr, sizeof caps_w);

    // The message functions accept a device id in place of an open handle, which is how the
    // interface queries work before anything is opened.
    auto as_handle = reinterpret_cast<typename Io::Handle>(static_cast<UINT_PTR>(id));
    // The size is in bytes and includes the terminator: "abc" is 4 wide characters, so 8.
    p.interface_size_rc = Io::message(as_handle, DRV_QUERYDEVICEINTERFACESIZE,
                                      reinterpret_cast<DWORD_PTR>(&p.interface_size), 0);
    WCHAR name[64];
    p.interface_name_rc = Io::message(as_handle, DRV_QUERYDEVICEINTERFACE,
                                      reinterpret_cast<DWORD_PTR>(name), sizeof name);

    WAVEFORMATEX format = pcm(44100, 16, 2);
    typename Io::Handle handle = nullptr;
    p.open_direct = Io::open(&handle, id, &format, 0, 0, WAVE_FORMAT_DIRECT);
    // The handle is tested, not the result code. It has to be closed here so that the next open
    // finds the device free.
    if (handle) Io::close(handle);
    handle = nullptr;
    // Two bytes a frame leave one byte per channel, which cannot hold 11 bits. Rate and channels
    // are ones the probed device takes, so the sample width is what makes the format impossible.
    WAVEFORMATEX eleven_bits = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 11, 0};
    p.open_eleven_bits = Io::open(&handle, id, &eleven_bits, 0, 0, WAVE_FORMAT_DIRECT);
    if (handle) Io::close(handle);
    handle = nullptr;

    format = pcm(44100, 16, 2);  // an open may have rewritten it
    // An auto-reset event that starts unsignalled: each successful wait uses up the signal, so one
    // event can tell the open, done and close notices apart in turn.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    p.open_plain =
        Io::open(&handle, id, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
    // No stream exists here, so only the event needs closing. The remaining probes keep their
    // defaults, which is the state unopened() describes.
    if (p.open_plain != MMSYSERR_NOERROR) {
        CloseHandle(event);
        return p;
    }
    // A fresh copy to compare with, because the open was given format itself and may have changed
    // it.
    const WAVEFORMATEX asked = pcm(44100, 16, 2);
    p.format_kept = std::memcmp(&format, &asked, sizeof format) == 0;
    // A zero wait means the notice must be there by the time the open returns. It also uses up the
    // signal, which would otherwise pass for the done notice.
    p.open_notice = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;

    // One second of sound, 176400 zero bytes, which is why an undisturbed buffer takes 1000 ms.
    std::vector<char> data(asked.nAvgBytesPerSec);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    p.prepare_rc = Io::prepare(handle, &header, sizeof header);
    const DWORD start = GetTickCount();
    // The choice has to be made at compile time, since the output calls do not accept an HWAVEIN,
    // nor the input calls an HWAVEOUT.
    if constexpr (std::is_same_v<Io, Output>) {
        DWORD volume;
        p.volume_rc = waveOutGetVolume(handle, &volume);
        // A buffer whose prepare failed is not written, so the done probes keep their defaults and
        // the position stays at 0.
        if (p.prepare_rc == MMSYSERR_NOERROR &&
            waveOutWrite(handle, &header, sizeof header) == MMSYSERR_NOERROR) {
            p.done_notice = WaitForSingleObject(event, kWaitLimit) == WAIT_OBJECT_0;
            // Taken whether or not the wait succeeded, so a notice that never comes gives the full
            // wait limit.
            p.done_ms = GetTickCount() - start;
        }
        MMTIME time{TIME_BYTES, {}};
        waveOutGetPosition(handle, &time, sizeof time);
        p.position = time.u.cb;
        // The call may change wType to the format it really answered in. The frame rate is read
        // only if the type is still SMPTE, as otherwise the union holds another value.
        time.wType = TIME_SMPTE;
        waveOutGetPosition(handle, &time, sizeof time);
        p.smpte_type = time.wType;
        if (time.wType == TIME_SMPTE) p.smpte_fps = time.u.smpte.fps;
    } else {
        // The buffer is queued before recording starts, so the captured second goes into it from
        // the beginning.
        if (p.prepare_rc == MMSYSERR_NOERROR &&
            waveInAddBuffer(handle, &header, sizeof header) == MMSYSERR_NOERROR &&
            waveInStart(handle) == MMSYSERR_NOERROR) {
            p.done_notice = WaitForSingleObject(event, kWaitLimit) == WAIT_OBJECT_0;
            p.done_ms = GetTickCount() - start;
            p.recorded = header.dwBytesRecorded;
        }
        // Hands back a buffer that is still queued, for instance when the wait ran out, so that it
        // can be unprepared and the device closed.
        waveInReset(handle);
    }
    Io::unprepare(handle, &header, sizeof header);
    Io::close(handle);
    // Waits for the close notice, which can use the same event because the earlier waits took
    // their signals.
    p.close_notice = WaitForSingleObject(event, kWaitLimit) == WAIT_OBJECT_0;
    CloseHandle(event);
    return p;
}

// Device 0 of each direction carries the deviation; a second device gives the mapper a
// choice. `%s` in the template is where the deviation's lines go.
const char* const profile_template = R"(
%s
[[output]]
name = "Second out"
takes = { rates = [22050], bits = [8], channels = [1] }
[[input]]
name = "Second in"
takes = { rates = [22050], bits = [8], channels = [1] }
)";

// The deviation's text follows the device's own keys directly. In TOML a plain key belongs to the
// table opened last, and [[output.answer]] to the last [[output]], so placing it after the next
// header would give it to another device or break the profile.
std::string output_device(const std::string& deviation) {
    return "[[output]]\nname = \"Probe\"\ninterface = \"abc\"\nformats = [\"4S16\", \"2S16\"]\n"
           "takes = { rates = [22050, 44100], bits = [16], channels = [2] }\n" +
           deviation +
           "\n[[input]]\nname = \"Probe in\"\ntakes = { rates = [44100], bits = [16], channels = "
           "[2] }\n";
}

// The mirror image of output_device: here the input is the last device, so the deviation lands in
// it.
std::string input_device(const std::string& deviation) {
    return "[[output]]\nname = \"Probe out\"\ntakes = { rates = [44100], bits = [16], channels = "
           "[2] }\n"
           "[[input]]\nname = \"Probe\"\ninterface = \"abc\"\nformats = [\"4S16\", \"2S16\"]\n"
           "takes = { rates = [22050, 44100], bits = [16], channels = [2] }\n" +
           deviation + "\n";
}

// A plain text replacement of the two characters, not printf formatting. The marker must stay in
// the template, since replace throws when find gives npos.
std::string with_template(const std::string& devices) {
    std::string text = profile_template;
    text.replace(text.find("%s"), 2, devices);
    return text;
}

void load_text(const std::string& text) {
    mmprofile::ProfileReason error;
    ASSERT_TRUE(test_profiles::use_text(text, "deviations.toml", &error))
        << mmprofile::describe(error);
    // Each profile starts with a reset clock, so two walks can be compared to the exact
    // millisecond. A refused profile returns before this.
    kernel::clock_reset_for_tests();
}

void load(const std::string& devices) {
    load_text(with_template(devices));
}

// The probes after an open that did not succeed.
void unopened(Probes& p) {
    // These must match the defaults of the fields that walk fills after its plain open, so a probe
    // added there needs a line here. The caller sets open_plain itself.
    p.format_kept = true;
    p.open_notice = p.done_notice = p.close_notice = false;
    p.volume_rc = p.prepare_rc = 0;
    p.done_ms = p.recorded = p.position = 0;
    p.smpte_type = 0;
    p.smpte_fps = 0;
}

struct Row {
    const char* what;
    enum Where { output, input, output_mapper } where;
    const char* deviation;
    // Receives the result of the well-behaved walk and edits it into what the deviating walk
    // should give. Fields it leaves alone must stay equal.
    void (*expect)(Probes&);
};

// The numbers follow from the one-second buffer. speed scales its duration, so 1.1 gives 1100 ms,
// a done notice delayed by 300 gives 1300 and a record_delay of 500 gives 1500. Conditions narrow
// a rule: size = 52 is the ANSI output record, and flags = 0x50000 is CALLBACK_EVENT, so only the
// plain open matches and the direct opens do not.
const Row rows[] = {
    {"answer rule on the ANSI capabilities", Row::output,
     "[[output.answer]]\noperation = \"waveOutGetDevCapsA\"\nresult = \"MMSYSERR_NODRIVER\"\nsize "
     "= 52",
     [](Probes& p) { p.caps_a = MMSYSERR_NODRIVER, p.formats = 0; }},
    {"answer rule on a null wide record", Row::output,
     "[[output.answer]]\noperation = \"waveOutGetDevCapsW\"\nresult = "
     "\"MMSYSERR_ERROR\"\nnull_record = true",
     [](Probes& p) { p.caps_w_null = MMSYSERR_ERROR; }},
    {"answer rule on direct opens", Row::output,
     "[[output.answer]]\noperation = \"waveOutOpen\"\nresult = \"MMSYSERR_NOTSUPPORTED\"\n"
     "flags_all = [\"WAVE_FORMAT_DIRECT\"]\nbits = 16",
     [](Probes& p) { p.open_direct = MMSYSERR_NOTSUPPORTED; }},
    {"answer rule on the volume", Row::output,
     "[[output.answer]]\noperation = \"waveOutGetVolume\"\nresult = \"MMSYSERR_NOTSUPPORTED\"",
     [](Probes& p) { p.volume_rc = MMSYSERR_NOTSUPPORTED; }},
    {"answer rule on prepare", Row::output,
     "[[output.answer]]\noperation = \"waveOutPrepareHeader\"\nresult = \"MMSYSERR_NOMEM\"",
     [](Probes& p) {
         // walk skips the write after a failed prepare, so nothing is played, no notice comes and
         // no time passes.
         p.prepare_rc = MMSYSERR_NOMEM, p.done_ms = 0, p.done_notice = false, p.position = 0;
     }},
    {"answer rule on the interface size message", Row::output,
     "[[output.answer]]\noperation = \"waveOutMessage\"\nresult = \"MMSYSERR_ERROR\"\n"
     "message = \"DRV_QUERYDEVICEINTERFACESIZE\"",
     [](Probes& p) { p.interface_size_rc = MMSYSERR_ERROR, p.interface_size = 0; }},
    {"wide capabilities unsupported", Row::output, "wide_caps_unsupported = true",
     [](Probes& p) { p.caps_w = p.caps_w_null = MMSYSERR_NOTSUPPORTED; }},
    {"interface size not supported", Row::output,
     "interface_size_result = \"MMSYSERR_NOTSUPPORTED\"",
     [](Probes& p) { p.interface_size_rc = MMSYSERR_NOTSUPPORTED, p.interface_size = 0; }},
    {"interface size that does not match the name", Row::output, "interface_size = 20",
     [](Probes& p) { p.interface_size = 20; }},
    {"interface name query fails", Row::output, "interface_name_result = \"MMSYSERR_ERROR\"",
     [](Probes& p) { p.interface_name_rc = MMSYSERR_ERROR; }},
    {"announced format refused", Row::output, "refused_formats = [\"4S16\"]",
     [](Probes& p) { p.open_direct = p.open_plain = WAVERR_BADFORMAT, unopened(p); }},
    {"taken format not announced", Row::output, "hidden_formats = [\"4S16\"]",
     [](Probes& p) { p.formats = WAVE_FORMAT_2S16; }},
    {"direct flag refused", Row::output, "direct_refused = true",
     [](Probes& p) { p.open_direct = p.open_eleven_bits = MMSYSERR_INVALFLAG; }},
    {"busy device", Row::output, "busy = true",
     [](Probes& p) {
         // The eleven-bit open changes as well: a busy device answers MMSYSERR_ALLOCATED even for
         // a format it would otherwise refuse.
         p.open_direct = p.open_eleven_bits = p.open_plain = MMSYSERR_ALLOCATED;
         unopened(p);
     }},
    {"open rewrites the caller's record", Row::output, "rewrite_format = { rate = 22050 }",
     [](Probes& p) { p.format_kept = false; }},
    {"impossible formats accepted", Row::output, "accepts_impossible = true",
     [](Probes& p) { p.open_eleven_bits = MMSYSERR_NOERROR; }},
    {"slow playback", Row::output, "speed = 1.1", [](Probes& p) { p.done_ms = 1100; }},
    {"fast playback", Row::output, "speed = 0.9", [](Probes& p) { p.done_ms = 900; }},
    {"position off", Row::output, "position_offset = -4", [](Probes& p) { p.position -= 4; }},
    {"SMPTE answered in milliseconds", Row::output,
     "time_format_answers = { TIME_SMPTE = \"TIME_MS\" }",
     [](Probes& p) { p.smpte_type = TIME_MS, p.smpte_fps = 0; }},
    {"SMPTE frame rate", Row::output, "smpte_fps = 25", [](Probes& p) { p.smpte_fps = 25; }},
    {"no open notice", Row::output, "notifications = { open = \"never\" }",
     [](Probes& p) { p.open_notice = false; }},
    {"late done notice", Row::output, "notifications = { done = 300 }",
     [](Probes& p) { p.done_ms = 1300; }},
    {"no done notice", Row::output, "notifications = { done = \"never\" }",
     [](Probes& p) { p.done_notice = false, p.done_ms = kWaitLimit; }},
    {"no close notice", Row::output, "notifications = { close = \"never\" }",
     [](Probes& p) { p.close_notice = false; }},
    {"short recording", Row::input, "record_short = 100", [](Probes& p) { p.recorded -= 100; }},
    {"late recording", Row::input, "record_delay = 500", [](Probes& p) { p.done_ms = 1500; }},
    {"slow capture", Row::input, "speed = 1.1", [](Probes& p) { p.done_ms = 1100; }},
    {"input answer rule", Row::input,
     "[[input.answer]]\noperation = \"waveInOpen\"\nresult = \"MMSYSERR_NODRIVER\"\nflags = "
     "0x50000",
     [](Probes& p) { p.open_plain = MMSYSERR_NODRIVER, unopened(p); }},
    {"mapper answer rule", Row::output_mapper,
     "[[mapper.output.answer]]\noperation = \"waveOutGetDevCapsW\"\nresult = "
     "\"MMSYSERR_NOTSUPPORTED\"",
     [](Probes& p) { p.caps_w = p.caps_w_null = MMSYSERR_NOTSUPPORTED; }},
    {"mapper interface name", Row::output_mapper, "interface = \"map\"",
     [](Probes& p) {
         // Both queries turn from an error into success here, as the mapper has no interface name
         // by default. "map" and its terminator take 8 bytes.
         p.interface_size_rc = p.interface_name_rc = MMSYSERR_NOERROR, p.interface_size = 8;
     }},
    {"mapper SMPTE frame rate", Row::output_mapper, "smpte_fps = 24",
     [](Probes& p) { p.smpte_fps = 24; }},
    {"mapper refuses direct opens", Row::output_mapper, "direct_refused = true",
     [](Probes& p) { p.open_direct = p.open_eleven_bits = MMSYSERR_INVALFLAG; }},
};

Probes walk_at(Row::Where where) {
    switch (where) {
        case Row::input:
            return walk<Input>(0);
        case Row::output_mapper:
            return walk<Output>(WAVE_MAPPER);
        default:
            return walk<Output>(0);
    }
}

std::string devices_for(const Row& row, const std::string& deviation) {
    switch (row.where) {
        case Row::input:
            return input_device(deviation);
        case Row::output_mapper:
            // The mapper's deviation goes into a table of its own after ordinary devices. Without
            // a deviation the table is left out, so the comparison walk sees the mapper's
            // defaults.
            return output_device("") +
                   (deviation.empty() ? "" : "[mapper.output]\n" + deviation + "\n");
        default:
            return output_device(deviation);
    }
}

// Each row makes two walks of the same kind, one without and one with its deviation. The whole
// results are compared, so a side effect on another operation fails the row too.
TEST(FrontWaveDeviations, EachDeviationChangesOnlyItsOperation) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        load(devices_for(row, ""));
        Probes expected = walk_at(row.where);
        // If the plain open failed here, most probes would hold only defaults and the comparison
        // would prove little.
        ASSERT_EQ(expected.open_plain, MMSYSERR_NOERROR) << "the well-behaved device opens";
        row.expect(expected);
        load(devices_for(row, row.deviation));
        EXPECT_EQ(walk_at(row.where), expected);
    }
}

// The table test compares walks with each other, so this one pins the starting values themselves:
// 8 bytes for "abc" with its terminator, 1000 ms, and 44100 * 4 = 176400 bytes.
TEST(FrontWaveDeviations, WellBehavedWalk) {
    load(output_device(""));
    Probes p = walk<Output>(0);
    EXPECT_EQ(p.caps_a, MMSYSERR_NOERROR);
    EXPECT_EQ(p.caps_w_null, MMSYSERR_INVALPARAM);
    EXPECT_EQ(p.interface_size, 8u);
    EXPECT_TRUE(p.open_notice && p.done_notice && p.close_notice);
    EXPECT_EQ(p.done_ms, 1000u);
    EXPECT_EQ(p.position, 176400u);
    EXPECT_EQ(p.smpte_fps, 30);
    EXPECT_EQ(p.open_eleven_bits, WAVERR_BADFORMAT);
    load(input_device(""));
    p = walk<Input>(0);
    EXPECT_EQ(p.recorded, 176400u);
    EXPECT_EQ(p.done_ms, 1000u);
}

TEST(FrontWaveDeviations, MapperAnswersAsIfDevicesExisted) {
    // Loaded without the template, which would add devices. The setting stands under mapper.output
    // only, so the input mapper still answers that there is no device.
    load_text("[mapper.output]\ncaps_without_devices = true");
    WAVEOUTCAPSA caps;
    EXPECT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    WAVEINCAPSA input;
    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &input, sizeof input), MMSYSERR_BADDEVICEID);
}

// An answer makes the operation do nothing, whatever result it gives: a success answered
// to a header operation leaves the header as it was.
TEST(FrontWaveDeviations, SuccessAnsweredToAHeaderOperationDoesNothing) {
    for (const char* operation : {"waveOutPrepareHeader", "waveOutUnprepareHeader"}) {
        SCOPED_TRACE(operation);
        load(output_device(std::string("[[output.answer]]\noperation = \"") + operation +
                           "\"\nresult = \"MMSYSERR_NOERROR\""));
        WAVEFORMATEX format = pcm(44100, 16, 2);
        HWAVEOUT handle = nullptr;
        ASSERT_EQ(waveOutOpen(&handle, 0, &format, 0, 0, 0), MMSYSERR_NOERROR);
        char data[4] = {};
        WAVEHDR header{};
        header.lpData = data;
        header.dwBufferLength = sizeof data;
        // The answered operation leaves the flag as it was; the other one changes it.
        const bool prepare_answered = std::string(operation) == "waveOutPrepareHeader";
        // With prepare answered, the flag stays 0 and the real unprepare later clears the one set
        // by hand, so both checks expect 0. With unprepare answered, the real prepare sets the
        // flag and nothing clears it, so both expect WHDR_PREPARED.
        const DWORD after = prepare_answered ? 0 : WHDR_PREPARED;
        EXPECT_EQ(waveOutPrepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(header.dwFlags & WHDR_PREPARED, after);
        header.dwFlags |= WHDR_PREPARED;  // as a real prepare would have left it
        EXPECT_EQ(waveOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(header.dwFlags & WHDR_PREPARED, after);
        header.dwFlags = 0;
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
    }
}

// The deviation reads cbSize of a 16-byte record; the fault is the caller's to catch,
// and the service is left as it was: nothing held, nothing opened.
TEST(FrontWaveDeviations, ReadingPastAPcmRecordFaultsAndLeavesTheServiceUsable) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    support::GuardedPages pages = support::guarded_pages_allocate(info.dwPageSize);
    ASSERT_TRUE(pages.protected_ok);
    WAVEFORMATEX format = pcm(44100, 16, 2);
    // Copies 16 of the 18 bytes, leaving out cbSize, which would lie on the guarded page.
    std::memcpy(support::guarded_pages_record(pages), &format, sizeof(PCMWAVEFORMAT));
    const auto* guarded =
        reinterpret_cast<const WAVEFORMATEX*>(support::guarded_pages_record(pages));

    for (bool reads : {false, true}) {
        SCOPED_TRACE(reads ? "reads cbSize" : "well-behaved");
        load(output_device(reads ? "reads_pcm_cbsize = true" : ""));
        HWAVEOUT handle = nullptr;
        // Starts as an error, so that only an open that really returned can make it
        // MMSYSERR_NOERROR.
        MMRESULT rc = MMSYSERR_ERROR;
        const void* fault = nullptr;
        // Gives false when the call touched the guarded page, and then stores the address it
        // touched in fault.
        bool finished = support::run_guarding_page(
            pages, [&] { rc = waveOutOpen(&handle, 0, guarded, 0, 0, 0); }, &fault);
        EXPECT_EQ(finished, !reads);
        if (finished) {
            EXPECT_EQ(rc, MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        } else {
            // The 16-byte record ends where the first page ends, so cbSize at offset 16 is the
            // first byte of the next page.
            EXPECT_EQ(fault, pages.base + pages.page_size);
            EXPECT_EQ(handle, nullptr);
        }
        // Full records open as before, also on a second try.
        for (int i = 0; i < 2; ++i) {
            handle = nullptr;
            // A lock or a device still held after the fault would make one of these opens fail or
            // hang. The second round shows that closing frees the device again.
            ASSERT_EQ(waveOutOpen(&handle, 0, &format, 0, 0, 0), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        }
    }
    // Released only after the loop, because both passes read the same record.
    support::guarded_pages_release(pages);
}

}  // namespace
