// The wave operations of the front on the default profile, called with hostile arguments:
// null and short records, records that end at a no-access page, closed, foreign and
// made-up handles, ids past the devices, every flag bit, broken formats and headers in
// every state. Each call must give its result code, and touch nothing past the size the
// caller gave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "page_end.h"
#include "pcm_format.h"
#include "platform/kernel/clock.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"
#include "test_profiles.h"

namespace {

// At 4 bytes a frame and 44100 frames a second this is 176400 bytes a second, the figure behind
// the buffer lengths and waiting times below. Device 0 of both directions has to accept it, since
// most cases open with it.
const WAVEFORMATEX kStereo16 = pcm(44100, 16, 2);

// Moves simulated time by `ms`, running the timers due meanwhile.
void advance(DWORD ms) {
    // Nothing ever signals this event, so the wait below can end only by its timeout. The wait
    // itself is what lets the simulated clock run on; without it a queued buffer would get no time
    // to finish.
    HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WaitForSingleObject(idle, ms);
    CloseHandle(idle);
}

// The operations of one direction, so that every case runs on both.
struct Ops {
    // Goes into the trace messages, so that a failure in a shared loop tells which direction it
    // came from.
    const char* name;
    UINT (*count)();
    using OpenFn = MMRESULT(void** handle, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback,
                            DWORD flags);
    // The handle is passed as void** because the two directions have different handle types. The
    // callback's instance value has no parameter here; the wrappers pass 0 for it.
    OpenFn* open;
    MMRESULT (*close)(void* handle);
    MMRESULT (*prepare)(void* handle, WAVEHDR* header, UINT size);
    MMRESULT (*unprepare)(void* handle, WAVEHDR* header, UINT size);
    MMRESULT (*queue)(void* handle, WAVEHDR* header, UINT size);  // write / add buffer
    MMRESULT (*reset)(void* handle);
    MMRESULT (*message)(void* handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);
};

// The initializers follow the member order of Ops by position. prepare, unprepare and queue have
// the same type, so swapping two of them would still compile and quietly test the wrong call. The
// lambdas capture nothing, which is what lets them convert to plain function pointers.
const Ops kOut = {
    "out",
    waveOutGetNumDevs,
    [](void** h, UINT id, const WAVEFORMATEX* f, DWORD_PTR cb, DWORD flags) {
        return waveOutOpen(reinterpret_cast<HWAVEOUT*>(h), id, f, cb, 0, flags);
    },
    [](void* h) { return waveOutClose(static_cast<HWAVEOUT>(h)); },
    [](void* h, WAVEHDR* w, UINT s) {
        return waveOutPrepareHeader(static_cast<HWAVEOUT>(h), w, s);
    },
    [](void* h, WAVEHDR* w, UINT s) {
        return waveOutUnprepareHeader(static_cast<HWAVEOUT>(h), w, s);
    },
    [](void* h, WAVEHDR* w, UINT s) { return waveOutWrite(static_cast<HWAVEOUT>(h), w, s); },
    [](void* h) { return waveOutReset(static_cast<HWAVEOUT>(h)); },
    [](void* h, UINT m, DWORD_PTR p1, DWORD_PTR p2) {
        return waveOutMessage(static_cast<HWAVEOUT>(h), m, p1, p2);
    },
};

// The same positional order as kOut. Queueing maps to waveInAddBuffer, which records nothing until
// waveInStart; that call is not in the table, so tests that need a filled buffer make it
// themselves.
const Ops kIn = {
    "in",
    waveInGetNumDevs,
    [](void** h, UINT id, const WAVEFORMATEX* f, DWORD_PTR cb, DWORD flags) {
        return waveInOpen(reinterpret_cast<HWAVEIN*>(h), id, f, cb, 0, flags);
    },
    [](void* h) { return waveInClose(static_cast<HWAVEIN>(h)); },
    [](void* h, WAVEHDR* w, UINT s) { return waveInPrepareHeader(static_cast<HWAVEIN>(h), w, s); },
    [](void* h, WAVEHDR* w, UINT s) {
        return waveInUnprepareHeader(static_cast<HWAVEIN>(h), w, s);
    },
    [](void* h, WAVEHDR* w, UINT s) { return waveInAddBuffer(static_cast<HWAVEIN>(h), w, s); },
    [](void* h) { return waveInReset(static_cast<HWAVEIN>(h)); },
    [](void* h, UINT m, DWORD_PTR p1, DWORD_PTR p2) {
        return waveInMessage(static_cast<HWAVEIN>(h), m, p1, p2);
    },
};

// Pointers rather than copies: the tests tell the directions apart by address, as in ops == &kIn,
// and a copied table would match neither and skip the steps of its direction.
const Ops* const kBoth[] = {&kOut, &kIn};

// Holds what the tests share: the guarded page their records are placed on, and the handles that
// bad_handles leaves open until release_bad_handles closes them.
class HostileWave : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string reason;
        // The devices must be in place before the counts below are read. ASSERT ends the set-up
        // here, because the expected results hold for this profile only.
        ASSERT_TRUE(test_profiles::use_devices("default", &reason)) << reason;
        kernel::clock_reset_for_tests();
        ASSERT_TRUE(page_.ready());
        // The tests use id 0 and count - 1 as valid ids. With no device, count - 1 would wrap to
        // 0xFFFFFFFF, which is WAVE_MAPPER, and the cases would test something else.
        ASSERT_GE(waveOutGetNumDevs(), 1u);
        ASSERT_GE(waveInGetNumDevs(), 1u);
    }

    // EXPECT is used because ASSERT works only in functions that return void. If the open fails,
    // the test is marked as failed but goes on with a null handle.
    void* open(const Ops& ops, UINT id = 0, const WAVEFORMATEX& format = kStereo16) {
        void* handle = nullptr;
        EXPECT_EQ(ops.open(&handle, id, &format, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        return handle;
    }

    // Handle values that name no open device of `ops`' direction: made-up ones, one that
    // was closed, and open handles of other kinds. Ids are not among them.
    struct BadHandle {
        std::string what;
        void* value;
    };
    // Opens a device of the other direction, a mixer and an event, and keeps them in members. A
    // second call would overwrite those members, so release_bad_handles has to run between two
    // calls. The list holds bare values and owns nothing.
    std::vector<BadHandle> bad_handles(const Ops& ops) {
        // The last value is all ones less one, because all ones is -1, which the volume and
        // message calls take as the mapper. The middle one has its low 20 bits clear:
        // 0xFFFFFFFFFFF00000 where pointers have 64 bits.
        std::vector<BadHandle> bad = {
            {"made-up", reinterpret_cast<void*>(UINT_PTR{0x12345678})},
            {"made-up, high bits", reinterpret_cast<void*>(~UINT_PTR{0} << 20)},
            {"all bits", reinterpret_cast<void*>(~UINT_PTR{0} - 1)},
        };
        // Opened and closed before the other handles are opened, so the stale value must still be
        // refused after new handles have been given out.
        void* closed = open(ops);
        EXPECT_EQ(ops.close(closed), MMSYSERR_NOERROR);
        bad.push_back({"closed", closed});
        // The same slot with the next generation, and the closed value's neighbour slot.
        bad.push_back(
            {"next slot", reinterpret_cast<void*>(reinterpret_cast<UINT_PTR>(closed) + 1)});
        // Compared by address, so `ops` must be kOut or kIn itself.
        const Ops& other = &ops == &kOut ? kIn : kOut;
        // Stays open while the list is in use. That way a refusal can only come from the wrong
        // direction, not from the handle being closed.
        foreign_ = open(other);
        bad.push_back({"other direction", foreign_});
        EXPECT_EQ(mixerOpen(&mixer_, 0, 0, 0, 0), MMSYSERR_NOERROR);
        bad.push_back({"mixer", mixer_});
        // A live kernel handle, valid for the wait functions but never given out by a wave open.
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        bad.push_back({"event", event_});
        // Remembered because foreign_ is a bare pointer that does not tell which close function it
        // needs.
        foreign_ops_ = &other;
        return bad;
    }

    // Closes what bad_handles opened.
    void release_bad_handles() {
        if (foreign_) {
            EXPECT_EQ(foreign_ops_->close(foreign_), MMSYSERR_NOERROR);
        }
        if (mixer_) {
            EXPECT_EQ(mixerClose(mixer_), MMSYSERR_NOERROR);
        }
        if (event_) CloseHandle(event_);
        foreign_ = nullptr;
        mixer_ = nullptr;
        event_ = nullptr;
    }

    // Catches the handles of a test that left early through an ASSERT, and of one that does not
    // release them itself.
    void TearDown() override { release_bad_handles(); }

    // Gives blocks that end right where access stops, so a read or write one byte past the stated
    // size faults instead of going unnoticed.
    PageEnd page_;
    void* foreign_ = nullptr;
    const Ops* foreign_ops_ = nullptr;
    HMIXER mixer_ = nullptr;
    HANDLE event_ = nullptr;
};

// ---- Ids and capability records -------------------------------------------------------------

TEST_F(HostileWave, CapabilityQueriesKeepToIdsAndSizes) {
    // The four calls take different record types, so each is wrapped behind void* and listed with
    // the size of its own record. One loop can then apply the same sizes and ids to all of them.
    struct CapsOp {
        const char* name;
        UINT (*count)();
        UINT full;
        MMRESULT (*call)(UINT_PTR id, void* caps, UINT size);
    };
    const CapsOp ops[] = {
        {"waveOutGetDevCapsA", waveOutGetNumDevs, sizeof(WAVEOUTCAPSA),
         [](UINT_PTR id, void* c, UINT s) {
             return waveOutGetDevCapsA(id, static_cast<WAVEOUTCAPSA*>(c), s);
         }},
        {"waveOutGetDevCapsW", waveOutGetNumDevs, sizeof(WAVEOUTCAPSW),
         [](UINT_PTR id, void* c, UINT s) {
             return waveOutGetDevCapsW(id, static_cast<WAVEOUTCAPSW*>(c), s);
         }},
        {"waveInGetDevCapsA", waveInGetNumDevs, sizeof(WAVEINCAPSA),
         [](UINT_PTR id, void* c, UINT s) {
             return waveInGetDevCapsA(id, static_cast<WAVEINCAPSA*>(c), s);
         }},
        {"waveInGetDevCapsW", waveInGetNumDevs, sizeof(WAVEINCAPSW),
         [](UINT_PTR id, void* c, UINT s) {
             return waveInGetDevCapsW(id, static_cast<WAVEINCAPSW*>(c), s);
         }},
    };
    for (const CapsOp& op : ops) {
        SCOPED_TRACE(op.name);
        const UINT count = op.count();
        // A short size gets that many bytes of the record; a huge one the whole record.
        const UINT sizes[] = {0, 1, 3, 4, op.full - 1, op.full, 0xFFFFFFFFu};
        // The mapper comes in two widths. Where UINT_PTR has 64 bits, WAVE_MAPPER is 0xFFFFFFFF
        // and -1 is all 64 bits set; both must be taken as the mapper.
        for (UINT_PTR id :
             {UINT_PTR{0}, UINT_PTR{count - 1}, UINT_PTR{WAVE_MAPPER}, static_cast<UINT_PTR>(-1)})
            for (UINT size : sizes) {
                SCOPED_TRACE(testing::Message() << "id " << id << " size " << size);
                // The block is never larger than the record. For size 0xFFFFFFFF it has exactly
                // op.full bytes, so the call may not fill or clear the rest of the claimed size.
                void* caps = page_.place(std::min(size, op.full), 0xEE);
                page_.expect_clean([&] { EXPECT_EQ(op.call(id, caps, size), MMSYSERR_NOERROR); });
                // wMid is a WORD at the start of the record, so it is complete only from size 2
                // on. The block was filled with 0xEE, so a 1 in its low byte must have been
                // written by the call. The mapper's ids are not below count and are left out.
                if (size >= 2 && id < count) {
                    EXPECT_EQ(static_cast<BYTE*>(caps)[0], 1u) << "wMid";
                }
            }
        // The last entry goes beyond 32 bits: with a 64-bit UINT_PTR it is 0x100000000, whose low
        // half is 0. A front that cut the id to UINT would answer for device 0 instead of
        // refusing.
        const UINT_PTR bad_ids[] = {count,   count + 1,   0xFFFF,
                                    0x10000, 0xFFFFFFFEu, UINT_PTR{0xFFFFFFFFu} + 1};
        for (UINT_PTR id : bad_ids) {
            SCOPED_TRACE(testing::Message() << "id " << id);
            void* caps = page_.place(op.full);
            page_.expect_clean(
                [&] { EXPECT_EQ(op.call(id, caps, op.full), MMSYSERR_BADDEVICEID); });
            // With both a bad id and a null record the id decides, so the id must be checked
            // first.
            EXPECT_EQ(op.call(id, nullptr, op.full), MMSYSERR_BADDEVICEID);
        }
        // With a good id a null record is refused at size 0 too, although size 0 with a real
        // pointer succeeds above.
        for (UINT size : sizes) {
            EXPECT_EQ(op.call(0, nullptr, size), MMSYSERR_INVALPARAM);
        }
    }
}

TEST_F(HostileWave, ErrorTextsStayInTheirBuffer) {
    // The named codes lie in two ranges, the general ones and the wave ones. 22 and 36 come just
    // after the usual ends, 21 and 35, and the mixer code shows that another family's errors have
    // no text here.
    const MMRESULT codes[] = {MMSYSERR_NOERROR,
                              MMSYSERR_INVALPARAM,
                              MMSYSERR_LASTERROR,
                              WAVERR_BADFORMAT,
                              WAVERR_LASTERROR,
                              MIXERR_INVALLINE,
                              22,
                              36,
                              0xFFFFFFFFu};
    // A huge size on a buffer of the longest text: only the text and its end are written.
    const UINT sizes[] = {1, 3, 4, 16, MAXERRORLENGTH, 0xFFFFFFFFu};
    for (auto* call : {waveOutGetErrorTextA, waveInGetErrorTextA})
        for (MMRESULT code : codes) {
            // MMRESULT is unsigned, so the first range needs no lower test. A code between the
            // ranges, such as 22, fails both halves and is expected to give MMSYSERR_BADERRNUM.
            const bool named = code <= MMSYSERR_LASTERROR ||
                               (code >= WAVERR_BADFORMAT && code <= WAVERR_LASTERROR);
            const MMRESULT expected = named ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
            for (UINT size : sizes) {
                SCOPED_TRACE(testing::Message() << "code " << code << " size " << size);
                // Filled with 'x', so a zero found later was put there by the call. The block is
                // capped at MAXERRORLENGTH, as the huge size claims far more memory than there is.
                char* text = page_.place<char>(std::min(size, MAXERRORLENGTH), 'x');
                page_.expect_clean([&] { EXPECT_EQ(call(code, text, size), expected); });
                if (named) {
                    // strnlen returns `size` when it meets no zero, so a smaller result proves the
                    // end mark. With size 1 there is room for the mark alone and the text is
                    // empty.
                    EXPECT_LT(strnlen(text, size), size) << "terminated within the buffer";
                }
            }
            // These three lines fix the order of the checks. Size 0 succeeds even for an unnamed
            // code such as 22, and a null buffer with a length gives MMSYSERR_INVALPARAM for that
            // same code, so size comes first, then the pointer, then the code.
            EXPECT_EQ(call(code, nullptr, 0), MMSYSERR_NOERROR);
            EXPECT_EQ(call(code, page_.place<char>(0), 0), MMSYSERR_NOERROR);
            EXPECT_EQ(call(code, nullptr, MAXERRORLENGTH), MMSYSERR_INVALPARAM);
        }
}

// ---- Opening --------------------------------------------------------------------------------

TEST_F(HostileWave, OpenRefusesIdsThatNameNoDevice) {
    for (const Ops* ops : kBoth) {
        SCOPED_TRACE(ops->name);
        const UINT count = ops->count();
        // 0xFFFFFFFE is one below WAVE_MAPPER, the closest a wrong id can come to it. count is the
        // first id past the devices.
        for (UINT id : {count, count + 1, 0xFFFFu, 0x10000u, 0xFFFFFFFEu}) {
            SCOPED_TRACE(testing::Message() << "id " << id);
            // A bad id is refused whether the call would really open, only ask, or allow mapping;
            // WAVE_MAPPED does not send it to some other device.
            for (DWORD flags : {DWORD{0}, DWORD{WAVE_FORMAT_QUERY}, DWORD{WAVE_MAPPED}}) {
                void* handle = nullptr;
                EXPECT_EQ(ops->open(&handle, id, &kStereo16, 0, flags), MMSYSERR_BADDEVICEID);
                EXPECT_EQ(handle, nullptr);
            }
        }
        // WAVE_MAPPER passed as UINT; the open's id has no wider form.
        void* handle = nullptr;
        // A query opens nothing and so needs no place for a handle. The same null pointer without
        // the query flag is refused at the end of this block.
        EXPECT_EQ(ops->open(nullptr, WAVE_MAPPER, &kStereo16, 0, WAVE_FORMAT_QUERY),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(
            ops->open(&handle, static_cast<UINT>(static_cast<UINT_PTR>(-1)), &kStereo16, 0, 0),
            MMSYSERR_NOERROR);
        EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
        // A missing format is refused on a named device and on the mapper, for a real open and for
        // a query alike.
        EXPECT_EQ(ops->open(&handle, 0, nullptr, 0, 0), MMSYSERR_INVALPARAM);
        EXPECT_EQ(ops->open(&handle, WAVE_MAPPER, nullptr, 0, WAVE_FORMAT_QUERY),
                  MMSYSERR_INVALPARAM);
        EXPECT_EQ(ops->open(nullptr, 0, &kStereo16, 0, 0), MMSYSERR_INVALPARAM);
    }
}

TEST_F(HostileWave, OpenAnswersEveryFlagBit) {
    for (const Ops* ops : kBoth)
        for (int bit = -1; bit < 32; ++bit) {
            const DWORD flags = bit < 0 ? 0xFFFFFFFFu : DWORD{1} << bit;
            SCOPED_TRACE(testing::Message() << ops->name << " flags 0x" << std::hex << flags);
            // Query, sync, mapped and direct open as asked; a window or task callback of 0
            // is no callback. Every other bit, and the unknown callback type 0x40000, is
            // refused.
            const bool known = flags == WAVE_FORMAT_QUERY || flags == WAVE_ALLOWSYNC ||
                               flags == WAVE_MAPPED || flags == WAVE_FORMAT_DIRECT ||
                               flags == CALLBACK_WINDOW || flags == CALLBACK_TASK;
            void* handle = nullptr;
            // Only the 16 bytes of a PCMWAVEFORMAT are placed. cbSize would come next and lies
            // past the page end, so the call must not read it for a PCM tag.
            WAVEFORMATEX* format = page_.place_copy(kStereo16, sizeof(PCMWAVEFORMAT));
            page_.expect_clean([&] {
                EXPECT_EQ(ops->open(&handle, 0, format, 0, flags),
                          known ? MMSYSERR_NOERROR : MMSYSERR_INVALFLAG);
            });
            // A query succeeds without giving a handle, so it is checked together with the refused
            // flags. Whatever else succeeded holds an open device and must be closed before the
            // next bit.
            if (flags == WAVE_FORMAT_QUERY || !known) {
                EXPECT_EQ(handle, nullptr);
            } else {
                EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
            }
        }
}

TEST_F(HostileWave, BadCallbacksNeverRunOrCrash) {
    // Closed before the first open that uses it, so the value is stale throughout the table.
    HANDLE closed_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed_event);
    struct Case {
        const char* what;
        DWORD flags;
        DWORD_PTR callback;
        MMRESULT rc;
    };
    // Open refuses a null event but takes an event value that names nothing. Such a value matters
    // only once a notice is sent, which is why accepted cases go on to finish a buffer and close.
    const Case cases[] = {
        {"null function", CALLBACK_FUNCTION, 0, MMSYSERR_NOERROR},
        {"null event", CALLBACK_EVENT, 0, MMSYSERR_INVALPARAM},
        {"made-up event", CALLBACK_EVENT, 0x12345678, MMSYSERR_NOERROR},
        {"closed event", CALLBACK_EVENT, reinterpret_cast<DWORD_PTR>(closed_event),
         MMSYSERR_NOERROR},
        {"window", CALLBACK_WINDOW, 1, MMSYSERR_NOTSUPPORTED},
        {"thread", CALLBACK_TASK, 1, MMSYSERR_NOTSUPPORTED},
        {"unknown type", 0x00040000u, 1, MMSYSERR_INVALFLAG},
    };
    for (const Ops* ops : kBoth)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ops->name << ", " << c.what);
            void* handle = nullptr;
            ASSERT_EQ(ops->open(&handle, 0, &kStereo16, c.callback, c.flags), c.rc);
            // A refused open gave no handle, so there is nothing to run or close.
            if (c.rc != MMSYSERR_NOERROR) continue;
            // Every notice: a finished buffer, then the close.
            std::vector<char> data(400);
            WAVEHDR header{};
            header.lpData = data.data();
            header.dwBufferLength = static_cast<DWORD>(data.size());
            EXPECT_EQ(ops->prepare(handle, &header, sizeof header), MMSYSERR_NOERROR);
            EXPECT_EQ(ops->queue(handle, &header, sizeof header), MMSYSERR_NOERROR);
            // Output plays as soon as it is written, but input leaves its buffers waiting until it
            // is started. Without this the header would not be done after the wait.
            if (ops == &kIn) {
                EXPECT_EQ(waveInStart(static_cast<HWAVEIN>(handle)), MMSYSERR_NOERROR);
            }
            advance(100);
            // The header must be marked done even when its notice has nowhere to go. The unprepare
            // and close that follow depend on it, as both refuse a queued header.
            EXPECT_TRUE(header.dwFlags & WHDR_DONE);
            EXPECT_EQ(ops->unprepare(handle, &header, sizeof header), MMSYSERR_NOERROR);
            EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
        }
}

