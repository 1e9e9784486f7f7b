// The wave operations of the front over the virtual driver, in simulated time: result
// codes for ids, records, sizes, flags, handle and header states; capabilities,
// notifications, timing, positions, volume, interface names and the mapper.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pcm_format.h"
#include "platform/kernel/clock.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"
#include "support/guarded_page.h"
#include "test_profiles.h"

namespace {

// Output 0 takes 22050/44100 Hz, 8/16 bits, mono and stereo and announces two formats;
// output 1 is stereo-only at 44100 Hz 16 bits, without left/right volume and with a name
// that does not fit the records. Input 0 records a tone, input 1 silence.
const char* const profile = R"(
[[output]]
name = "Out A"
mid = 7
pid = 9
driver_version = "2.3"
formats = ["4S16", "2M08"]
takes = { rates = [22050, 44100], bits = [8, 16], channels = [1, 2] }
interface = "abc"

[[output]]
name = "A name of thirty bytes and an é"
support = ["volume"]
takes = { rates = [44100], bits = [16], channels = [2] }

[[input]]
name = "In A"
record = "tone"
takes = { rates = [22050, 44100], bits = [8, 16], channels = [1, 2] }

[[input]]
name = "In B"
takes = { rates = [48000], bits = [16], channels = [2] }
)";

// Lets a test pass a device id, or a null handle for 0, where a call takes an HWAVEOUT. The volume
// and message calls below answer for such an id; header, position and reset calls refuse the value
// 0 with MMSYSERR_INVALHANDLE.
HWAVEOUT as_out(UINT_PTR id) {
    return reinterpret_cast<HWAVEOUT>(id);
}
HWAVEIN as_in(UINT_PTR id) {
    return reinterpret_cast<HWAVEIN>(id);
}

