#include "platform/drivers/alsa/alsa_devices.h"

#include <cstring>
#include <memory>

#include "platform/drivers/alsa/alsa_bounded.h"

namespace mmdrv::alsa {

namespace {

// Plugin aliases that stand for no device of their own: they convert for the default
// device (lavrate, samplerate, speexrate, upmix, vdownmix) or belong to other sound
// systems (arcam_av is a serial-port amplifier, and alsa-lib 1.2.8 crashes opening it
// without one), and the null plugin, which plays nothing. `alsa:NAME` still opens any of
// them.
constexpr const char* kSkippedNames[] = {"arcam_av", "jack",       "lavrate", "null",
                                         "oss",      "samplerate", "speex",   "speexrate",
                                         "upmix",    "usbstream",  "vdownmix"};

std::string hint_text(void* hint, const char* id) {
    char* text = snd_device_name_get_hint(hint, id);
    if (!text) return {};
    std::string out = text;
    free(text);
    return out;
}

std::string joined_lines(std::string text) {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, ", ");
    return text;
}

struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&p); }
    ~HwParams() {
        if (p) snd_pcm_hw_params_free(p);
    }
};

struct SwParams {
    snd_pcm_sw_params_t* p = nullptr;
    SwParams() { snd_pcm_sw_params_malloc(&p); }
    ~SwParams() {
        if (p) snd_pcm_sw_params_free(p);
    }
};

// The hardware parameters of `format` narrowed on `params`; 0 or a negative errno.
int narrow(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, const AlsaFormat& format) {
    int rc = snd_pcm_hw_params_any(pcm, params);
    if (rc < 0) return rc;
    if ((rc = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (rc = snd_pcm_hw_params_set_format(pcm, params, format.sample)) < 0 ||
        (rc = snd_pcm_hw_params_set_channels(pcm, params, format.channels)) < 0)
        return rc;
    return 0;
}

}  // namespace

bool skipped_by_default(const std::string& name) {
    for (const char* skipped : kSkippedNames)
        if (name == skipped) return true;
    return false;
}

snd_pcm_stream_t pcm_stream(Direction direction) {
    return direction == Direction::output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

std::vector<PcmDevice> list_pcm_devices(Direction direction) {
    std::vector<PcmDevice> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    const char* wanted = direction == Direction::output ? "Output" : "Input";
    for (void** hint = hints; *hint; ++hint) {
        std::string name = hint_text(*hint, "NAME");
        std::string ioid = hint_text(*hint, "IOID");
        // No IOID: the device has both directions.
        if (name.empty() || (!ioid.empty() && ioid != wanted) || skipped_by_default(name)) continue;
        std::string description = joined_lines(hint_text(*hint, "DESC"));
        out.push_back({name, description.empty() ? name : description});
    }
    snd_device_name_free_hint(hints);
    return out;
}

static int open_now(const std::string& name, Direction direction, const AlsaFormat& format,
                    unsigned buffer_us, snd_pcm_t** out) {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, name.c_str(), pcm_stream(direction), SND_PCM_NONBLOCK);
    if (rc < 0) return rc;
    HwParams hw;
    SwParams sw;
    unsigned buffer = buffer_us, period = buffer_us / 4;
    snd_pcm_uframes_t buffer_frames = 0;
    if (!hw.p || !sw.p) {
        rc = -ENOMEM;
    } else if ((rc = narrow(pcm, hw.p, format)) >= 0 &&
               (rc = snd_pcm_hw_params_set_rate(pcm, hw.p, format.rate, 0)) >= 0) {
        // Near values: a device keeps its own granularity.
        snd_pcm_hw_params_set_buffer_time_near(pcm, hw.p, &buffer, nullptr);
        snd_pcm_hw_params_set_period_time_near(pcm, hw.p, &period, nullptr);
        if ((rc = snd_pcm_hw_params(pcm, hw.p)) >= 0 &&
            (rc = snd_pcm_hw_params_get_buffer_size(hw.p, &buffer_frames)) >= 0 &&
            (rc = snd_pcm_sw_params_current(pcm, sw.p)) >= 0) {
            // Playback starts with its first frames, so that a buffer shorter than the
            // device's starts at once; capture starts when asked (snd_pcm_start).
            snd_pcm_uframes_t start = direction == Direction::output ? 1 : buffer_frames * 2;
            if ((rc = snd_pcm_sw_params_set_start_threshold(pcm, sw.p, start)) >= 0)
                rc = snd_pcm_sw_params(pcm, sw.p);
        }
    }
    if (rc < 0) {
        snd_pcm_close(pcm);
        return rc;
    }
    *out = pcm;
    return 0;
}

