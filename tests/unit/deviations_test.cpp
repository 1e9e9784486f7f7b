// Deviations a profile installs beside the driver that are not a device's own: answers for
// ids that name nothing, and platform faults (kernel calls failing on their Nth use).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel/faults.h"
#include "platform/mmsystem.h"
#include "platform/selection/selection.h"
#include "test_profiles.h"

namespace {

// One device of each kind makes id 0 valid and id 1 the first that names nothing. Tests append
// further tables to this text, which works because it ends in a newline and a new table header
// closes the mixer's table.
const char* const devices = R"(
[[output]]
name = "Out"
formats = ["4S16"]
[[input]]
name = "In"
formats = ["4S16"]
[[mixer]]
name = "Mixer"
)";

// The assertion returns from this helper only, so a test whose profile is refused still goes on to
// its next statement.
void load(const std::string& text) {
    mmprofile::ProfileReason error;
    ASSERT_TRUE(test_profiles::use_text(text, "deviations.toml", &error))
        << mmprofile::describe(error);
}

// 16-bit stereo takes 4 bytes a frame, and 44100 frames of 4 bytes give the 176400 bytes a second.
WAVEFORMATEX pcm() {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
}

struct UnknownIdCalls {
    MMRESULT out_caps, out_open, in_caps_w, in_open, mixer_caps, mixer_open;
    MMRESULT known_out_caps, mapper_caps;
};

// Each call on the first id past the devices, and on ids that do name something.
UnknownIdCalls call_unknown_ids() {
    UnknownIdCalls r;
    WAVEOUTCAPSA out_caps;
    WAVEINCAPSW in_caps;
    MIXERCAPSA mixer_caps;
    WAVEFORMATEX format = pcm();
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    HMIXER mixer = nullptr;
    r.out_caps = waveOutGetDevCapsA(1, &out_caps, sizeof out_caps);
    // The handles are neither checked nor closed. Only the result code counts, even where a rule
    // answers success.
    r.out_open = waveOutOpen(&out, 1, &format, 0, 0, CALLBACK_NULL);
    r.in_caps_w = waveInGetDevCapsW(1, &in_caps, sizeof in_caps);
    r.in_open = waveInOpen(&in, 1, &format, 0, 0, CALLBACK_NULL);
    r.mixer_caps = mixerGetDevCapsA(1, &mixer_caps, sizeof mixer_caps);
    r.mixer_open = mixerOpen(&mixer, 1, 0, 0, 0);
    r.known_out_caps = waveOutGetDevCapsA(0, &out_caps, sizeof out_caps);
    // WAVE_MAPPER is the largest UINT, so by number it lies past the devices too, yet it must not
    // count as unknown.
    r.mapper_caps = waveOutGetDevCapsA(WAVE_MAPPER, &out_caps, sizeof out_caps);
    return r;
}