// Whether the event holds a signal now; consumes it. Never moves simulated time.
bool signalled(HANDLE event) {
    // A zero timeout polls. The fixture's event is auto-reset, so a successful wait also clears
    // it, and a second call returns false until a new notice arrives.
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// Moves simulated time by `ms`, running the timers due meanwhile.
void advance(DWORD ms) {
    // Nothing signals this private event, so the wait runs its full timeout. Waiting on the
    // fixture's event instead would end early at the first notice and consume it.
    HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WaitForSingleObject(idle, ms);
    CloseHandle(idle);
}

// Gives each test the profile above, a fresh simulated clock and one event that the devices opened
// through the helpers share. Because that event holds at most one pending signal, a test has to
// consume a notice before the next arrives if it wants to tell them apart.
class FrontWave : public ::testing::Test {
  protected:
    void SetUp() override { load(profile); }
    void TearDown() override {
        if (event_) CloseHandle(event_);
    }

    // SetUp calls this before each test, and a test may call it again to swap the devices. A
    // failed ASSERT returns from this function alone, which is also why it has to return void.
    void load(const char* text) {
        mmprofile::ProfileReason error;
        ASSERT_TRUE(test_profiles::use_text(text, "front.toml", &error))
            << mmprofile::describe(error);
        // Restarting the clock with each profile keeps time that passed in an earlier test out of
        // this one.
        kernel::clock_reset_for_tests();
    }

    // Created on first use as auto-reset and unsignalled. Later calls return the same handle, so
    // playback and capture opened in one test signal the same event.
    HANDLE event() {
        if (!event_) event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        return event_;
    }

    // Opens with event notification and consumes the open notice, so the next signal a test sees
    // comes from a buffer or from the close. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value; after a failed open the caller may therefore get a null
    // handle.
    HWAVEOUT open_out(UINT id, const WAVEFORMATEX& format, DWORD flags = 0) {
        HWAVEOUT handle = nullptr;
        EXPECT_EQ(waveOutOpen(&handle, id, &format, reinterpret_cast<DWORD_PTR>(event()), 0,
                              CALLBACK_EVENT | flags),
                  MMSYSERR_NOERROR);
        EXPECT_TRUE(signalled(event_)) << "open notice";
        return handle;
    }

    // The capture twin of `open_out`, on the same event: the open notice is already consumed when
    // it returns.
    HWAVEIN open_in(UINT id, const WAVEFORMATEX& format, DWORD flags = 0) {
        HWAVEIN handle = nullptr;
        EXPECT_EQ(waveInOpen(&handle, id, &format, reinterpret_cast<DWORD_PTR>(event()), 0,
                             CALLBACK_EVENT | flags),
                  MMSYSERR_NOERROR);
        EXPECT_TRUE(signalled(event_)) << "open notice";
        return handle;
    }

    // Owned by the fixture and closed in TearDown. A test that closes it early must set it back to
    // null, or it would be closed twice.
    HANDLE event_ = nullptr;
};

TEST_F(FrontWave, CountsDevices) {
    // The mapper answers to an id of its own but is not counted.
    EXPECT_EQ(waveOutGetNumDevs(), 2u);
    EXPECT_EQ(waveInGetNumDevs(), 2u);
}

TEST_F(FrontWave, CapabilityQueriesAnswerByIdRecordAndSize) {
    // One table serves both directions and both character sets, which works because the profile
    // has two outputs and two inputs. The id is judged before the record: id 3 without a record
    // gives MMSYSERR_BADDEVICEID, id 0 without one MMSYSERR_INVALPARAM.
    struct Case {
        // Pointer-sized so the table can hold both WAVE_MAPPER, a 32-bit value widened with zeros,
        // and -1 in full width; both must reach the mapper.
        UINT_PTR id;
        bool record;
        UINT size;
        MMRESULT expected;
    } cases[] = {
        {0, true, sizeof(WAVEOUTCAPSW), MMSYSERR_NOERROR},
        {1, true, sizeof(WAVEOUTCAPSW), MMSYSERR_NOERROR},
        {2, true, sizeof(WAVEOUTCAPSW), MMSYSERR_BADDEVICEID},
        {3, true, sizeof(WAVEOUTCAPSW), MMSYSERR_BADDEVICEID},
        {WAVE_MAPPER, true, sizeof(WAVEOUTCAPSW), MMSYSERR_NOERROR},
        {static_cast<UINT_PTR>(-1), true, sizeof(WAVEOUTCAPSW), MMSYSERR_NOERROR},
        {0, false, sizeof(WAVEOUTCAPSW), MMSYSERR_INVALPARAM},
        {3, false, sizeof(WAVEOUTCAPSW), MMSYSERR_BADDEVICEID},
        {0, true, 4, MMSYSERR_NOERROR},
        {0, true, 0, MMSYSERR_NOERROR},
    };
    // The size of the wide output record goes to all four calls, though the other three records
    // are smaller. A size beyond the record must be accepted without writing past the record's
    // end.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " size " << c.size);
        WAVEOUTCAPSA out_a;
        WAVEOUTCAPSW out_w;
        WAVEINCAPSA in_a;
        WAVEINCAPSW in_w;
        EXPECT_EQ(waveOutGetDevCapsA(c.id, c.record ? &out_a : nullptr, c.size), c.expected);
        EXPECT_EQ(waveOutGetDevCapsW(c.id, c.record ? &out_w : nullptr, c.size), c.expected);
        EXPECT_EQ(waveInGetDevCapsA(c.id, c.record ? &in_a : nullptr, c.size), c.expected);
        EXPECT_EQ(waveInGetDevCapsW(c.id, c.record ? &in_w : nullptr, c.size), c.expected);
    }
}

TEST_F(FrontWave, CapabilitiesHoldTheProfileValues) {
    WAVEOUTCAPSA caps;
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Out A");
    EXPECT_EQ(caps.wMid, 7);
    EXPECT_EQ(caps.wPid, 9);
    // The major number goes in the high byte and the minor in the low one: "2.3" becomes 0x0203.
    EXPECT_EQ(caps.vDriverVersion, 0x0203u);
    // An explicit `formats` list decides what is announced, even though the `takes` lists of this
    // output cover eight standard formats.
    EXPECT_EQ(caps.dwFormats, DWORD{WAVE_FORMAT_4S16 | WAVE_FORMAT_2M08});
    EXPECT_EQ(caps.wChannels, 2);
    // This output has no `support` key, so it also shows the default: volume with separate left
    // and right.
    EXPECT_EQ(caps.dwSupport, DWORD{WAVECAPS_VOLUME | WAVECAPS_LRVOLUME});

    WAVEOUTCAPSW wide;
    ASSERT_EQ(waveOutGetDevCapsW(0, &wide, sizeof wide), MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(wide.szPname), u"Out A");
    EXPECT_EQ(wide.dwFormats, caps.dwFormats);

    // Without `formats`, a device announces every format its lists take.
    WAVEINCAPSA input;
    ASSERT_EQ(waveInGetDevCapsA(0, &input, sizeof input), MMSYSERR_NOERROR);
    // Two rates, two sample sizes and two channel counts give 2 x 2 x 2 = 8 format bits.
    EXPECT_EQ(input.dwFormats,
              DWORD{WAVE_FORMAT_2M08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                    WAVE_FORMAT_4M08 | WAVE_FORMAT_4S08 | WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16});
}

