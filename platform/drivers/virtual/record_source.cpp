// Rendering the signal of an input device in the format of a capture stream.
#include "platform/drivers/virtual/record_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <vector>

#include "platform/common/g711.h"
#include "platform/common/wave_formats.h"
#include "platform/drivers/virtual/loopback.h"
#include "platform/drivers/virtual/sample_codecs.h"

namespace mmdrv::virt {
namespace {

BYTE silence_byte(const WaveFormat& format) {
    switch (format.tag) {
        case WAVE_FORMAT_MULAW:
            return 0xFF;
        case WAVE_FORMAT_ALAW:
            return 0xD5;
        default:
            break;
    }
    return mmcommon::is_linear_pcm(format) && format.bits_per_sample == 8 ? 0x80 : 0x00;
}

// Sample n of the tone is amplitude * sin(2 pi frequency n / rate), full scale 2^31 - 1.
int32_t tone_value(double amplitude, double step, uint64_t n) {
    return static_cast<int32_t>(amplitude * std::sin(step * static_cast<double>(n)) * 2147483647.0);
}

double tone_step(const VirtualDevice& device, DWORD rate) {
    return 2.0 * std::numbers::pi * device.frequency / rate;
}

// The same value in every channel of the frame.
void write_tone_frame(const WaveFormat& format, bool pcm, int32_t value, BYTE* frame) {
    const WORD width = format.bits_per_sample / 8;
    if (pcm) {
        mmcommon::write_sample(frame, format.bits_per_sample, value);
    } else {
        int16_t sample = static_cast<int16_t>(value >> 16);
        frame[0] = format.tag == WAVE_FORMAT_MULAW ? mmcommon::mulaw_of(sample)
                                                   : mmcommon::alaw_of(sample);
    }
    for (WORD c = 1; c < format.channels; ++c) std::memcpy(frame + c * width, frame, width);
}

// A tone of a whole frequency repeats every rate / gcd(rate, frequency) frames: its sample
// values are computed for one period per rate (as 32-bit mono PCM), and its bytes for one
// period per format; every buffer is then copied out of the bytes, frame n being frame
// n mod period. Those of the last few MiB are kept, the least recently used going first
// (a run that records every format of several devices in turn meets each again). Periods too
// long to keep, and tones of a fractional frequency, are rendered frame by frame instead.
struct ToneValues {
    double frequency, amplitude;
    DWORD rate;
    std::vector<BYTE> samples;

    bool is_for(const VirtualDevice& device, DWORD for_rate) const {
        return frequency == device.frequency && amplitude == device.amplitude && rate == for_rate;
    }
    size_t bytes() const { return samples.size(); }
};

struct ToneBytes {
    std::shared_ptr<const ToneValues> tone;
    bool pcm;
    WORD tag, bits, channels, block_align;
    std::vector<BYTE> frames;

    bool is_for(const ToneValues& values, const WaveFormat& format) const {
        return tone.get() == &values && pcm == mmcommon::is_linear_pcm(format) &&
               (pcm || tag == format.tag) && bits == format.bits_per_sample &&
               channels == format.channels && block_align == format.block_align;
    }
    size_t bytes() const { return frames.size(); }
};

// What each kind of period keeps: at most kKeptBytes together (the newest period always),
// each at most kLongestKeptPeriodBytes. The default profile's tones keep about 100 KiB.
constexpr size_t kKeptBytes = 2 << 20;
constexpr uint64_t kLongestKeptPeriodBytes = 1 << 20;

// The most recently used of something costly to make, within kKeptBytes; safe from any
// thread.
template <typename T>
class KeptPeriods {
  public:
    template <typename Matches, typename Make>
    std::shared_ptr<const T> find_or_make(Matches matches, Make make) {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (!matches(**it)) continue;
            std::shared_ptr<const T> found = *it;
            kept_.erase(it);
            kept_.push_front(found);
            return found;
        }
        kept_.push_front(make());
        kept_bytes_ += kept_.front()->bytes();
        while (kept_bytes_ > kKeptBytes && kept_.size() > 1) {
            kept_bytes_ -= kept_.back()->bytes();
            kept_.pop_back();
        }
        return kept_.front();
    }