// The parameters are installed, not only tested: a plugin may take a format in its
// parameter space that its slave then refuses (the pulse plugin takes mu-law at 8 kHz, which
// the server may not connect), and what is asked is whether the format opens.
static bool ask(snd_pcm_t* pcm, const AlsaFormat& format) {
    HwParams hw;
    if (!hw.p || narrow(pcm, hw.p, format) < 0 ||
        snd_pcm_hw_params_test_rate(pcm, hw.p, format.rate, 0) != 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw.p, format.rate, 0) < 0)
        return false;
    bool opens = snd_pcm_hw_params(pcm, hw.p) == 0;
    snd_pcm_hw_free(pcm);
    return opens;
}

int open_pcm(const std::string& name, Direction direction, const AlsaFormat& format,
             unsigned buffer_us, snd_pcm_t** out) {
    struct Opened {
        std::mutex mutex;
        bool abandoned = false;
        snd_pcm_t* pcm = nullptr;
        int rc = 0;
    };
    auto opened = std::make_shared<Opened>();
    bool answered = call_bounded([opened, name, direction, format, buffer_us] {
        snd_pcm_t* pcm = nullptr;
        int rc = open_now(name, direction, format, buffer_us, &pcm);
        std::lock_guard lock(opened->mutex);
        if (opened->abandoned) {
            if (rc == 0) snd_pcm_close(pcm);
            return;
        }
        opened->pcm = pcm;
        opened->rc = rc;
    });
    std::lock_guard lock(opened->mutex);
    if (!answered) {
        opened->abandoned = true;
        return -ETIMEDOUT;
    }
    if (opened->rc == 0) *out = opened->pcm;
    return opened->rc;
}

bool FormatProbe::takes(const WaveFormat& wave) {
    std::optional<AlsaFormat> format = to_alsa_format(wave);
    if (!format) return false;
    auto key = std::tuple{static_cast<int>(format->sample), format->channels, format->rate};
    std::lock_guard lock(mutex_);
    auto known = known_.find(key);
    if (known != known_.end()) return known->second;
    if (stalled_) return false;
    // A device that is busy (a stream of ours holds it) answers from what it said before;
    // for a format not asked yet, it cannot say yes.
    auto answer = std::make_shared<std::atomic<int>>(-1);
    if (!call_bounded([answer, name = name_, direction = direction_, f = *format] {
            snd_pcm_t* pcm = nullptr;
            if (snd_pcm_open(&pcm, name.c_str(), pcm_stream(direction), SND_PCM_NONBLOCK) < 0) {
                *answer = -2;
                return;
            }
            *answer = ask(pcm, f) ? 1 : 0;
            snd_pcm_close(pcm);
        })) {
        stalled_ = true;
        return false;
    }
    if (*answer == -2) return false;
    known_[key] = *answer == 1;
    return *answer == 1;
}

std::optional<DWORD> FormatProbe::capability_bits(int* error) {
    struct Answer {
        int rc = 0;
        std::vector<std::pair<AlsaFormat, DWORD>> taken;  // the format and its bit
    };
    auto answer = std::make_shared<Answer>();
    if (!call_bounded([answer, name = name_, direction = direction_] {
            snd_pcm_t* pcm = nullptr;
            answer->rc = snd_pcm_open(&pcm, name.c_str(), pcm_stream(direction), SND_PCM_NONBLOCK);
            if (answer->rc < 0) return;
            for (const mmcommon::CapsBit& caps : mmcommon::caps_bits) {
                auto format =
                    to_alsa_format(mmcommon::pcm_format(caps.rate, caps.bits, caps.channels));
                if (format) answer->taken.emplace_back(*format, ask(pcm, *format) ? caps.bit : 0);
            }
            snd_pcm_close(pcm);
        })) {
        stalled_ = true;
        *error = -ETIMEDOUT;
        return std::nullopt;
    }
    *error = answer->rc;
    if (*error < 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    DWORD bits = 0;
    for (const auto& [format, bit] : answer->taken) {
        known_[std::tuple{static_cast<int>(format.sample), format.channels, format.rate}] =
            bit != 0;
        bits |= bit;
    }
    return bits;
}

}  // namespace mmdrv::alsa