TEST_F(FrontWave, AShortRecordGetsThatManyBytes) {
    WAVEOUTCAPSA caps;
    // The fill pattern makes bytes the call did not touch recognisable. Four bytes cover exactly
    // the two 16-bit fields wMid and wPid.
    std::memset(&caps, 0xCC, sizeof caps);
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, 4), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wMid, 7);
    EXPECT_EQ(caps.wPid, 9);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&caps);
    // ASSERT ends the test at the first overwritten byte instead of reporting each of the rest.
    for (size_t i = 4; i < sizeof caps; ++i) ASSERT_EQ(bytes[i], 0xCC) << "byte " << i;
}

TEST_F(FrontWave, NamesAreCutAtACharacterBoundary) {
    // "A name of thirty bytes and an " is 30 bytes; "é" takes two more, so it does not
    // fit the 31 bytes before the terminator, but fits the 31 wide characters.
    WAVEOUTCAPSA caps;
    ASSERT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "A name of thirty bytes and an ");
    WAVEOUTCAPSW wide;
    ASSERT_EQ(waveOutGetDevCapsW(1, &wide, sizeof wide), MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(wide.szPname), u"A name of thirty bytes and an \u00e9");
}

TEST_F(FrontWave, MapperAnnouncesTheUnionOfItsDevices) {
    WAVEOUTCAPSA caps;
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Wave Mapper");
    WAVEOUTCAPSA one, two;
    ASSERT_EQ(waveOutGetDevCapsA(0, &one, sizeof one), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetDevCapsA(1, &two, sizeof two), MMSYSERR_NOERROR);
    // Both outputs announce 4S16, so the masks overlap and have to be combined with OR; adding
    // them would carry into another format's bit.
    EXPECT_EQ(caps.dwFormats, one.dwFormats | two.dwFormats);
}

TEST_F(FrontWave, WithoutDevicesTheMapperIsNoDevice) {
    // Replaces the profile SetUp loaded. The count below confirms that no output is left before
    // the mapper is asked.
    load("");
    WAVEOUTCAPSA out;
    WAVEINCAPSW in;
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &out, sizeof out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInGetDevCapsW(WAVE_MAPPER, &in, sizeof in), MMSYSERR_BADDEVICEID);
    WAVEFORMATEX format = pcm(44100, 16, 2);
    HWAVEOUT handle = nullptr;
    EXPECT_EQ(waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_BADDEVICEID);
}