// A record for the format table: the fields of a WAVEFORMATEXTENSIBLE, of which only the
// first `size` bytes are the caller's.
struct FormatCase {
    const char* what;
    WAVEFORMATEXTENSIBLE record;
    size_t size;
    MMRESULT out;  // on output 0 and on the output mapper
    MMRESULT in;   // on input 0 and on the input mapper
};

// Starts from zeros, copies `head` and then lets `change` edit it, so that a row can spoil one
// field of an otherwise good format. `change` is a plain function pointer, so the lambdas passed
// to it cannot capture.
WAVEFORMATEXTENSIBLE with(WAVEFORMATEX head, void (*change)(WAVEFORMATEXTENSIBLE&) = nullptr) {
    WAVEFORMATEXTENSIBLE record{};
    record.Format = head;
    if (change) change(record);
    return record;
}

// The base format keeps 16 bits a sample while valid_bits is set apart from it, so a row can make
// the two disagree. cb_size is likewise free and need not match the record's real extra bytes.
WAVEFORMATEXTENSIBLE extensible(GUID sub_format, WORD valid_bits, WORD cb_size) {
    WAVEFORMATEXTENSIBLE record{};
    record.Format = kStereo16;
    record.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.Format.cbSize = cb_size;
    record.Samples.wValidBitsPerSample = valid_bits;
    record.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    record.SubFormat = sub_format;
    return record;
}