  private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<const T>> kept_;  // most recently used first
    size_t kept_bytes_ = 0;
};

// The frames in one period of the tone, or 0 when the frequency is not whole.
uint64_t tone_period(double frequency, DWORD rate) {
    if (frequency != std::floor(frequency) || frequency < 1.0 || frequency > 1e12) return 0;
    return rate / std::gcd(uint64_t{rate}, static_cast<uint64_t>(frequency));
}

std::shared_ptr<const ToneBytes> kept_period(const VirtualDevice& device,
                                             const WaveFormat& format) {
    const DWORD rate = format.samples_per_sec;
    const uint64_t period = tone_period(device.frequency, rate);
    if (period == 0 ||
        period * std::max<uint64_t>(format.block_align, sizeof(int32_t)) > kLongestKeptPeriodBytes)
        return nullptr;

    static KeptPeriods<ToneValues> kept_values;
    static KeptPeriods<ToneBytes> kept_bytes;
    std::shared_ptr<const ToneValues> values = kept_values.find_or_make(
        [&](const ToneValues& kept) { return kept.is_for(device, rate); },
        [&] {
            auto made = std::make_shared<ToneValues>(ToneValues{
                device.frequency, device.amplitude, rate, std::vector<BYTE>(period * 4)});
            const double step = tone_step(device, rate);
            for (uint64_t n = 0; n < period; ++n)
                mmcommon::write_sample(&made->samples[n * 4], 32,
                                       tone_value(device.amplitude, step, n));
            return made;
        });
    return kept_bytes.find_or_make(
        [&](const ToneBytes& kept) { return kept.is_for(*values, format); },
        [&] {
            const bool pcm = mmcommon::is_linear_pcm(format);
            auto made = std::make_shared<ToneBytes>(
                ToneBytes{values, pcm, format.tag, format.bits_per_sample, format.channels,
                          format.block_align, std::vector<BYTE>(period * format.block_align)});
            BYTE* frames = made->frames.data();
            if (pcm) {
                mmcommon::convert_frames(mmcommon::pcm_format(rate, 32, 1), values->samples.data(),
                                         period, format, frames, 0, period,
                                         mmcommon::SourceEnd::hold_last);
                return made;
            }
            for (uint64_t n = 0; n < period; ++n)
                write_tone_frame(format, pcm, mmcommon::read_sample(&values->samples[n * 4], 32),
                                 frames + n * format.block_align);
            return made;
        });
}

void fill_tone(const VirtualDevice& device, const WaveFormat& format, uint64_t first_frame,
               BYTE* data, size_t frames) {
    const size_t align = format.block_align;
    const std::shared_ptr<const ToneBytes> period = kept_period(device, format);
    if (!period) {
        const double step = tone_step(device, format.samples_per_sec);
        const bool pcm = mmcommon::is_linear_pcm(format);
        for (size_t i = 0; i < frames; ++i)
            write_tone_frame(format, pcm, tone_value(device.amplitude, step, first_frame + i),
                             data + i * align);
        return;
    }
    // One period from the kept bytes, starting where the buffer starts; from then on the
    // buffer repeats its own first period, copied in runs that double (a short period in
    // a long buffer is a few copies, not one per period).
    const size_t period_frames = period->frames.size() / align;
    const size_t at = static_cast<size_t>(first_frame % period_frames);
    const BYTE* kept = period->frames.data();
    const size_t head = std::min(frames, period_frames - at);
    std::memcpy(data, kept + at * align, head * align);
    const size_t first = std::min(frames, period_frames);
    std::memcpy(data + head * align, kept, (first - head) * align);
    for (size_t done = first; done < frames;) {
        const size_t run = std::min(done, frames - done);
        std::memcpy(data + done * align, data, run * align);
        done += run;
    }
}

// The file loops; its rate is followed by taking the nearest earlier file frame.
void fill_from_file(const WavData& wav, const WaveFormat& format, uint64_t first_frame, BYTE* data,
                    size_t frames) {
    mmcommon::convert_frames(wav.format, wav.data.data(), wav.data.size() / wav.format.block_align,
                             format, data, first_frame, frames, mmcommon::SourceEnd::loop);
}

}  // namespace

void fill_recording(const VirtualDevice& device, const WaveFormat& format, uint64_t first_frame,
                    BYTE* data, size_t bytes, double origin_s) {
    const size_t frames = format.block_align ? bytes / format.block_align : 0;
    // What is not rendered in a coded format directly (all but a tone in µ-law or A-law
    // that is encoded rightly) is rendered as 16-bit PCM of the same rate and channels, and
    // encoded; each buffer of ADPCM is a stream of its own (sample_codecs.h).
    const bool encodes_wrongly = device.sound.encodes_wrongly;
    if (!device.sound.records_zeros &&
        (adpcm_frames(format) ||
         (companded(format) && (device.source != RecordSource::tone || encodes_wrongly)))) {
        const WaveFormat linear = mmcommon::pcm_format(format.samples_per_sec, 16, format.channels);
        // Every byte is rendered before it is read: no zeroing first.
        const size_t pcm_bytes = frames * linear.block_align;
        const std::unique_ptr<BYTE[]> pcm = std::make_unique_for_overwrite<BYTE[]>(pcm_bytes + 1);
        fill_recording(device, linear, first_frame, pcm.get(), pcm_bytes, origin_s);
        encode_from_pcm16(format, pcm.get(), frames, data, encodes_wrongly);
        const size_t encoded = frames * format.block_align;
        std::memset(data + encoded, silence_byte(format), bytes - encoded);
        return;
    }
    const bool renderable =
        !device.sound.records_zeros && (mmcommon::is_linear_pcm(format) || companded(format));
    size_t rendered = 0;
    if (renderable && device.source == RecordSource::loopback && device.heard &&
        mmcommon::is_linear_pcm(format)) {
        if (device.heard->render(origin_s, format, first_frame, data, frames))
            rendered = frames * format.block_align;
    }
    if (renderable && device.source == RecordSource::tone) {
        fill_tone(device, format, first_frame, data, frames);
        rendered = frames * format.block_align;
    }
    if (renderable && device.source == RecordSource::file && device.recording &&
        mmcommon::is_linear_pcm(format) && mmcommon::is_linear_pcm(device.recording->format) &&
        device.recording->data.size() >= device.recording->format.block_align) {
        fill_from_file(*device.recording, format, first_frame, data, frames);
        rendered = frames * format.block_align;
    }
    std::memset(data + rendered, silence_byte(format), bytes - rendered);
}

}  // namespace mmdrv::virt