TEST_F(FrontWave, OpenAnswersByFlagsIdRecordAndFormat) {
    // The 11-bit record is written out field by field; its byte rate still agrees with its rate
    // and block size, 22050 x 2 = 44100.
    const WAVEFORMATEX cd = pcm(44100, 16, 2), mono = pcm(44100, 16, 1),
                       eleven_bits = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 11, 0},
                       two_mhz = pcm(2000000, 16, 2), unknown_rate = pcm(8000, 16, 2);
    // The rows with a format problem show who may convert. Output 1 refuses mono by itself,
    // accepts it with WAVE_MAPPED, and refuses it with WAVE_FORMAT_DIRECT. The mapper converts
    // 8000 Hz unless WAVE_FORMAT_DIRECT forbids it, but 2 MHz is refused even where conversion is
    // allowed.
    struct Case {
        const char* what;
        UINT id;
        const WAVEFORMATEX* format;
        DWORD flags;
        bool handle;
        MMRESULT expected;
    } cases[] = {
        {"taken", 0, &cd, 0, true, MMSYSERR_NOERROR},
        {"taken, direct", 0, &cd, WAVE_FORMAT_DIRECT, true, MMSYSERR_NOERROR},
        {"taken, mapped", 0, &cd, WAVE_MAPPED, true, MMSYSERR_NOERROR},
        {"unknown flag", 0, &cd, 0x10000000, true, MMSYSERR_INVALFLAG},
        {"unknown callback type", 0, &cd, 0x00040000, true, MMSYSERR_INVALFLAG},
        {"id past the devices", 2, &cd, 0, true, MMSYSERR_BADDEVICEID},
        {"no record", 0, nullptr, 0, true, MMSYSERR_INVALPARAM},
        {"no place for the handle", 0, &cd, 0, false, MMSYSERR_INVALPARAM},
        {"11 bits", 0, &eleven_bits, WAVE_FORMAT_DIRECT, true, WAVERR_BADFORMAT},
        {"2 MHz", 0, &two_mhz, WAVE_FORMAT_DIRECT, true, WAVERR_BADFORMAT},
        {"2 MHz through the mapper", WAVE_MAPPER, &two_mhz, 0, true, WAVERR_BADFORMAT},
        {"stereo-only device, mono", 1, &mono, 0, true, WAVERR_BADFORMAT},
        {"stereo-only device, mono, direct", 1, &mono, WAVE_FORMAT_DIRECT, true, WAVERR_BADFORMAT},
        {"stereo-only device, mono, mapped", 1, &mono, WAVE_MAPPED, true, MMSYSERR_NOERROR},
        {"a rate no device takes, mapper", WAVE_MAPPER, &unknown_rate, 0, true, MMSYSERR_NOERROR},
        {"a rate no device takes, mapper, direct", WAVE_MAPPER, &unknown_rate, WAVE_FORMAT_DIRECT,
         true, WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWAVEOUT handle = nullptr;
        MMRESULT rc = waveOutOpen(c.handle ? &handle : nullptr, c.id, c.format, 0, 0, c.flags);
        EXPECT_EQ(rc, c.expected);
        // The handle must be filled in exactly when the open succeeds; on an error the caller's
        // null stays.
        EXPECT_EQ(handle != nullptr, rc == MMSYSERR_NOERROR);
        // Each row closes what it opened, so no row meets a device still held by an earlier one.
        if (handle) {
            EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        }
    }
}