// The same calls run under two profiles that differ only in their unknown_id tables, so a changed
// result comes from those tables.
TEST(UnknownIds, AnswerInPlaceOfTheBadDeviceId) {
    load(devices);
    UnknownIdCalls plain = call_unknown_ids();
    for (MMRESULT rc : {plain.out_caps, plain.out_open, plain.in_caps_w, plain.in_open,
                        plain.mixer_caps, plain.mixer_open})
        EXPECT_EQ(rc, MMSYSERR_BADDEVICEID);

    // A rule is found by direction and exact operation name. waveInOpen has none, so the input
    // rule for the wide capabilities must not reach it.
    load(std::string(devices) + R"(
[[unknown_id.output]]
operation = "waveOutGetDevCapsA"
result = "MMSYSERR_NODRIVER"
[[unknown_id.output]]
operation = "waveOutOpen"
result = "MMSYSERR_NOERROR"
[[unknown_id.input]]
operation = "waveInGetDevCapsW"
result = "MMSYSERR_NOTSUPPORTED"
[[unknown_id.mixer]]
operation = "mixerGetDevCapsA"
result = "MMSYSERR_INVALHANDLE"
[[unknown_id.mixer]]
operation = "mixerOpen"
result = "MMSYSERR_NOMEM"
)");
    UnknownIdCalls odd = call_unknown_ids();
    EXPECT_EQ(odd.out_caps, MMSYSERR_NODRIVER);
    EXPECT_EQ(odd.out_open, MMSYSERR_NOERROR);
    EXPECT_EQ(odd.in_caps_w, MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(odd.in_open, MMSYSERR_BADDEVICEID);  // no answer for it
    EXPECT_EQ(odd.mixer_caps, MMSYSERR_INVALHANDLE);
    EXPECT_EQ(odd.mixer_open, MMSYSERR_NOMEM);
    // Ids that name a device or the mapper are not unknown.
    EXPECT_EQ(odd.known_out_caps, MMSYSERR_NOERROR);
    EXPECT_EQ(odd.mapper_caps, MMSYSERR_NOERROR);
}

// A driver of its own, not the virtual one: one output device that takes nothing.
class BareDriver : public mmdrv::Driver {
  public:
    BareDriver() {
        // Two formats let the test hide one and still see the other reported.
        device_.name = "Bare";
        device_.formats = WAVE_FORMAT_4S16 | WAVE_FORMAT_4M16;
    }
    UINT device_count(mmdrv::Direction direction) override {
        return direction == mmdrv::Direction::output ? 1 : 0;
    }
    const mmdrv::WaveDeviceInfo& device_info(mmdrv::Direction, UINT) override { return device_; }
    // The test asks for capabilities only, so refusing formats and opens does not disturb it.
    bool takes_format(mmdrv::Direction, UINT, const mmcommon::WaveFormat&) override {
        return false;
    }
    MMRESULT open_stream(mmdrv::Direction, UINT, const mmcommon::WaveFormat&,
                         std::unique_ptr<mmdrv::WaveStream>*) override {
        return MMSYSERR_NOTSUPPORTED;
    }
    UINT mixer_count() override { return 0; }
    const mmdrv::MixerInfo& mixer_info(UINT) override { return mixer_; }
    MMRESULT get_control_value(UINT, DWORD, DWORD, DWORD*) override {
        return MMSYSERR_NOTSUPPORTED;
    }
    MMRESULT set_control_value(UINT, DWORD, DWORD, DWORD) override { return MMSYSERR_NOTSUPPORTED; }

  private:
    mmdrv::WaveDeviceInfo device_;
    mmdrv::MixerInfo mixer_;
};

// The layer knows devices by id only: installed beside any driver, it answers the same.
TEST(DeviationLayer, WorksOverAnyDriver) {
    mmdev::DeviationSet set;
    // The index in outputs is the device id, so one entry covers id 0.
    set.outputs.resize(1);
    mmdev::ResultRule rule;
    rule.operation = "waveOutGetDevCapsA";
    rule.result = MMSYSERR_NODRIVER;
    set.outputs[0].answers.push_back(rule);
    // Hiding takes the bit out of what the driver reports: 4S16 | 4M16 becomes 4M16 alone, as the
    // wide call below sees.
    set.outputs[0].hidden_formats = WAVE_FORMAT_4S16;
    mmselect::use_for_tests({std::make_unique<BareDriver>(), std::move(set)});

    WAVEOUTCAPSA caps;
    EXPECT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NODRIVER);
    WAVEOUTCAPSW wide;
    EXPECT_EQ(waveOutGetDevCapsW(0, &wide, sizeof wide), MMSYSERR_NOERROR);
    EXPECT_EQ(wide.dwFormats, static_cast<DWORD>(WAVE_FORMAT_4M16));

    // The same driver without a deviation set answers normally, which shows that the earlier error
    // came from the layer.
    mmselect::use_for_tests({std::make_unique<BareDriver>()});
    EXPECT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
}