TEST_F(HostileWave, BrokenFormatsAreRefusedWithinTheirRecord) {
    const size_t kPcm = sizeof(PCMWAVEFORMAT), kEx = sizeof(WAVEFORMATEX),
                 kExt = sizeof(WAVEFORMATEXTENSIBLE);
    // Differs from KSDATAFORMAT_SUBTYPE_PCM in its first field only, 3 instead of 1, so it is
    // refused only if that field is really compared.
    const GUID not_pcm = {
        0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    // At 12000 Hz: the speakers take it, no input does (the headset's microphone takes
    // µ-law at its own rates).
    WAVEFORMATEX mulaw = pcm(12000, 8, 1);
    mulaw.wFormatTag = WAVE_FORMAT_MULAW;
    mulaw.cbSize = 0xFFFF;
    const MMRESULT bad = WAVERR_BADFORMAT;
    // An extensible record needs cbSize 22, its 40 bytes less the 18 of WAVEFORMATEX. The rows
    // with 0 and 21 place just those 18 bytes, so they must be refused before the sub-format is
    // read. 0xFFFF is more than enough and is accepted, with nothing read past the 40 bytes.
    const FormatCase cases[] = {
        {"PCM, 16 bytes", with(kStereo16), kPcm, MMSYSERR_NOERROR, MMSYSERR_NOERROR},
        {"0 channels", with(kStereo16, [](auto& r) { r.Format.nChannels = 0; }), kPcm, bad, bad},
        {"0 rate", with(kStereo16, [](auto& r) { r.Format.nSamplesPerSec = 0; }), kPcm, bad, bad},
        {"0 bits", with(kStereo16, [](auto& r) { r.Format.wBitsPerSample = 0; }), kPcm, bad, bad},
        {"12 bits", with(kStereo16, [](auto& r) { r.Format.wBitsPerSample = 12; }), kPcm, bad, bad},
        {"block align 0", with(kStereo16, [](auto& r) { r.Format.nBlockAlign = 0; }), kPcm, bad,
         bad},
        {"block align wrong", with(kStereo16, [](auto& r) { r.Format.nBlockAlign = 3; }), kPcm, bad,
         bad},
        {"byte rate 0", with(kStereo16, [](auto& r) { r.Format.nAvgBytesPerSec = 0; }), kPcm, bad,
         bad},
        {"65535 channels",
         with(kStereo16,
              [](auto& r) {
                  // The other fields are made to agree with a product cut to 16 bits: 65535
                  // channels of 2 bytes are 131070, or 0x1FFFE, which leaves 0xFFFE in a WORD. The
                  // byte rate, 44100 * 65534 = 2890049400, still fits a DWORD. A check done in 16
                  // bits would therefore find the record consistent.
                  r.Format.nChannels = 0xFFFF;
                  r.Format.nBlockAlign = 0xFFFE;
                  r.Format.nAvgBytesPerSec = 44100u * 0xFFFE;
              }),
         kPcm, bad, bad},
        {"rate 0xFFFFFFFF", with(kStereo16, [](auto& r) { r.Format.nSamplesPerSec = 0xFFFFFFFFu; }),
         kPcm, bad, bad},
        {"tag 0", with(kStereo16, [](auto& r) { r.Format.wFormatTag = 0; }), kEx, bad, bad},
        {"unknown tag, huge cbSize",
         with(kStereo16,
              [](auto& r) {
                  // With an unknown tag the format must be refused without following cbSize, which
                  // points far past the page end.
                  r.Format.wFormatTag = 0x1234;
                  r.Format.cbSize = 0xFFFF;
              }),
         kEx, bad, bad},
        // Only the fields the front uses are read, not the extra bytes cbSize announces.
        {"mu-law, cbSize past the page", with(mulaw), kEx, MMSYSERR_NOERROR, bad},
        {"ADPCM, huge cbSize",
         with(pcm(22050, 4, 1),
              [](auto& r) {
                  r.Format.wFormatTag = WAVE_FORMAT_ADPCM;
                  r.Format.cbSize = 0xFFFF;
              }),
         kEx, bad, bad},
        {"extensible, cbSize 0", extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 0), kEx, bad, bad},
        {"extensible, cbSize short", extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 21), kEx, bad, bad},
        {"extensible PCM", extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 22), kExt, MMSYSERR_NOERROR,
         MMSYSERR_NOERROR},
        {"extensible, huge cbSize", extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 0xFFFF), kExt,
         MMSYSERR_NOERROR, MMSYSERR_NOERROR},
        {"extensible, float sub-format", extensible(not_pcm, 16, 22), kExt, bad, bad},
        {"extensible, valid bits differ", extensible(KSDATAFORMAT_SUBTYPE_PCM, 12, 22), kExt, bad,
         bad},
    };
    // The expected result does not depend on these flags: a query has to give the same answer as
    // the open it asks about. WAVE_FORMAT_DIRECT_QUERY contains the query bit, so two of the four
    // sets open nothing.
    const DWORD flag_sets[] = {0, WAVE_FORMAT_QUERY, WAVE_FORMAT_DIRECT_QUERY, WAVE_MAPPED};
    for (const Ops* ops : kBoth)
        for (const FormatCase& c : cases)
            for (UINT id : {0u, WAVE_MAPPER})
                for (DWORD flags : flag_sets) {
                    SCOPED_TRACE(testing::Message() << ops->name << " id " << id << " flags "
                                                    << flags << ": " << c.what);
                    const MMRESULT expected = ops == &kOut ? c.out : c.in;
                    const auto* record =
                        reinterpret_cast<const WAVEFORMATEX*>(page_.place_copy(c.record, c.size));
                    // Set to null again for each combination, since the checks below read it as a
                    // sign of whether a device was opened.
                    void* handle = nullptr;
                    page_.expect_clean(
                        [&] { EXPECT_EQ(ops->open(&handle, id, record, 0, flags), expected); });
                    // Closed at once, so the next combination starts with no device held. `handle`
                    // keeps its old value after this, which is harmless because a successful real
                    // open is left out of the null check that follows.
                    if (handle) {
                        EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
                    }
                    if (expected != MMSYSERR_NOERROR || (flags & WAVE_FORMAT_QUERY)) {
                        EXPECT_EQ(handle, nullptr);
                    }
                }
}