TEST_F(FrontWave, FormatQueryOpensNothing) {
    WAVEFORMATEX cd = pcm(44100, 16, 2), odd = pcm(8000, 8, 1);
    HWAVEOUT handle = nullptr;
    // A query succeeds without storing a handle, even when given a place for one. That is why the
    // next call may pass null, which an ordinary open refuses with MMSYSERR_INVALPARAM.
    EXPECT_EQ(waveOutOpen(&handle, 0, &cd, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &cd, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    // 8000 Hz is not among the rates of output 0, and input 1 takes 48000 Hz alone, so both
    // queries get the answer an open without conversion would give.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &odd, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(nullptr, 1, &cd, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
}

TEST_F(FrontWave, HandlesNeverLookLikeIdsOrTheOtherDirection) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    HWAVEIN in = open_in(0, cd);
    const UINT_PTR out_value = reinterpret_cast<UINT_PTR>(out);
    // A device id is a 32-bit UINT. Handles above that range cannot be mistaken for one in calls
    // that accept either.
    EXPECT_GT(out_value, 0xFFFFFFFFu);
    EXPECT_GT(reinterpret_cast<UINT_PTR>(in), 0xFFFFFFFFu);
    // Closing through the wrong direction must fail and leave the handle open: the proper closes
    // below still succeed. A second close of the same handle is then refused like an unknown one.
    EXPECT_EQ(waveInClose(reinterpret_cast<HWAVEIN>(out)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(reinterpret_cast<HWAVEOUT>(in)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(nullptr), MMSYSERR_INVALHANDLE);
}

TEST_F(FrontWave, HeaderOperationsRefuseBadHandlesRecordsAndSizes) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    std::vector<char> data(cd.nAvgBytesPerSec);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    using Operation = MMRESULT (*)(HWAVEOUT, LPWAVEHDR, UINT);
    // The three calls share a signature, so one loop can require the same refusals of each: a null
    // handle, a missing record and a size one byte short.
    const Operation operations[] = {waveOutPrepareHeader, waveOutWrite, waveOutUnprepareHeader};
    for (Operation operation : operations) {
        EXPECT_EQ(operation(as_out(0), &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(operation(out, nullptr, sizeof header), MMSYSERR_INVALPARAM);
        EXPECT_EQ(operation(out, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
    }
    // None of the nine refused calls may have left a mark on the header.
    EXPECT_EQ(header.dwFlags, 0u);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(FrontWave, HeaderLifeCycle) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    std::vector<char> data(cd.nAvgBytesPerSec);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());

    // A header must be prepared before it is written. Unprepare and prepare are forgiving:
    // unpreparing a header that was never prepared succeeds, and so does preparing one twice.
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, DWORD{WHDR_PREPARED});
    EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);

    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, DWORD{WHDR_PREPARED | WHDR_INQUEUE});
    // While the header is queued, writing, unpreparing, preparing and closing are all refused.
    // These checks need no race against the one-second buffer, because simulated time stands still
    // between the calls.
    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);

    // The wait itself moves simulated time to the end of the buffer. By the time the notice is
    // seen, the flags must already have changed from queued to done.
    ASSERT_EQ(WaitForSingleObject(event(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(header.dwFlags, DWORD{WHDR_PREPARED | WHDR_DONE});
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    // Unprepare clears WHDR_PREPARED alone; WHDR_DONE survives it.
    EXPECT_EQ(header.dwFlags, DWORD{WHDR_DONE});
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_TRUE(signalled(event())) << "close notice";
}

// One notice per event: open, each buffer, close; each wait consumes one.
TEST_F(FrontWave, BuffersPlayInOrderOnTheClockOneNoticeEach) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    EXPECT_FALSE(signalled(event()));
    std::vector<char> data(cd.nAvgBytesPerSec * 2);
    WAVEHDR first{}, second{};
    first.lpData = data.data();
    // 44100 frames of 4 bytes make 176400 bytes a second, so the two buffers should end at 1000 ms
    // and 1500 ms.
    first.dwBufferLength = cd.nAvgBytesPerSec;  // one second
    second.lpData = data.data() + first.dwBufferLength;
    second.dwBufferLength = cd.nAvgBytesPerSec / 2;  // half a second
    for (WAVEHDR* header : {&first, &second}) {
        ASSERT_EQ(waveOutPrepareHeader(out, header, sizeof *header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, header, sizeof *header), MMSYSERR_NOERROR);
    }
    // Taken after both writes. The writes take no simulated time, so this is also the moment
    // playback began.
    const DWORD start = GetTickCount();
    ASSERT_EQ(WaitForSingleObject(event(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount() - start, 1000u);
    EXPECT_TRUE(first.dwFlags & WHDR_DONE);
    // The first notice must arrive while the second buffer is still playing, which shows that
    // buffers are reported one by one.
    EXPECT_FALSE(second.dwFlags & WHDR_DONE);
    ASSERT_EQ(WaitForSingleObject(event(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount() - start, 1500u);
    EXPECT_TRUE(second.dwFlags & WHDR_DONE);
    EXPECT_FALSE(signalled(event()));
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(FrontWave, ResetReturnsEveryQueuedBufferDone) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    std::vector<char> data(cd.nAvgBytesPerSec);
    // All three headers can point at the same bytes because playback just reads them.
    WAVEHDR headers[3] = {};
    for (WAVEHDR& header : headers) {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(data.size());
        ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    }
    // Stops a quarter of the way into the first one-second buffer, so the reset meets one buffer
    // partly played and two still waiting.
    advance(250);
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    for (const WAVEHDR& header : headers)
        EXPECT_EQ(header.dwFlags, DWORD{WHDR_PREPARED | WHDR_DONE});
    // Auto-reset: the three done notices leave one signal.
    EXPECT_TRUE(signalled(event()));
    MMTIME time{TIME_BYTES, {}};
    ASSERT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
    // The 250 ms already played, 44100 bytes, are forgotten: a reset starts the position again at
    // zero.
    EXPECT_EQ(time.u.cb, 0u);
    EXPECT_EQ(waveOutReset(as_out(0)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(FrontWave, PositionInEveryTimeFormat) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    std::vector<char> data(cd.nAvgBytesPerSec * 2);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);

    // `wType` goes in as the wanted unit and comes back as the unit actually used, so the whole
    // record is returned and callers can check both.
    auto position = [&](UINT type) {
        MMTIME time{};
        time.wType = type;
        EXPECT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
        return time;
    };
    EXPECT_EQ(position(TIME_BYTES).u.cb, 0u);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    advance(1500);
    // One and a half seconds is 1.5 x 176400 = 264600 bytes, or 1.5 x 44100 = 66150 samples. A
    // sample here means a whole stereo frame.
    EXPECT_EQ(position(TIME_BYTES).u.cb, 264600u);
    EXPECT_EQ(position(TIME_SAMPLES).u.sample, 66150u);
    EXPECT_EQ(position(TIME_MS).u.ms, 1500u);
    MMTIME smpte = position(TIME_SMPTE);
    EXPECT_EQ(smpte.wType, UINT{TIME_SMPTE});
    EXPECT_EQ(smpte.u.smpte.hour, 0);
    EXPECT_EQ(smpte.u.smpte.min, 0);
    EXPECT_EQ(smpte.u.smpte.sec, 1);
    EXPECT_EQ(smpte.u.smpte.fps, 30);
    // At 30 frames a second, the half second beyond the first whole one is 15 frames.
    EXPECT_EQ(smpte.u.smpte.frame, 15);
    // A format the device does not answer in comes back in bytes.
    MMTIME midi = position(TIME_MIDI);
    EXPECT_EQ(midi.wType, UINT{TIME_BYTES});
    EXPECT_EQ(midi.u.cb, 264600u);

    ASSERT_EQ(WaitForSingleObject(event(), INFINITE), WAIT_OBJECT_0);
    // With nothing left to play, the position rests at the end of the two-second buffer: 2 x
    // 176400 = 352800 bytes.
    EXPECT_EQ(position(TIME_BYTES).u.cb, 352800u);
    EXPECT_EQ(position(TIME_MS).u.ms, 2000u);

    MMTIME time{TIME_BYTES, {}};
    EXPECT_EQ(waveOutGetPosition(out, nullptr, sizeof time), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(out, &time, 4), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(as_out(0), &time, sizeof time), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(FrontWave, VolumeOnHandlesAndDeviceIds) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    DWORD volume = 0;
    ASSERT_EQ(waveOutGetVolume(out, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0xFFFFFFFFu);
    // The low word is the left channel and the high word the right, so this sets left to 0x1000
    // and right to 0x2000.
    ASSERT_EQ(waveOutSetVolume(out, 0x20001000), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(out, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x20001000u);
    // The volume belongs to the device: the id sees what the handle set.
    ASSERT_EQ(waveOutGetVolume(as_out(0), &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x20001000u);
    EXPECT_EQ(waveOutGetVolume(out, nullptr), MMSYSERR_INVALPARAM);
    // For volume, an id past the devices counts as a bad handle, not as a bad device id as in the
    // capability and message calls.
    EXPECT_EQ(waveOutGetVolume(as_out(5), &volume), MMSYSERR_INVALHANDLE);
    // Without WAVECAPS_LRVOLUME both channels follow the left one.
    ASSERT_EQ(waveOutSetVolume(as_out(1), 0x20001000), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(as_out(1), &volume), MMSYSERR_NOERROR);
    // The right value 0x2000 is dropped and the left one, 0x1000, is reported for both channels.
    EXPECT_EQ(volume, 0x10001000u);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(FrontWave, InterfaceNameThroughDeviceIdsAndHandles) {
    DWORD size = 0;
    ASSERT_EQ(waveOutMessage(as_out(0), DRV_QUERYDEVICEINTERFACESIZE,
                             reinterpret_cast<DWORD_PTR>(&size), 0),
              MMSYSERR_NOERROR);
    // The size counts bytes, not characters: 3 letters and the terminator at 2 bytes each make 8.
    EXPECT_EQ(size, 8u);  // "abc" and the wide terminator
    WCHAR name[8] = {};
    // One byte too few is refused outright; the name is not cut to fit.
    EXPECT_EQ(waveOutMessage(as_out(0), DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(name),
                             size - 1),
              MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutMessage(as_out(0), DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(name),
                             size),
              MMSYSERR_NOERROR);
    EXPECT_EQ(std::u16string(name), u"abc");

    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    // Cleared so that the 8 left from the query by id cannot pass for an answer to the query by
    // handle.
    size = 0;
    EXPECT_EQ(
        waveOutMessage(out, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
        MMSYSERR_NOERROR);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

    // A device without an `interface` key still has a name.
    ASSERT_EQ(waveInMessage(as_in(1), DRV_QUERYDEVICEINTERFACESIZE,
                            reinterpret_cast<DWORD_PTR>(&size), 0),
              MMSYSERR_NOERROR);
    EXPECT_GT(size, 2u);

    EXPECT_EQ(waveOutMessage(as_out(0), DRV_QUERYDEVICEINTERFACESIZE, 0, 0), MMSYSERR_INVALPARAM);
    // The mapper has no single device behind it to name, so it answers MMSYSERR_NOTSUPPORTED,
    // while an id past the devices gives MMSYSERR_BADDEVICEID. An unknown message on a valid id is
    // also not supported.
    EXPECT_EQ(waveOutMessage(as_out(WAVE_MAPPER), DRV_QUERYDEVICEINTERFACESIZE,
                             reinterpret_cast<DWORD_PTR>(&size), 0),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutMessage(as_out(3), DRV_QUERYDEVICEINTERFACESIZE,
                             reinterpret_cast<DWORD_PTR>(&size), 0),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutMessage(as_out(0), DRV_RESERVED + 1, 0, 0), MMSYSERR_NOTSUPPORTED);
}

TEST_F(FrontWave, CaptureFillsBuffersInOrder) {
    WAVEFORMATEX format = pcm(22050, 16, 1);
    HWAVEIN in = open_in(0, format);
    std::vector<char> data(format.nAvgBytesPerSec);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    EXPECT_EQ(waveInAddBuffer(in, &header, sizeof header), WAVERR_UNPREPARED);
    ASSERT_EQ(waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    // Nothing is recorded before the start.
    advance(2000);
    EXPECT_FALSE(header.dwFlags & WHDR_DONE);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    const DWORD start = GetTickCount();
    // The limit makes a missing notice fail the test instead of waiting on. The buffer holds one
    // second, 22050 x 2 = 44100 bytes, so it fills at 1000 ms, counted from the start call and not
    // from when it was queued.
    ASSERT_EQ(WaitForSingleObject(event(), 1200), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount() - start, 1000u);
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    EXPECT_EQ(header.dwBytesRecorded, format.nAvgBytesPerSec);
    // The device records a tone: not all samples are silent.
    bool sound = false;
    // Each mono sample is two bytes. The vector began as zeros, so a nonzero byte must come from
    // the capture.
    for (size_t i = 0; i + 1 < data.size(); i += 2) sound |= data[i] != 0 || data[i + 1] != 0;
    EXPECT_TRUE(sound);
    EXPECT_EQ(waveInUnprepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_TRUE(signalled(event())) << "close notice";
}

TEST_F(FrontWave, CaptureStopReturnsThePartialBufferAndResetTheRest) {
    WAVEFORMATEX format = pcm(22050, 16, 1);
    HWAVEIN in = open_in(0, format);
    std::vector<char> data(format.nAvgBytesPerSec * 2);
    WAVEHDR first{}, second{};
    first.lpData = data.data();
    second.lpData = data.data() + format.nAvgBytesPerSec;
    first.dwBufferLength = second.dwBufferLength = format.nAvgBytesPerSec;
    for (WAVEHDR* header : {&first, &second}) {
        ASSERT_EQ(waveInPrepareHeader(in, header, sizeof *header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, header, sizeof *header), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // Half a second fills half of the one-second buffer, 22050 of its 44100 bytes. Stop hands that
    // buffer back early with the partial count.
    advance(500);
    ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    EXPECT_TRUE(first.dwFlags & WHDR_DONE);
    EXPECT_EQ(first.dwBytesRecorded, format.nAvgBytesPerSec / 2);
    // The second buffer is still queued, so the close is refused. Reset has to return it first,
    // marked done with zero bytes recorded.
    EXPECT_EQ(waveInClose(in), WAVERR_STILLPLAYING);
    advance(2000);  // stopped: the second buffer stays queued
    EXPECT_FALSE(second.dwFlags & WHDR_DONE);
    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    EXPECT_TRUE(second.dwFlags & WHDR_DONE);
    EXPECT_EQ(second.dwBytesRecorded, 0u);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

// The mapper converts a rate no device takes; the caller sees its own format throughout.
TEST_F(FrontWave, MapperConvertsPlaybackAndCapture) {
    WAVEFORMATEX format = pcm(11025, 8, 2);
    HWAVEOUT out = open_out(WAVE_MAPPER, format);
    std::vector<char> data(format.nAvgBytesPerSec, 0x40);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    DWORD start = GetTickCount();
    ASSERT_EQ(WaitForSingleObject(event(), INFINITE), WAIT_OBJECT_0);
    // The byte rate is 11025 x 2 = 22050, so the buffer lasts one second in the caller's format
    // and conversion must not change that.
    EXPECT_EQ(GetTickCount() - start, 1000u);
    MMTIME time{TIME_BYTES, {}};
    ASSERT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
    // The position is given in the caller's bytes, not in those of the converted stream the device
    // plays.
    EXPECT_EQ(time.u.cb, format.nAvgBytesPerSec);
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    // Consumes the close notice before capture opens on the same event. Left pending, it would
    // satisfy the open check in `open_in` even if no open notice came.
    EXPECT_TRUE(signalled(event()));

    HWAVEIN in = open_in(WAVE_MAPPER, format);
    // A fresh header drops the flags and counts that playback left, so the capture half starts
    // unprepared.
    header = WAVEHDR{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    ASSERT_EQ(WaitForSingleObject(event(), 1200), WAIT_OBJECT_0);
    EXPECT_EQ(header.dwBytesRecorded, format.nAvgBytesPerSec);
    EXPECT_EQ(waveInUnprepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

// One notification as the callback got it. The handle is kept as `void*`, which can be compared
// with a wave handle directly.
struct Received {
    void* handle;
    UINT message;
    DWORD_PTR instance;
    DWORD_PTR param1;
};
// Global because the callback is a plain function pointer and cannot capture a test's local state.
// It outlives each test, so a test clears it before use.
std::vector<Received> received;

void record_callback(void* handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    received.push_back({handle, message, instance, param1});
}

TEST_F(FrontWave, FunctionCallbacksGetOpenDoneAndClose) {
    received.clear();
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = nullptr;
    // The 42 is the instance value, which must come back unchanged in each notification.
    ASSERT_EQ(waveOutOpen(&out, 0, &cd, reinterpret_cast<DWORD_PTR>(&record_callback), 42,
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // A tenth of a second, 17640 bytes, which the 100 ms advance below plays to its end.
    std::vector<char> data(cd.nAvgBytesPerSec / 10);
    WAVEHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    advance(100);
    ASSERT_TRUE(header.dwFlags & WHDR_DONE);
    // Closing before the count is checked lets the close message arrive as the third entry. The
    // count is an ASSERT because the loop below indexes three elements.
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    ASSERT_EQ(received.size(), 3u);
    const UINT expected[] = {MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_CLOSE};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].message, expected[i]);
        EXPECT_EQ(received[i].handle, out);
        EXPECT_EQ(received[i].instance, 42u);
    }
    // The done message carries the address of the finished header, which is how a callback tells
    // its buffers apart.
    EXPECT_EQ(received[1].param1, reinterpret_cast<DWORD_PTR>(&header));
}

TEST_F(FrontWave, CloseNoticeToAClosedEventIsHarmless) {
    WAVEFORMATEX cd = pcm(44100, 16, 2);
    HWAVEOUT out = open_out(0, cd);
    // The device still holds this event for its close notice, so the close below has to signal a
    // handle that no longer exists.
    CloseHandle(event_);
    event_ = nullptr;
    // The marker value shows that the failed signal does not leak into the caller's last error:
    // the close succeeds and leaves 1234 in place.
    SetLastError(1234);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(GetLastError(), 1234u);
}

// A PCM record is read as its 16 bytes: one that ends at a no-access page opens.
TEST_F(FrontWave, PcmRecordIsReadAsSixteenBytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    support::GuardedPages pages = support::guarded_pages_allocate(info.dwPageSize);
    // Without the page protection a read past the record would go unnoticed and the test would
    // prove nothing.
    ASSERT_TRUE(pages.protected_ok);
    PCMWAVEFORMAT* record = support::guarded_pages_record(pages);
    WAVEFORMATEX full = pcm(22050, 8, 1);
    // Copies the 16 bytes of PCMWAVEFORMAT and leaves out `cbSize`, the last field of
    // WAVEFORMATEX. Through the cast below, reading that field would touch the no-access page.
    std::memcpy(record, &full, sizeof *record);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(record);
    // Plain, direct and mapped opens are each tried, on an output and through the input mapper.
    // Output 0 and input 0 both take 22050 Hz, 8 bits, mono, so even the direct open has a device
    // that needs no conversion.
    for (DWORD flags : {DWORD{0}, DWORD{WAVE_FORMAT_DIRECT}, DWORD{WAVE_MAPPED}}) {
        HWAVEOUT out = nullptr;
        EXPECT_EQ(waveOutOpen(&out, 0, format, 0, 0, flags), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
        HWAVEIN in = nullptr;
        EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, format, 0, 0, flags), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    }
    // Released after the loop, when each handle opened from this record has been closed.
    support::guarded_pages_release(pages);
}

}  // namespace