// Each faulty call fails on exactly the use named, with the error given, and works before
// and after it.
TEST(PlatformFaults, TheNamedUseFailsWithItsError) {
    DWORD page = 0;
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
    }
    struct Case {
        kernel::FaultyCall call;
        // One use: true when it succeeded; the resource is released again.
        bool (*use)(DWORD page);
    } cases[] = {
        {kernel::FaultyCall::create_event,
         [](DWORD) {
             HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
             if (event) CloseHandle(event);
             return event != nullptr;
         }},
        {kernel::FaultyCall::virtual_alloc,
         [](DWORD size) {
             void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
             if (block) VirtualFree(block, 0, MEM_RELEASE);
             return block != nullptr;
         }},
        {kernel::FaultyCall::virtual_protect,
         [](DWORD size) {
             // Being static, the block is allocated on the first call and kept for the rest of the
             // process, so later calls count as uses of VirtualProtect alone. Asking for the
             // protection it already has keeps it writable.
             static void* block =
                 VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
             DWORD old = 0;
             return VirtualProtect(block, size, PAGE_READWRITE, &old) != FALSE;
         }},
        {kernel::FaultyCall::heap_alloc,
         [](DWORD) {
             void* block = HeapAlloc(GetProcessHeap(), 0, 16);
             if (block) HeapFree(GetProcessHeap(), 0, block);
             return block != nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        c.use(page);  // the protect case allocates its block before the faults are set
        // The entry holds the call, the use that fails and the error it leaves. Counting starts
        // here, so the warm-up call above does not count: the first use succeeds, the second fails
        // with 1234 and the third succeeds.
        kernel::set_platform_faults({{c.call, 2, 1234}});
        EXPECT_TRUE(c.use(page));
        // Clearing the last error first means that 1234 below can only come from the failing use.
        SetLastError(0);
        EXPECT_FALSE(c.use(page));
        EXPECT_EQ(GetLastError(), 1234u);
        EXPECT_TRUE(c.use(page));
        // The next case must not inherit this fault. The checks above are EXPECTs, so a failed one
        // still lets the loop reach this line.
        kernel::set_platform_faults({});
    }
}

TEST(PlatformFaults, AProfileInstallsThemAndTheNextProfileClearsThem) {
    // With no error key, a failed HeapAlloc leaves ERROR_NOT_ENOUGH_MEMORY. Only use 1 is named,
    // so the second allocation succeeds.
    load(std::string(devices) + "[[fault]]\ncall = \"HeapAlloc\"\nuse = 1\n");
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    void* block = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_NE(block, nullptr);
    HeapFree(GetProcessHeap(), 0, block);

    // The new profile replaces the HeapAlloc fault. Its call is named without the A suffix but
    // applies to CreateEventA, and its error key overrides the default error.
    load(std::string(devices) +
         "[[fault]]\ncall = \"CreateEvent\"\nuse = 1\nerror = \"ERROR_OUTOFMEMORY\"\n");
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));

    load(devices);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(event, nullptr);
    CloseHandle(event);
}

// The reported key says what is wrong: a bad value or an unknown key gives its own path, while a
// missing key, such as use in the third case, gives the path of the table. Uses count from 1, so 0
// is refused.
TEST(PlatformFaults, BrokenFaultTablesAreRefused) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"[[fault]]\ncall = \"malloc\"\nuse = 1\n", "fault[0].call"},
        {"[[fault]]\ncall = \"HeapAlloc\"\nuse = 0\n", "fault[0].use"},
        {"[[fault]]\ncall = \"HeapAlloc\"\n", "fault[0]"},
        {"[[fault]]\ncall = \"HeapAlloc\"\nuse = 1\nerror = \"ENOMEM\"\n", "fault[0].error"},
        {"[[fault]]\ncall = \"HeapAlloc\"\nuse = 1\nwhen = 2\n", "fault[0].when"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mmprofile::ProfileReason error;
        EXPECT_FALSE(test_profiles::use_text(c.text, "faults.toml", &error));
        EXPECT_EQ(error.key, c.key);
    }
}

}  // namespace