// ---- Handles --------------------------------------------------------------------------------

TEST_F(HostileWave, HandleOperationsRefuseHandlesThatNameNothing) {
    for (const Ops* ops : kBoth) {
        // Each direction gets its own list, as the foreign handle has to come from the other one.
        std::vector<BadHandle> bad = bad_handles(*ops);
        // These calls take open handles only. Null and id 0 are the same value, and both it and
        // the mapper are refused here, although the volume and message calls accept null as device
        // 0.
        bad.push_back({"null", nullptr});
        bad.push_back({"device id 0", reinterpret_cast<void*>(UINT_PTR{0})});
        bad.push_back({"WAVE_MAPPER", reinterpret_cast<void*>(UINT_PTR{WAVE_MAPPER})});
        for (const BadHandle& h : bad) {
            SCOPED_TRACE(std::string(ops->name) + ", " + h.what);
            // The header and its size are valid, so the handle is the one thing that can be at
            // fault.
            WAVEHDR* header = page_.place<WAVEHDR>(sizeof(WAVEHDR));
            page_.expect_clean([&] {
                EXPECT_EQ(ops->prepare(h.value, header, sizeof *header), MMSYSERR_INVALHANDLE);
                EXPECT_EQ(ops->unprepare(h.value, header, sizeof *header), MMSYSERR_INVALHANDLE);
                EXPECT_EQ(ops->queue(h.value, header, sizeof *header), MMSYSERR_INVALHANDLE);
                // A null header of size 0 would be MMSYSERR_INVALPARAM on an open handle; the bad
                // handle is reported instead, so it is checked first.
                EXPECT_EQ(ops->prepare(h.value, nullptr, 0), MMSYSERR_INVALHANDLE);
                EXPECT_EQ(ops->reset(h.value), MMSYSERR_INVALHANDLE);
                EXPECT_EQ(ops->close(h.value), MMSYSERR_INVALHANDLE);
                if (ops == &kIn) {
                    EXPECT_EQ(waveInStart(static_cast<HWAVEIN>(h.value)), MMSYSERR_INVALHANDLE);
                    EXPECT_EQ(waveInStop(static_cast<HWAVEIN>(h.value)), MMSYSERR_INVALHANDLE);
                } else {
                    MMTIME* time = page_.place<MMTIME>(sizeof(MMTIME));
                    EXPECT_EQ(
                        waveOutGetPosition(static_cast<HWAVEOUT>(h.value), time, sizeof *time),
                        MMSYSERR_INVALHANDLE);
                }
            });
            // Relies on the header having started as zeros. A refused prepare, unprepare or queue
            // may not leave a flag or link in it.
            const WAVEHDR untouched{};
            EXPECT_EQ(std::memcmp(header, &untouched, sizeof untouched), 0) << "header changed";
        }
        // The next round of the loop calls bad_handles again, which would lose the handles still
        // kept in the members.
        release_bad_handles();
    }
}

