// The deviations layer: each point of deviations.h over the records a profile filled.
#include "platform/deviations/deviations.h"

#include <algorithm>

namespace mmdev {
namespace {

// Formats the layer lets a device open although none takes them: PCM whose samples are
// a whole number of bytes once rounded up, at most 8 channels.
constexpr WORD kMostChannels = 8;

}  // namespace

Deviations::Deviations(DeviationSet set) : set_(std::move(set)) {}

const WaveDeviations& Deviations::wave(const WaveSubject& subject) const {
    static const WaveDeviations none;
    const bool output = subject.direction == mmdrv::Direction::output;
    if (subject.mapper) return output ? set_.mapper_output : set_.mapper_input;
    const std::vector<WaveDeviations>& devices = output ? set_.outputs : set_.inputs;
    return subject.id < devices.size() ? devices[subject.id] : none;
}

const MixerDeviations* Deviations::mixer(UINT mixer) const {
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
    const MixerDeviations* deviations = mixer(id);
    if (!deviations) return std::nullopt;
    return match_result_rule(deviations->answers, call);
}

std::optional<MMRESULT> Deviations::unknown_id_answer(mmdrv::Direction direction,
                                                      const CallFacts& call) const {
    return match_result_rule(
        direction == mmdrv::Direction::output ? set_.unknown_output : set_.unknown_input, call);
}

std::optional<MMRESULT> Deviations::unknown_mixer_answer(const CallFacts& call) const {
    return match_result_rule(set_.unknown_mixer, call);
}

bool Deviations::caps_without_devices(mmdrv::Direction direction) const {
    return wave(WaveSubject{direction, true, 0}).caps_without_devices;
}

void Deviations::announce(const WaveSubject& subject, mmdrv::WaveDeviceInfo* info) const {
    info->formats = announced_formats(subject, info->formats);
    if (const auto& name = wave(subject).interface_name) info->interface_name = *name;
    info->smpte_fps = announced_smpte_fps(subject, info->smpte_fps);
}

DWORD Deviations::announced_formats(const WaveSubject& subject, DWORD formats) const {
    return formats & ~wave(subject).hidden_formats;
}

BYTE Deviations::announced_smpte_fps(const WaveSubject& subject, BYTE fps) const {
    return wave(subject).smpte_fps.value_or(fps);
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

std::optional<mmcommon::WaveFormat> Deviations::in_place_of_refused(
    const WaveSubject& subject, const mmcommon::WaveFormat& wanted) const {
    if (!wave(subject).accepts_impossible) return std::nullopt;
    // A record no device takes, read as what it seems to mean: whole bytes per sample.
    if (wanted.tag != WAVE_FORMAT_PCM || wanted.channels == 0 || wanted.samples_per_sec == 0 ||
        wanted.bits_per_sample == 0 || wanted.bits_per_sample > 32)
        return std::nullopt;
    mmcommon::WaveFormat instead = wanted;
    instead.bits_per_sample = static_cast<WORD>((wanted.bits_per_sample + 7) / 8 * 8);
    instead.channels = std::min(wanted.channels, kMostChannels);
    return instead;
}

std::optional<mmcommon::WaveFormat> Deviations::rewrite_after_open(
    const WaveSubject& subject, const mmcommon::WaveFormat& opened) const {
    const WaveDeviations& deviations = wave(subject);
    if (!deviations.rewrite_rate && !deviations.rewrite_bits && !deviations.rewrite_channels)
        return std::nullopt;
    mmcommon::WaveFormat rewritten = opened;
    rewritten.samples_per_sec = deviations.rewrite_rate.value_or(opened.samples_per_sec);
    rewritten.bits_per_sample = deviations.rewrite_bits.value_or(opened.bits_per_sample);
    rewritten.channels = deviations.rewrite_channels.value_or(opened.channels);
    return rewritten;
}

NotificationTiming Deviations::notice(const WaveSubject& subject, WaveNotice notice) const {
    const WaveDeviations& deviations = wave(subject);
    switch (notice) {
        case WaveNotice::open:
            return deviations.open_notification;
        case WaveNotice::done:
            return deviations.done_notification;
        case WaveNotice::close:
            return deviations.close_notification;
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

const ControlDeviation* Deviations::control(UINT id, DWORD control_id) const {
    const MixerDeviations* deviations = mixer(id);
    return deviations ? deviations->control(control_id) : nullptr;
}

std::optional<MMRESULT> Deviations::control_read(UINT id, DWORD control_id, DWORD channels) const {
    const ControlDeviation* deviation = control(id, control_id);
    if (!deviation) return std::nullopt;
    if (deviation->channels_read_result && channels > 1) return *deviation->channels_read_result;
    if (deviation->read_result_after_write) {
        std::lock_guard lock(mutex_);
        auto written = writes_taken_.find({id, control_id});
        if (written != writes_taken_.end() && written->second > 0)
            return *deviation->read_result_after_write;
    }
    if (deviation->unfilled_reads) return MMSYSERR_NOERROR;
    return std::nullopt;
}

std::optional<MMRESULT> Deviations::control_write(UINT id, DWORD control_id) const {
    const ControlDeviation* deviation = control(id, control_id);
    if (!deviation) return std::nullopt;
    if (deviation->ignore_writes && !deviation->write_result) return MMSYSERR_NOERROR;
    std::lock_guard lock(mutex_);
    uint32_t& taken = writes_taken_[{id, control_id}];
    if (deviation->write_result && taken >= deviation->writes_taken)
        return *deviation->write_result;
    ++taken;
    return std::nullopt;
}

DWORD Deviations::stored_value(UINT id, DWORD control_id, DWORD value) const {
    const ControlDeviation* deviation = control(id, control_id);
    return deviation ? value + static_cast<DWORD>(deviation->readback_offset) : value;
}

}  // namespace mmdev
