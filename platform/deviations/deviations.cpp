// The deviations layer: each point of deviations.h over the records a profile filled.
#include "platform/deviations/deviations.h"

#include <algorithm>

namespace mmdrv {
namespace {

// Formats the layer lets a device open although none takes them: PCM whose samples are
// a whole number of bytes once rounded up, at most 8 channels.
constexpr WORD kMostChannels = 8;

}  // namespace

Deviations::Deviations(DeviationSet set) : set_(std::move(set)) {}

const WaveQuirks& Deviations::wave(const WaveSubject& subject) const {
    static const WaveQuirks none;
    const bool output = subject.direction == Direction::output;
    if (subject.mapper) return output ? set_.mapper_output : set_.mapper_input;
    const std::vector<WaveQuirks>& devices = output ? set_.outputs : set_.inputs;
    return subject.id < devices.size() ? devices[subject.id] : none;
}

const MixerQuirks* Deviations::mixer(UINT mixer) const {
    return mixer < set_.mixers.size() ? &set_.mixers[mixer] : nullptr;
}

std::optional<MMRESULT> Deviations::answer(const WaveSubject& subject,
                                           const CallFacts& call) const {
    return match_result_rule(wave(subject).answers, call);
}

std::optional<MMRESULT> Deviations::answer_after_rules(const WaveSubject& subject,
                                                       const CallFacts& call) const {
    return match_result_rule(wave(subject).answers_after_rules, call);
}

std::optional<MMRESULT> Deviations::mixer_answer(UINT id, const CallFacts& call) const {
    const MixerQuirks* quirks = mixer(id);
    if (!quirks) return std::nullopt;
    return match_result_rule(quirks->answers, call);
}

std::optional<MMRESULT> Deviations::unknown_id_answer(Direction direction,
                                                      const CallFacts& call) const {
    return match_result_rule(
        direction == Direction::output ? set_.unknown_output : set_.unknown_input, call);
}

std::optional<MMRESULT> Deviations::unknown_mixer_answer(const CallFacts& call) const {
    return match_result_rule(set_.unknown_mixer, call);
}

bool Deviations::caps_without_devices(Direction direction) const {
    return wave(WaveSubject{direction, true, 0}).caps_without_devices;
}

void Deviations::announce(const WaveSubject& subject, WaveDeviceInfo* info) const {
    const WaveQuirks& quirks = wave(subject);
    info->formats &= ~quirks.hidden_formats;
    if (quirks.interface_name) info->interface_name = *quirks.interface_name;
    if (quirks.smpte_fps) info->smpte_fps = *quirks.smpte_fps;
}

DWORD Deviations::interface_size(const WaveSubject& subject, DWORD bytes) const {
    return wave(subject).interface_size.value_or(bytes);
}

void Deviations::before_reading_format(const WaveSubject& subject,
                                       const WAVEFORMATEX* record) const {
    if (wave(subject).reads_pcm_cbsize && record && record->wFormatTag == WAVE_FORMAT_PCM) {
        volatile WORD extra = record->cbSize;
        (void)extra;
    }
}

std::optional<WaveFormat> Deviations::in_place_of_refused(const WaveSubject& subject,
                                                          const WaveFormat& wanted) const {
    if (!wave(subject).accepts_impossible) return std::nullopt;
    // A record no device takes, read as what it seems to mean: whole bytes per sample.
    if (wanted.tag != WAVE_FORMAT_PCM || wanted.channels == 0 || wanted.samples_per_sec == 0 ||
        wanted.bits_per_sample == 0 || wanted.bits_per_sample > 32)
        return std::nullopt;
    WaveFormat instead = wanted;
    instead.bits_per_sample = static_cast<WORD>((wanted.bits_per_sample + 7) / 8 * 8);
    instead.channels = std::min(wanted.channels, kMostChannels);
    return instead;
}

std::optional<WaveFormat> Deviations::rewrite_after_open(const WaveSubject& subject,
                                                         const WaveFormat& opened) const {
    const WaveQuirks& quirks = wave(subject);
    if (!quirks.rewrite_rate && !quirks.rewrite_bits && !quirks.rewrite_channels)
        return std::nullopt;
    WaveFormat rewritten = opened;
    rewritten.samples_per_sec = quirks.rewrite_rate.value_or(opened.samples_per_sec);
    rewritten.bits_per_sample = quirks.rewrite_bits.value_or(opened.bits_per_sample);
    rewritten.channels = quirks.rewrite_channels.value_or(opened.channels);
    return rewritten;
}

NotificationTiming Deviations::notice(const WaveSubject& subject, WaveNotice notice) const {
    const WaveQuirks& quirks = wave(subject);
    switch (notice) {
        case WaveNotice::open:
            return quirks.open_notification;
        case WaveNotice::done:
            return quirks.done_notification;
        case WaveNotice::close:
            return quirks.close_notification;
    }
    return {};
}

int64_t Deviations::position_bytes(const WaveSubject& subject, int64_t bytes) const {
    return bytes + wave(subject).position_offset;
}

UINT Deviations::position_format(const WaveSubject& subject, UINT asked) const {
    for (const auto& [from, to] : wave(subject).time_format_answers)
        if (from == asked) return to;
    return asked;
}

const ControlQuirk* Deviations::control(UINT id, DWORD control_id) const {
    const MixerQuirks* quirks = mixer(id);
    return quirks ? quirks->control(control_id) : nullptr;
}

std::optional<MMRESULT> Deviations::control_read(UINT id, DWORD control_id, DWORD channels) const {
    const ControlQuirk* quirk = control(id, control_id);
    if (!quirk) return std::nullopt;
    if (quirk->channels_read_result && channels > 1) return *quirk->channels_read_result;
    if (quirk->read_result_after_write) {
        std::lock_guard lock(mutex_);
        auto written = writes_taken_.find({id, control_id});
        if (written != writes_taken_.end() && written->second > 0)
            return *quirk->read_result_after_write;
    }
    if (quirk->unfilled_reads) return MMSYSERR_NOERROR;
    return std::nullopt;
}

std::optional<MMRESULT> Deviations::control_write(UINT id, DWORD control_id) const {
    const ControlQuirk* quirk = control(id, control_id);
    if (!quirk) return std::nullopt;
    if (quirk->ignore_writes && !quirk->write_result) return MMSYSERR_NOERROR;
    std::lock_guard lock(mutex_);
    uint32_t& taken = writes_taken_[{id, control_id}];
    if (quirk->write_result && taken >= quirk->writes_taken) return *quirk->write_result;
    ++taken;
    return std::nullopt;
}

DWORD Deviations::stored_value(UINT id, DWORD control_id, DWORD value) const {
    const ControlQuirk* quirk = control(id, control_id);
    return quirk ? value + static_cast<DWORD>(quirk->readback_offset) : value;
}

}  // namespace mmdrv