TEST_F(HostileWave, VolumeTakesOpenHandlesAndIdsOnly) {
    std::vector<BadHandle> bad = bad_handles(kOut);
    const UINT count = waveOutGetNumDevs();
    // Ids past the devices count as bad handles for the volume calls and give
    // MMSYSERR_INVALHANDLE, where the message call answers MMSYSERR_BADDEVICEID for the same
    // values.
    for (UINT_PTR id : {UINT_PTR{count}, UINT_PTR{count + 1}, UINT_PTR{0xFFFF}})
        bad.push_back({"id " + std::to_string(id), reinterpret_cast<void*>(id)});
    for (const BadHandle& h : bad) {
        SCOPED_TRACE(h.what);
        DWORD* volume = page_.place<DWORD>(sizeof(DWORD));
        page_.expect_clean([&] {
            EXPECT_EQ(waveOutGetVolume(static_cast<HWAVEOUT>(h.value), volume),
                      MMSYSERR_INVALHANDLE);
            EXPECT_EQ(waveOutSetVolume(static_cast<HWAVEOUT>(h.value), 0), MMSYSERR_INVALHANDLE);
        });
    }
    // Not part of what release_bad_handles closes, so the test closes it at the end.
    void* open_handle = open(kOut);
    // Device 0 as a null handle, an open handle, and the mapper, which has no volume.
    struct Case {
        const char* what;
        void* value;
        MMRESULT rc;
    };
    const Case cases[] = {
        {"id 0", nullptr, MMSYSERR_NOERROR},
        {"open", open_handle, MMSYSERR_NOERROR},
        {"WAVE_MAPPER", reinterpret_cast<void*>(UINT_PTR{WAVE_MAPPER}), MMSYSERR_NOTSUPPORTED},
        {"-1", reinterpret_cast<void*>(static_cast<UINT_PTR>(-1)), MMSYSERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWAVEOUT handle = static_cast<HWAVEOUT>(c.value);
        DWORD* volume = page_.place<DWORD>(sizeof(DWORD));
        page_.expect_clean([&] { EXPECT_EQ(waveOutGetVolume(handle, volume), c.rc); });
        // A null result pointer gives MMSYSERR_INVALPARAM even for the mapper, so it is checked
        // before the question of whether the target has a volume.
        EXPECT_EQ(waveOutGetVolume(handle, nullptr), MMSYSERR_INVALPARAM);
        // Full volume in both halves of the value, so the change leaves device 0 at its loudest,
        // not silent.
        EXPECT_EQ(waveOutSetVolume(handle, 0xFFFFFFFFu), c.rc);
    }
    EXPECT_EQ(kOut.close(open_handle), MMSYSERR_NOERROR);
}

// ---- Headers --------------------------------------------------------------------------------

TEST_F(HostileWave, HeaderSizesAndRecords) {
    for (const Ops* ops : kBoth) {
        SCOPED_TRACE(ops->name);
        void* handle = open(*ops);
        const UINT full = sizeof(WAVEHDR);
        // With 8-byte pointers the header has 48 bytes. 32 is what it takes with 4-byte pointers,
        // and must be refused as short like the others.
        for (UINT size : {0u, 1u, 3u, 4u, 32u, full - 1}) {
            SCOPED_TRACE(testing::Message() << "size " << size);
            // The bytes are 0xEE and not a sensible header, so the refusal must rest on the size
            // alone, before a flag or pointer in it is used.
            WAVEHDR* header = page_.place<WAVEHDR>(size, 0xEE);
            page_.expect_clean([&] {
                EXPECT_EQ(ops->prepare(handle, header, size), MMSYSERR_INVALPARAM);
                EXPECT_EQ(ops->unprepare(handle, header, size), MMSYSERR_INVALPARAM);
                EXPECT_EQ(ops->queue(handle, header, size), MMSYSERR_INVALPARAM);
            });
        }
        for (UINT size : {0u, full, 0xFFFFFFFFu}) {
            EXPECT_EQ(ops->prepare(handle, nullptr, size), MMSYSERR_INVALPARAM);
            EXPECT_EQ(ops->unprepare(handle, nullptr, size), MMSYSERR_INVALPARAM);
            EXPECT_EQ(ops->queue(handle, nullptr, size), MMSYSERR_INVALPARAM);
        }
        // A header at the page end, with its size given exactly and hugely, and one at an
        // odd address (the record is packed).
        for (UINT size : {full, 0xFFFFFFFFu, full + 1}) {
            SCOPED_TRACE(testing::Message() << "size " << size);
            // Size full + 1 gives a block one byte longer that still ends at the page end, so the
            // header starts one byte earlier, at an odd address. For the huge size the block is
            // just the header.
            WAVEHDR* header = page_.place<WAVEHDR>(size == 0xFFFFFFFFu ? full : size);
            std::vector<char> data(64);
            header->lpData = data.data();
            header->dwBufferLength = static_cast<DWORD>(data.size());
            page_.expect_clean([&] {
                EXPECT_EQ(ops->prepare(handle, header, size), MMSYSERR_NOERROR);
                EXPECT_EQ(ops->queue(handle, header, size), MMSYSERR_NOERROR);
                // Reset hands the queued buffer back at once, with no simulated time passing and,
                // on input, without a start. Without it the unprepare would answer
                // WAVERR_STILLPLAYING.
                EXPECT_EQ(ops->reset(handle), MMSYSERR_NOERROR);
                EXPECT_EQ(ops->unprepare(handle, header, size), MMSYSERR_NOERROR);
            });
            // Unprepare clears the prepared mark but leaves the done mark, so exactly one flag
            // remains. DWORD{} makes a copy because EXPECT_EQ takes references, and a field of a
            // packed record may be unaligned.
            EXPECT_EQ(DWORD{header->dwFlags}, DWORD{WHDR_DONE});
        }
        EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
    }
}

// The answer of each header operation in each state of the header.
TEST_F(HostileWave, HeaderLifeCycleInEveryState) {
    // prepared_twice checks that a second prepare is accepted and does not call for a second
    // unprepare.
    enum class State { fresh, prepared, queued, done, prepared_twice };
    enum class Op { prepare, unprepare, queue, close };
    struct Case {
        State state;
        Op op;
        MMRESULT rc;
    };
    // Three rules are behind the table: a header must be prepared to be queued, a queued one can
    // be neither changed nor closed over, and a done one is still prepared, so it can be queued
    // again straight away. Unpreparing a fresh header counts as success.
    const Case cases[] = {
        {State::fresh, Op::prepare, MMSYSERR_NOERROR},
        {State::fresh, Op::unprepare, MMSYSERR_NOERROR},
        {State::fresh, Op::queue, WAVERR_UNPREPARED},
        {State::prepared, Op::queue, MMSYSERR_NOERROR},
        {State::prepared_twice, Op::queue, MMSYSERR_NOERROR},
        {State::prepared_twice, Op::unprepare, MMSYSERR_NOERROR},
        {State::queued, Op::prepare, WAVERR_STILLPLAYING},
        {State::queued, Op::unprepare, WAVERR_STILLPLAYING},
        {State::queued, Op::queue, WAVERR_STILLPLAYING},
        {State::queued, Op::close, WAVERR_STILLPLAYING},
        {State::done, Op::prepare, MMSYSERR_NOERROR},
        {State::done, Op::queue, MMSYSERR_NOERROR},
        {State::done, Op::unprepare, MMSYSERR_NOERROR},
        {State::done, Op::close, MMSYSERR_NOERROR},
    };
    for (const Ops* ops : kBoth)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << ops->name << " state " << static_cast<int>(c.state)
                                            << " op " << static_cast<int>(c.op));
            // Each case gets a handle and a header of its own, so no state is carried from one row
            // to the next.
            void* handle = open(*ops);
            std::vector<char> data(4000);
            WAVEHDR* header = page_.place<WAVEHDR>(sizeof(WAVEHDR));
            header->lpData = data.data();
            header->dwBufferLength = static_cast<DWORD>(data.size());
            page_.expect_clean([&] {
                // The steps build on each other: queued takes prepare and queue, and done takes a
                // reset on top. An ASSERT in here leaves just the lambda, so the clean-up after it
                // still runs.
                if (c.state != State::fresh) {
                    ASSERT_EQ(ops->prepare(handle, header, sizeof *header), MMSYSERR_NOERROR);
                }
                if (c.state == State::prepared_twice) {
                    ASSERT_EQ(ops->prepare(handle, header, sizeof *header), MMSYSERR_NOERROR);
                }
                // 4000 bytes are 1000 frames, about 23 ms of sound. The case does not call
                // advance, so it relies on the header still being queued when the operation is
                // tried.
                if (c.state == State::queued || c.state == State::done) {
                    ASSERT_EQ(ops->queue(handle, header, sizeof *header), MMSYSERR_NOERROR);
                }
                if (c.state == State::done) {
                    ASSERT_EQ(ops->reset(handle), MMSYSERR_NOERROR);
                    ASSERT_TRUE(header->dwFlags & WHDR_DONE);
                }
                switch (c.op) {
                    case Op::prepare:
                        EXPECT_EQ(ops->prepare(handle, header, sizeof *header), c.rc);
                        break;
                    case Op::unprepare:
                        EXPECT_EQ(ops->unprepare(handle, header, sizeof *header), c.rc);
                        break;
                    case Op::queue:
                        EXPECT_EQ(ops->queue(handle, header, sizeof *header), c.rc);
                        break;
                    case Op::close:
                        EXPECT_EQ(ops->close(handle), c.rc);
                        // A handle closed with success may not be used again; null makes the
                        // clean-up below skip it. The refused close of a queued header leaves the
                        // handle open and in need of clean-up.
                        if (c.rc == MMSYSERR_NOERROR) handle = nullptr;
                        break;
                }
                // A queued header stays queued on the handle it was given to.
                if (c.state == State::queued) {
                    EXPECT_TRUE(header->dwFlags & WHDR_INQUEUE);
                }
            });
            if (handle) {
                // Reset goes first because a queued header can be neither unprepared nor closed
                // over. The sequence suits the other states too: reset is fine with nothing
                // queued, and unprepare succeeds on a header that is not prepared.
                EXPECT_EQ(ops->reset(handle), MMSYSERR_NOERROR);
                EXPECT_FALSE(header->dwFlags & WHDR_INQUEUE);
                EXPECT_EQ(ops->unprepare(handle, header, sizeof *header), MMSYSERR_NOERROR);
                EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
            }
        }
}

TEST_F(HostileWave, HeaderQueuedOnAnotherHandleIsStillPlaying) {
    for (const Ops* ops : kBoth) {
        SCOPED_TRACE(ops->name);
        void* first = open(*ops);
        // A second open of the same device while the first is still in use, which has to succeed.
        void* second = open(*ops, 0);
        std::vector<char> data(4000);
        WAVEHDR header{};
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(data.size());
        ASSERT_EQ(ops->prepare(first, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(ops->queue(first, &header, sizeof header), MMSYSERR_NOERROR);
        // The second handle never saw this header, so the answer must come from the header's own
        // state and not from what that handle has queued.
        EXPECT_EQ(ops->queue(second, &header, sizeof header), WAVERR_STILLPLAYING);
        EXPECT_EQ(ops->unprepare(second, &header, sizeof header), WAVERR_STILLPLAYING);
        // The second handle holds no buffer and closes at once, although the header is still
        // queued on the first.
        EXPECT_EQ(ops->close(second), MMSYSERR_NOERROR);
        EXPECT_EQ(ops->reset(first), MMSYSERR_NOERROR);
        EXPECT_EQ(ops->unprepare(first, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(ops->close(first), MMSYSERR_NOERROR);
    }
}

// Buffers with no data, and data that ends at the page end with a length that is not a
// whole number of frames: played, recorded and converted without a byte past it.
TEST_F(HostileWave, BufferDataStaysWithinItsLength) {
    struct Case {
        const char* what;
        UINT id;
        WAVEFORMATEX format;
        DWORD flags;
    };
    // Conversion is reached in two ways: through the mapper's id, and through WAVE_MAPPED on a
    // named device. Four channels of 16 bits make frames of 8 bytes instead of 4.
    const Case cases[] = {
        {"device 0", 0, kStereo16, 0},
        {"mapper, converted rate", WAVE_MAPPER, pcm(12345, 16, 2), 0},
        {"device 0 mapped, converted channels", 0, pcm(44100, 16, 4), WAVE_MAPPED},
    };
    for (const Ops* ops : kBoth)
        for (const Case& c : cases)
            for (DWORD length : {0u, 1u, 3u, 4001u}) {
                SCOPED_TRACE(testing::Message()
                             << ops->name << ", " << c.what << ", length " << length);
                void* handle = nullptr;
                ASSERT_EQ(ops->open(&handle, c.id, &c.format, 0, c.flags), MMSYSERR_NOERROR);
                // The header is a local variable here, because the guarded page holds the data
                // instead.
                WAVEHDR header{};
                // A null pointer is allowed with length 0. The block at the end of this test shows
                // that the same pointer with length 100 is refused.
                header.lpData = length ? page_.place<char>(length, 0x55) : nullptr;
                header.dwBufferLength = length;
                // The guard covers the wait as well as the calls, since the data is played or
                // filled by timers after queue has returned.
                page_.expect_clean([&] {
                    EXPECT_EQ(ops->prepare(handle, &header, sizeof header), MMSYSERR_NOERROR);
                    EXPECT_EQ(ops->queue(handle, &header, sizeof header), MMSYSERR_NOERROR);
                    if (ops == &kIn) waveInStart(static_cast<HWAVEIN>(handle));
                    // Enough for the slowest case: 4001 bytes at 12345 Hz, or 49380 bytes a
                    // second, take about 81 ms.
                    advance(200);
                    // A buffer too short for a single frame must finish as well, and not wait for
                    // bytes that never come.
                    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
                    if (ops == &kIn) {
                        EXPECT_LE(header.dwBytesRecorded, length);
                    }
                });
                EXPECT_EQ(ops->unprepare(handle, &header, sizeof header), MMSYSERR_NOERROR);
                EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
            }
    // Data missing where a length is given.
    for (const Ops* ops : kBoth) {
        void* handle = open(*ops);
        WAVEHDR header{};
        // The length is set but lpData stays null. Prepare does not look at the data, so the
        // refusal comes from queue. The header was never queued, so it can be unprepared and
        // closed without a reset.
        header.dwBufferLength = 100;
        EXPECT_EQ(ops->prepare(handle, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(ops->queue(handle, &header, sizeof header), MMSYSERR_INVALPARAM);
        EXPECT_EQ(ops->unprepare(handle, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
    }
}

// ---- Position -------------------------------------------------------------------------------

TEST_F(HostileWave, PositionKeepsToTheTimeRecord) {
    void* handle = open(kOut);
    // 4 bytes hold the whole wType field but not the value after it, and are refused like the
    // smaller sizes.
    for (UINT size : {0u, 1u, 3u, 4u, UINT{sizeof(MMTIME)} - 1}) {
        MMTIME* time = page_.place<MMTIME>(size, 0xEE);
        page_.expect_clean([&] {
            EXPECT_EQ(waveOutGetPosition(static_cast<HWAVEOUT>(handle), time, size),
                      MMSYSERR_INVALPARAM);
        });
        EXPECT_EQ(waveOutGetPosition(static_cast<HWAVEOUT>(handle), nullptr, size),
                  MMSYSERR_INVALPARAM);
    }
    // The call may answer in another unit than the one asked for and says so by rewriting wType. A
    // caller has to read that field before using the value.
    struct Case {
        UINT asked, answered;
    };
    // The first four types are answered as asked. The rest, known to the header or not, fall back
    // to TIME_BYTES with success, not an error.
    const Case cases[] = {{TIME_MS, TIME_MS},       {TIME_SAMPLES, TIME_SAMPLES},
                          {TIME_BYTES, TIME_BYTES}, {TIME_SMPTE, TIME_SMPTE},
                          {TIME_MIDI, TIME_BYTES},  {TIME_TICKS, TIME_BYTES},
                          {0, TIME_BYTES},          {0xFFFFFFFFu, TIME_BYTES}};
    for (const Case& c : cases)
        for (UINT size : {UINT{sizeof(MMTIME)}, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "type " << c.asked << " size " << size);
            MMTIME* time = page_.place<MMTIME>(sizeof(MMTIME), 0xEE);
            // Set after the block was filled with 0xEE, as wType is an input too: it names the
            // wanted unit.
            time->wType = c.asked;
            page_.expect_clean([&] {
                EXPECT_EQ(waveOutGetPosition(static_cast<HWAVEOUT>(handle), time, size),
                          MMSYSERR_NOERROR);
            });
            EXPECT_EQ(time->wType, c.answered);
        }
    EXPECT_EQ(kOut.close(handle), MMSYSERR_NOERROR);
}

// ---- Driver messages ------------------------------------------------------------------------

TEST_F(HostileWave, MessagesKeepToTheCallersBuffers) {
    for (const Ops* ops : kBoth) {
        SCOPED_TRACE(ops->name);
        void* handle = open(*ops);
        // Null stands for device 0 here, so the id and the open handle must give the same answers.
        for (void* target : {static_cast<void*>(nullptr), handle}) {
            // The name's size, then the name in a buffer of exactly that size.
            DWORD* size = page_.place<DWORD>(sizeof(DWORD));
            page_.expect_clean([&] {
                ASSERT_EQ(ops->message(target, DRV_QUERYDEVICEINTERFACESIZE,
                                       reinterpret_cast<DWORD_PTR>(size), 0),
                          MMSYSERR_NOERROR);
            });
            // A count of bytes, not characters, with the closing zero included. The ASSERT inside
            // the lambda above does not end the test, so the two below guard the index arithmetic
            // that follows.
            const DWORD bytes = *size;
            ASSERT_GE(bytes, 2u);
            ASSERT_EQ(bytes % 2, 0u);
            EXPECT_EQ(ops->message(target, DRV_QUERYDEVICEINTERFACESIZE, 0, 0),
                      MMSYSERR_INVALPARAM);
            // The buffer has just `bytes` bytes even when far more is claimed, so only the name
            // itself may be written. Where DWORD_PTR has 64 bits the last two values differ, and
            // both must pass.
            for (DWORD_PTR given : {DWORD_PTR{bytes}, DWORD_PTR{0xFFFFFFFFu}, ~DWORD_PTR{0}}) {
                auto* name = page_.place<WCHAR>(bytes, 0xEE);
                page_.expect_clean([&] {
                    EXPECT_EQ(ops->message(target, DRV_QUERYDEVICEINTERFACE,
                                           reinterpret_cast<DWORD_PTR>(name), given),
                              MMSYSERR_NOERROR);
                });
                // With two bytes a character, a size of 10 would put the closing zero at index 4.
                EXPECT_EQ(name[bytes / 2 - 1], 0) << "terminated";
            }
            // A size that cannot hold the whole name is refused, with no shortened copy. bytes - 1
            // lacks just half of the closing zero.
            for (DWORD_PTR given : {DWORD_PTR{0}, DWORD_PTR{1}, DWORD_PTR{bytes - 1}}) {
                auto* name = page_.place<WCHAR>(given, 0xEE);
                page_.expect_clean([&] {
                    EXPECT_EQ(ops->message(target, DRV_QUERYDEVICEINTERFACE,
                                           reinterpret_cast<DWORD_PTR>(name), given),
                              MMSYSERR_INVALPARAM);
                });
            }
            EXPECT_EQ(ops->message(target, DRV_QUERYDEVICEINTERFACE, 0, bytes),
                      MMSYSERR_INVALPARAM);
            // Messages the front does not know, with pointers to nothing in particular.
            for (UINT message : {0u, 1u, DRV_RESERVED, DRV_QUERYDEVICEINTERFACE - 1,
                                 DRV_QUERYDEVICEINTERFACESIZE + 1, 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message() << "message " << message);
                // A block of 0 bytes is a pointer to the page end itself, so touching even one
                // byte behind either parameter faults.
                BYTE* param = page_.place(0);
                page_.expect_clean([&] {
                    EXPECT_EQ(ops->message(target, message, reinterpret_cast<DWORD_PTR>(param),
                                           reinterpret_cast<DWORD_PTR>(param)),
                              MMSYSERR_NOTSUPPORTED);
                });
            }
        }
        EXPECT_EQ(ops->close(handle), MMSYSERR_NOERROR);
    }
}

TEST_F(HostileWave, MessagesRefuseTargetsThatNameNothing) {
    for (const Ops* ops : kBoth) {
        std::vector<BadHandle> bad = bad_handles(*ops);
        const UINT count = ops->count();
        for (const BadHandle& h : bad) {
            SCOPED_TRACE(std::string(ops->name) + ", " + h.what);
            // There is no room for the answer, so the target must be refused before the size is
            // written.
            DWORD* size = page_.place<DWORD>(0);
            page_.expect_clean([&] {
                EXPECT_EQ(ops->message(h.value, DRV_QUERYDEVICEINTERFACESIZE,
                                       reinterpret_cast<DWORD_PTR>(size), 0),
                          MMSYSERR_INVALHANDLE);
                // An unknown message on a bad target gives the handle error and not
                // MMSYSERR_NOTSUPPORTED, so the target is checked first.
                EXPECT_EQ(ops->message(h.value, 0x1234, 0, 0), MMSYSERR_INVALHANDLE);
            });
        }
        // The mapper has no interface name of its own on this profile.
        for (UINT_PTR id : {UINT_PTR{WAVE_MAPPER}, static_cast<UINT_PTR>(-1)}) {
            SCOPED_TRACE(testing::Message() << ops->name << " mapper " << id);
            BYTE* param = page_.place(0);
            page_.expect_clean([&] {
                // Known and unknown messages get the same answer, and the parameter, which points
                // at the page end, is left alone.
                for (UINT message : {DRV_QUERYDEVICEINTERFACESIZE, DRV_QUERYDEVICEINTERFACE, 0u}) {
                    EXPECT_EQ(ops->message(reinterpret_cast<void*>(id), message,
                                           reinterpret_cast<DWORD_PTR>(param), 0x100),
                              MMSYSERR_NOTSUPPORTED);
                }
            });
        }
        // Small values are read as device ids and larger ones as handles: 0xFFFF gives
        // MMSYSERR_BADDEVICEID, while the made-up 0x12345678 above gives MMSYSERR_INVALHANDLE.
        for (UINT_PTR id : {UINT_PTR{count}, UINT_PTR{count + 1}, UINT_PTR{0xFFFF}}) {
            SCOPED_TRACE(testing::Message() << ops->name << " id " << id);
            DWORD* size = page_.place<DWORD>(0);
            page_.expect_clean([&] {
                EXPECT_EQ(ops->message(reinterpret_cast<void*>(id), DRV_QUERYDEVICEINTERFACESIZE,
                                       reinterpret_cast<DWORD_PTR>(size), 0),
                          MMSYSERR_BADDEVICEID);
            });
        }
        release_bad_handles();
    }
}

}  // namespace
