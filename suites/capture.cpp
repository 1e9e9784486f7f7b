// The "capture" test: every wave input device, then the wave mapper, in the standard PCM
// formats with three kinds of open flags, in a format record that ends at a no-access page,
// at an impossible rate and in six special formats; in interactive mode each format that
// opens is recorded for one second and played back on the wave mapper.
//
// A misbehaving service must not hang or crash the run, nor leave it with dangling memory:
// - the playback waits are bounded like the others; a notice that never comes is one failed
//   check;
// - a buffer the service may still hold is reclaimed with a reset before it is unprepared, and
//   a block a device could not be made to give back is not freed; a device may answer
//   success to reset, unprepare and close and still hold it, so the header's flags decide,
//   and a block the input device still holds is not played back either;
// - interface names are measured and converted within the buffers they came in;
// - a read past the guarded 16-byte record is caught and reported as one failed check;
// - an open of the invalid device id that succeeds anyway is closed again;
// - a record the service rewrote beyond any real format gets no buffer: one failed check
//   naming the device and the size.
#include "suites/capture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "harness/check.h"
#include "harness/runner.h"
#include "harness/settings.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "support/device_selection.h"
#include "support/file_reference.h"
#include "support/formats.h"
#include "support/guarded_page.h"
#include "support/input_signal.h"
#include "support/interface_name.h"
#include "support/loopback.h"
#include "support/loopback_setting.h"
#include "support/names.h"
#include "support/open_acceptance.h"
#include "support/report_events.h"
#include "support/sample_codecs.h"
#include "support/tone_analysis.h"
#include "support/wave_header.h"
#include "support/wide_text.h"

namespace suites {

namespace {

constexpr DWORD kOpenWaitMs = 1000;
constexpr DWORD kBufferWaitMs = 1200;
constexpr DWORD kCloseWaitMs = 1000;

// The open and close notices the device under test did not give within their wait once: a
// device that sends none would cost that wait at every format, so later waits for that kind
// only take a notice already given (the check says none came all the same). Both come with
// the call that opens or closes, unless the device holds them back; a recording's done
// notice comes a second later whatever came before, so it is always waited for.
struct LostNotices {
    bool open = false;
    bool close = false;
};
LostNotices lost_notices;

// Waits up to `limit_ms` for a notice of a kind the device has not failed to give, and marks
// the kind when it does not come.
bool notice_came(HANDLE event, DWORD limit_ms, bool* lost) {
    const bool came = WaitForSingleObject(event, *lost ? 0 : limit_ms) == WAIT_OBJECT_0;
    if (!came && limit_ms != 0) *lost = true;
    return came;
}

// The block holds one second of sound; a working mapper needs far less than the margin.
constexpr DWORD kPlaybackWaitMs = 1000 + 5000;

// Runs an open that is handed `format`. For the guarded record, a read past its 16 bytes
// faults inside the service: the open is abandoned, that is one failed check, and a handle
// it may have left is closed.
template <typename Handle, typename Close>
bool run_open(const char* operation, UINT device, const WAVEFORMATEX* format, DWORD flags,
              Handle* handle, Close close, const std::function<void()>& open) {
    const void* fault = nullptr;
    if (support::run_open_on_record(format, open, &fault)) return true;
    long offset = (long)(static_cast<const BYTE*>(fault) - reinterpret_cast<const BYTE*>(format));
    CHECK(0,
          "%s(%s): format=%ldx%2dx%d flags=%lx(%s) read byte %ld of a %d-byte format record: "
          "access violation\n",
          operation, support::device_label(device), (long)(LONG)format->nSamplesPerSec,
          (int)format->wBitsPerSample, (int)format->nChannels, (unsigned long)(DWORD)flags,
          support::open_flags_text(flags), (long)(LONG)offset, (int)sizeof(PCMWAVEFORMAT));
    if (*handle != nullptr) close(*handle);
    return false;
}

// Gets the buffer back from an input device that may still hold it. Reset returns every
// queued buffer; the done notice of one given back since the device was asked for it (by
// a stop, or this reset) is consumed here so that the close wait meets the close notice and
// not this one. A buffer that was done before (its notice lost) gives no notice.
void reclaim_input_buffer(HWAVEIN handle, const WAVEHDR* frag, HANDLE event, bool done_before) {
    waveInReset(handle);
    if (!done_before && (frag->dwFlags & WHDR_DONE)) WaitForSingleObject(event, kOpenWaitMs);
}

void reclaim_input_buffer(HWAVEIN handle, const WAVEHDR* frag, HANDLE event) {
    reclaim_input_buffer(handle, frag, event, (frag->dwFlags & WHDR_DONE) != 0);
}

// 20 log10(sqrt(2)): a mixdown to mono that keeps the power of two equal sides.
constexpr double kMonoMixdownDb = 3.0103;

// What an input is known to record is judged as the wave test judges what it hears
// (docs/sound.md): the frequency within 1% and the level of the fundamental within 1 dB, on
// every channel, with no gap over 10 ms. A recording that is right adds no line and no check.
// The input of a loopback pair records the tone played on its output while it records,
// which lasts beyond the second on both sides; an input whose signal the user states
// (MMTEST_INPUT_SIGNAL) records that signal.
constexpr double kToneHz = 440.0;
constexpr double kToneSeconds = 1.5;
constexpr double kTonePeak = 32767.5 / 32768.0;

struct KnownTone {
    const char* source;     // the messages' first word: "loopback" or "signal"
    const char* reference;  // what the level is measured against, in its message
    double frequency_hz;
    double left, right;  // the amplitude of the fundamental on each side, full scale 1
    bool stereo;         // played in two channels (an upmix of more is not judged)
};

// The loopback tone at the output's volume in force (left in the low word), its right side
// quieter (support::LoopbackTone).
KnownTone loopback_tone(DWORD volume) {
    return {"loopback",
            "what was played",
            kToneHz,
            kTonePeak * (volume & 0xFFFF) / 65535.0,
            kTonePeak * support::LoopbackTone::kRightSide * (volume >> 16) / 65535.0,
            true};
}

KnownTone stated_tone(const support::StatedTone& stated) {
    const double amplitude = std::pow(10.0, stated.level_db / 20);
    return {"signal", "the stated level", stated.frequency_hz, amplitude, amplitude, false};
}

// Whether a recording in `format` can hold the stated tone: its frequency below 0.45 of the
// rate, where an input's anti-alias filter may already take it away, and its level at least
// 18 dB above one sample step (8 steps of amplitude; -24 dB of full scale in 8 bits), below
// which rounding moves the fundamental by up to 1.1 dB (docs/sound.md).
bool format_holds(const support::StatedTone& stated, const WAVEFORMATEX* format) {
    const double step_db = -20 * std::log10(2.0) * (format->wBitsPerSample - 1);
    return stated.frequency_hz < 0.45 * format->nSamplesPerSec && stated.level_db >= step_db + 18;
}

void check_recorded_tone(UINT device, const WAVEFORMATEX* format, DWORD open_flags,
                         const WAVEHDR* frag, const KnownTone& known) {
    const DWORD frames = frag->dwBytesRecorded / format->nBlockAlign;
    // One channel at a time, so that the floats take a quarter of a stereo 32-bit second.
    float* samples =
        static_cast<float*>(HeapAlloc(GetProcessHeap(), 0, size_t{frames} * sizeof(float) + 1));
    if (samples == nullptr) return;
    const long rate = (long)(LONG)format->nSamplesPerSec;
    const int bits = format->wBitsPerSample, channels = format->nChannels;
    const char* mode = support::open_mode_name(open_flags);
    const char* space = *mode != 0 ? " " : "";
    const char* source = known.source;
    // The loopback tone is stereo: in a recording of more channels, its sides are the front
    // left and right (the first two); the others are the device's upmix (PulseAudio leaves
    // the LFE silent, PipeWire puts the centre at -3 dB), and are not judged.
    const int judged = known.stereo && channels > 2 ? 2 : channels;
    for (int channel = 0; channel < judged; ++channel) {
        const BYTE* recorded = reinterpret_cast<const BYTE*>(frag->lpData);
        if (support::coded_format(format))
            support::decode_channel(format, recorded, frames, channel, samples);
        else
            support::pcm_channel_to_float(format, recorded, frames, channel, samples);
        support::HeardTone tone =
            support::analyse_tone(samples, frames, 1, rate, known.frequency_hz);
        if (!tone.heard) {
            CHECK(FALSE, "%s(%s): recorded %5ldx%2dx%d%s%s channel %d: nothing heard\n", source,
                  support::device_label(device), rate, bits, channels, space, mode, channel);
            continue;
        }
        // A mono recording hears the mean of the two sides.
        const double expected = channels == 1  ? (known.left + known.right) / 2
                                : channel == 0 ? known.left
                                               : known.right;
        const double level_db =
            tone.amplitude > 0 ? 20 * std::log10(tone.amplitude / expected) : -200.0;
        const double gap_ms = tone.longest_gap_s * 1000, start_ms = tone.start_s * 1000;
        if (harness::debug_level > 1)
            NOTE(
                "%s(%s): recorded %5ldx%2dx%d%s%s channel %d: %.2f Hz, %.2f dB, gap %.1f ms, "
                "from %.1f ms\n",
                source, support::device_label(device), rate, bits, channels, space, mode, channel,
                tone.frequency_hz, level_db, gap_ms, start_ms);
        support::report_recorded_tone(channel, tone.frequency_hz, level_db, known.reference, gap_ms,
                                      start_ms);
        if (std::fabs(tone.frequency_hz - known.frequency_hz) > known.frequency_hz * 0.01)
            CHECK(FALSE, "%s(%s): recorded %5ldx%2dx%d%s%s channel %d: %.1f Hz instead of %g Hz\n",
                  source, support::device_label(device), rate, bits, channels, space, mode, channel,
                  tone.frequency_hz, known.frequency_hz);
        // A mono recording of the two sides is the device's mixdown: the mean (PulseAudio,
        // the virtual devices) or louder, up to the +3 dB of a pan law that keeps the power
        // (PipeWire's was +1.3 dB).
        const double loudest_db = channels == 1 ? 1.0 + kMonoMixdownDb : 1.0;
        if (level_db < -1.0 || level_db > loudest_db)
            CHECK(FALSE, "%s(%s): recorded %5ldx%2dx%d%s%s channel %d: at %.1f dB of %s\n", source,
                  support::device_label(device), rate, bits, channels, space, mode, channel,
                  level_db, known.reference);
        if (gap_ms > 10.0)
            CHECK(FALSE, "%s(%s): recorded %5ldx%2dx%d%s%s channel %d: a gap of %.1f ms\n", source,
                  support::device_label(device), rate, bits, channels, space, mode, channel,
                  gap_ms);
    }
    HeapFree(GetProcessHeap(), 0, samples);
}

// Judges a recording of an input that the user states receives a WAV file: every sample as
// the file makes it in the recorded format (support/file_reference: nearest earlier frame,
// the channels' mean for mono, the width cut), the file's own format byte for byte; a
// µ-law, A-law or ADPCM recording decoded, each sample within the code's rounding of the
// file's as 16-bit PCM.
//
// A WAVE_MAPPED open of a PCM format the device does not take is converted twice: the
// device records the file in a PCM format it takes, and the mapper converts that into the
// recording, each by the same rules. Which format the device records in the API does not
// say, so the recording is compared with the file by way of each one it takes of the rates
// below (the recording's own first), 8 to 32 bits and 1 to 8 channels; it is right where
// it is the file by way of one of them. A device that takes none of them is not judged.
constexpr DWORD kThroughRates[] = {48000, 44100, 96000,  32000, 22050, 16000,
                                   11025, 8000,  192000, 88200, 176400};
constexpr WORD kThroughBits[] = {16, 24, 32, 8};
constexpr WORD kThroughChannels[] = {2, 1, 6, 8, 4, 3, 5, 7};

// Whether `device` itself takes `format` (no mapper between).
bool device_takes(UINT device, const WAVEFORMATEX* format) {
    return waveInOpen(nullptr, device, format, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT) ==
           MMSYSERR_NOERROR;
}

// Calls `right_by_way_of` with each PCM format above that `device` takes, in turn, until it
// answers true. Each list has the recording's own value first, as a mapper keeps what it
// can: the format it most likely chose is asked and compared first, and a right recording
// ends the search before the other formats are asked for.
template <typename Judge>
void through_each_taken_format(UINT device, const WAVEFORMATEX* format, Judge right_by_way_of) {
    auto own_first = [](auto own, const auto& others) {
        std::vector<decltype(own)> values{own};
        for (auto value : others)
            if (value != own) values.push_back(value);
        return values;
    };
    for (DWORD rate : own_first(format->nSamplesPerSec, kThroughRates))
        for (WORD channels : own_first(format->nChannels, kThroughChannels))
            for (WORD bits : own_first(format->wBitsPerSample, kThroughBits)) {
                if (bits % 8 != 0 || bits == 0 || bits > 32 || channels > 8) continue;
                const WORD align = static_cast<WORD>(channels * bits / 8);
                const WAVEFORMATEX candidate = {WAVE_FORMAT_PCM, channels, rate, rate * align,
                                                align,           bits,     0};
                if (device_takes(device, &candidate) && right_by_way_of(candidate)) return;
            }
}

// Where the recording departs from the file as the device recorded it in `format`.
std::optional<support::FileDifference> file_difference(const support::WavSignal& file,
                                                       const WAVEFORMATEX* format,
                                                       const BYTE* recorded, DWORD frames) {
    if (support::coded_format(format))
        return support::compare_coded_with_file(file, format, recorded, frames);
    return support::compare_with_file(file, format, recorded, frames);
}

// The same where the device recorded it in `through`, which the mapper converted.
std::optional<support::FileDifference> file_difference(const support::WavSignal& file,
                                                       const WAVEFORMATEX* format,
                                                       const WAVEFORMATEX& through,
                                                       const BYTE* recorded, DWORD frames) {
    if (frames == 0) return std::nullopt;
    // The device frames that the recording's frames come from: floor(i x its rate / ours).
    const uint64_t device_frames =
        uint64_t{frames - 1} * through.nSamplesPerSec / format->nSamplesPerSec + 1;
    const support::WavSignal device_recorded = support::file_recorded_as(
        file, through.nSamplesPerSec, through.wBitsPerSample, through.nChannels, device_frames);
    return support::compare_with_file(device_recorded, format, recorded, frames);
}

void check_recorded_file(UINT device, const WAVEFORMATEX* format, DWORD open_flags,
                         const WAVEHDR* frag, const support::StatedSignal& stated) {
    const bool as_recorded = !(open_flags & WAVE_MAPPED) || device_takes(device, format);
    if (!as_recorded && !support::readable_as_pcm(format)) return;
    const DWORD frames = frag->dwBytesRecorded / format->nBlockAlign;
    const BYTE* recorded = reinterpret_cast<const BYTE*>(frag->lpData);
    std::optional<support::FileDifference> difference;
    // Converted: the first format the recording is right by way of, else the one by way of
    // which the fewest frames differ.
    std::optional<WAVEFORMATEX> nearest;
    if (as_recorded) {
        difference = file_difference(*stated.file, format, recorded, frames);
    } else {
        through_each_taken_format(device, format, [&](const WAVEFORMATEX& candidate) {
            std::optional<support::FileDifference> found =
                file_difference(*stated.file, format, candidate, recorded, frames);
            if (!nearest || !found || found->frames_differing < difference->frames_differing) {
                difference = found;
                nearest = candidate;
            }
            return !found;
        });
        if (!nearest) return;  // the device takes none of them: not judged
    }
    const long rate = (long)(LONG)format->nSamplesPerSec;
    const int bits = format->wBitsPerSample, channels = format->nChannels;
    const char* mode = support::open_mode_name(open_flags);
    const char* space = *mode != 0 ? " " : "";
    // How the file was made into the recording, where not as it is.
    char how[48] = "";
    if (support::coded_format(format))
        std::snprintf(how, sizeof how, " beyond the code's rounding");
    else if (nearest)
        std::snprintf(how, sizeof how, " through %ldx%dx%d", (long)(LONG)nearest->nSamplesPerSec,
                      (int)nearest->wBitsPerSample, (int)nearest->nChannels);
    const unsigned long differing = difference ? difference->frames_differing : 0;
    if (harness::debug_level > 1)
        NOTE("signal(%s): recorded %5ldx%2dx%d%s%s: %lu of %lu frames differ from %s%s\n",
             support::device_label(device), rate, bits, channels, space, mode, differing,
             (unsigned long)frames, stated.path.c_str(), how);
    support::report_recorded_file(differing, frames, stated.path.c_str(), how);
    if (difference)
        CHECK(FALSE,
              "signal(%s): recorded %5ldx%2dx%d%s%s: %lu of %lu frames differ from %s%s, the "
              "first at frame %lu channel %d (%ld instead of %ld)\n",
              support::device_label(device), rate, bits, channels, space, mode, differing,
              (unsigned long)frames, stated.path.c_str(), how, (unsigned long)difference->frame,
              difference->channel, difference->recorded, difference->expected);
}

// The output that the input under test hears; test_capture_device forgets it.
support::DevicePair hears(support::loopback_output_of);

// Returns whether the device took the buffer.
bool record_one_second(UINT device, HWAVEIN handle, const WAVEFORMATEX* format, DWORD open_flags,
                       HANDLE event, WAVEHDR* frag) {
    NOTE("Recording for 1 second at %5ldx%2dx%d %s %s\n", (long)(LONG)format->nSamplesPerSec,
         (int)format->wBitsPerSample, (int)format->nChannels,
         support::format_tag_name(format->wFormatTag), support::open_mode_name(open_flags));
    MMRESULT rc = waveInAddBuffer(handle, frag, sizeof(WAVEHDR));
    CHECK(rc == MMSYSERR_NOERROR, "waveInAddBuffer(%s): rc=%s\n", support::device_label(device),
          support::input_result_text(rc));
    const bool buffer_given = rc == MMSYSERR_NOERROR;
    // The input of a loopback pair records a known tone, played on its output from just
    // before the recording starts (an output that cannot be had leaves it unjudged). An
    // input whose signal the user states records that instead, and nothing is played.
    // A tone and a file are judged in linear PCM and in the coded formats, decoded by the
    // tests' own codecs (support/sample_codecs).
    const bool pcm = support::readable_as_pcm(format);
    const bool readable = pcm || support::coded_format(format);
    const support::StatedSignal* stated =
        device != WAVE_MAPPER ? support::stated_signal_of(device) : nullptr;
    support::LoopbackTone tone;
    std::optional<UINT> pair = readable && stated == nullptr ? hears.of(device) : std::nullopt;
    const bool playing = pair && tone.start(*pair, kToneSeconds);
    rc = waveInStart(handle);
    CHECK(rc == MMSYSERR_NOERROR, "waveInStart(%s): rc=%s\n", support::device_label(device),
          support::input_result_text(rc));
    // A buffer that was refused, or a recording that did not start, gives no notice to wait
    // for: only one already given is taken.
    const bool notice_due = buffer_given && rc == MMSYSERR_NOERROR;
    DWORD wait = WaitForSingleObject(event, notice_due ? kBufferWaitMs : 0);
    CHECK(wait == WAIT_OBJECT_0, "WaitForSingleObject failed for header\n");
    CHECK((frag->dwFlags & WHDR_DONE) != 0, "WHDR_DONE not set in frag.dwFlags\n");
    CHECK(frag->dwBytesRecorded == format->nAvgBytesPerSec,
          "frag.dwBytesRecorded=%ld, should=%ld\n", (long)(LONG)frag->dwBytesRecorded,
          (long)(LONG)format->nAvgBytesPerSec);
    const bool recorded = wait == WAIT_OBJECT_0 && (frag->dwFlags & WHDR_DONE) != 0;
    if (playing && recorded)
        check_recorded_tone(device, format, open_flags, frag, loopback_tone(tone.volume()));
    const support::StatedTone* stated_sine = stated != nullptr ? stated->tone() : nullptr;
    if (stated_sine != nullptr && readable && recorded && format_holds(*stated_sine, format))
        check_recorded_tone(device, format, open_flags, frag, stated_tone(*stated_sine));
    if (stated != nullptr && stated->file && readable && recorded)
        check_recorded_file(device, format, open_flags, frag, *stated);
    if (wait != WAIT_OBJECT_0) {
        const bool done_unsignalled = (frag->dwFlags & WHDR_DONE) != 0;
        rc = waveInStop(handle);
        CHECK(rc == MMSYSERR_NOERROR, "waveInStop(%s): rc=%s\n", support::device_label(device),
              support::input_result_text(rc));
        reclaim_input_buffer(handle, frag, event, done_unsignalled);
        // A loopback recording whose buffer came back only when taken back is said to have,
        // with what it held: its input may have gone away amid it (a sink unloaded takes its
        // monitor along), and the checks above name neither the device nor the format.
        if (playing && notice_due && (frag->dwFlags & WHDR_DONE) != 0)
            CHECK(FALSE,
                  "loopback(%s): recorded %5ldx%2dx%d%s%s: the buffer came back only when "
                  "stopped, with %.0f of %.0f ms recorded\n",
                  support::device_label(device), (long)(LONG)format->nSamplesPerSec,
                  (int)format->wBitsPerSample, (int)format->nChannels,
                  *support::open_mode_name(open_flags) != 0 ? " " : "",
                  support::open_mode_name(open_flags),
                  1000.0 * frag->dwBytesRecorded / format->nAvgBytesPerSec, 1000.0);
    }
    return buffer_given;
}

// Unprepares, closes and waits for the close notice. Returns false when the device took the
// buffer and could not be closed, so that it may still write into it.
bool release_input(UINT device, HWAVEIN handle, HANDLE event, WAVEHDR* frag, bool buffer_given) {
    MMRESULT rc = MMSYSERR_NOERROR;
    if (frag != nullptr) {
        rc = waveInUnprepareHeader(handle, frag, sizeof(WAVEHDR));
        CHECK(rc == MMSYSERR_NOERROR, "waveInUnprepareHeader(%s): rc=%s\n",
              support::device_label(device), support::input_result_text(rc));
        if (rc == WAVERR_STILLPLAYING) {
            reclaim_input_buffer(handle, frag, event);
            waveInUnprepareHeader(handle, frag, sizeof(WAVEHDR));
        }
    }
    rc = waveInClose(handle);
    CHECK(rc == MMSYSERR_NOERROR, "waveInClose(%s): rc=%s\n", support::device_label(device),
          support::input_result_text(rc));
    if (rc == WAVERR_STILLPLAYING && frag != nullptr) {
        reclaim_input_buffer(handle, frag, event);
        waveInUnprepareHeader(handle, frag, sizeof(WAVEHDR));
        rc = waveInClose(handle);
    }
    // A device that would not close sends no close notice later: one given before the
    // refusal is already there, and nothing more is waited for.
    CHECK(notice_came(event, rc == MMSYSERR_NOERROR ? kCloseWaitMs : 0, &lost_notices.close),
          "WaitForSingleObject failed for close\n");
    return !buffer_given || rc == MMSYSERR_NOERROR;
}

// Plays the block on the wave mapper. Returns false when the mapper took the buffer and
// could not be closed, or still holds it whatever it answered.
bool play_back(UINT device, const WAVEFORMATEX* format, DWORD caps_bit, const WAVEINCAPSA* caps,
               HANDLE event, WAVEHDR* frag) {
    NOTE("Playing back recorded sound\n");
    HWAVEOUT out = nullptr;
    MMRESULT rc = MMSYSERR_ERROR;
    bool opened = run_open("waveOutOpen", device, format, CALLBACK_EVENT, &out, waveOutClose, [&] {
        rc = waveOutOpen(&out, WAVE_MAPPER, format, reinterpret_cast<DWORD_PTR>(event), 0,
                         CALLBACK_EVENT);
    });
    if (!opened) return true;
    CHECK(support::wave_open_accepted(rc, caps_bit, CALLBACK_EVENT, caps->dwFormats),
          "waveOutOpen(%s) format=%ldx%2dx%d flags=%lx(%s) rc=%s\n", support::device_label(device),
          (long)(LONG)format->nSamplesPerSec, (int)format->wBitsPerSample, (int)format->nChannels,
          (unsigned long)(DWORD)CALLBACK_EVENT, support::open_flags_text(CALLBACK_EVENT),
          support::output_result_text(rc));
    if (rc != MMSYSERR_NOERROR) {
        NOTE("Unable to play back the recorded sound\n");
        return true;
    }

    bool buffer_given = false;
    rc = waveOutPrepareHeader(out, frag, sizeof(WAVEHDR));
    CHECK(rc == MMSYSERR_NOERROR, "waveOutPrepareHeader(%s): rc=%s\n",
          support::device_label(device), support::output_result_text(rc));
    if (rc == MMSYSERR_NOERROR) {
        bool timed_out = false;
        if (WaitForSingleObject(event, kPlaybackWaitMs) != WAIT_OBJECT_0) {
            CHECK(0, "waveOutOpen(%s): the open was not signalled within %ld ms\n",
                  support::device_label(device), (long)(LONG)kPlaybackWaitMs);
            timed_out = true;
        }
        rc = waveOutWrite(out, frag, sizeof(WAVEHDR));
        CHECK(rc == MMSYSERR_NOERROR, "waveOutWrite(%s): rc=%s\n", support::device_label(device),
              support::output_result_text(rc));
        // A refused write gives no end-of-playback notice to wait for.
        if (rc == MMSYSERR_NOERROR) {
            buffer_given = true;
            if (WaitForSingleObject(event, kPlaybackWaitMs) != WAIT_OBJECT_0) {
                CHECK(0, "waveOutWrite(%s): the end of playback was not signalled within %ld ms\n",
                      support::device_label(device), (long)(LONG)kPlaybackWaitMs);
                timed_out = true;
            }
        }
        if (timed_out) waveOutReset(out);
        rc = waveOutUnprepareHeader(out, frag, sizeof(WAVEHDR));
        CHECK(rc == MMSYSERR_NOERROR, "waveOutUnprepareHeader(%s): rc=%s\n",
              support::device_label(device), support::output_result_text(rc));
        if (rc == WAVERR_STILLPLAYING) {
            waveOutReset(out);
            waveOutUnprepareHeader(out, frag, sizeof(WAVEHDR));
        }
    }
    rc = waveOutClose(out);
    CHECK(rc == MMSYSERR_NOERROR, "waveOutClose(%s): rc=%s\n", support::device_label(device),
          support::output_result_text(rc));
    if (rc != MMSYSERR_NOERROR) rc = support::close_output_again(out, frag);
    if (support::service_holds_header(frag, buffer_given)) {
        NOTE("waveOutClose(%s): the mapper still holds the buffer, left to it\n",
             support::device_label(device));
        return false;
    }
    return !buffer_given || rc == MMSYSERR_NOERROR;
}

}  // namespace

void test_capture_format(UINT device, const WAVEFORMATEX* format, DWORD caps_bit, DWORD open_flags,
                         const WAVEINCAPSA* caps) {
    const DWORD saved_rate = format->nSamplesPerSec;
    const WORD saved_bits = format->wBitsPerSample;
    const WORD saved_channels = format->nChannels;

    harness::report_checks_for_next();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD create_error = GetLastError();
    CHECK(event != nullptr, "CreateEvent(): error=%ld\n", (long)(LONG)create_error);
    if (event == nullptr) return;

    HWAVEIN handle = nullptr;
    const DWORD flags = open_flags | CALLBACK_EVENT;
    MMRESULT rc = MMSYSERR_ERROR;
    bool opened = run_open("waveInOpen", device, format, flags, &handle, waveInClose, [&] {
        rc = waveInOpen(&handle, device, format, reinterpret_cast<DWORD_PTR>(event), 0, flags);
    });
    if (!opened) {
        support::report_wave_open(format, saved_rate, saved_bits, saved_channels, flags, -1,
                                  "access violation");
        CloseHandle(event);
        return;
    }
    support::report_wave_open(format, saved_rate, saved_bits, saved_channels, flags,
                              support::announced_in(caps->dwFormats, caps_bit),
                              support::result_code_name(rc));
    CHECK(support::wave_open_accepted(rc, caps_bit, open_flags, caps->dwFormats),
          "waveInOpen(%s): format=%ldx%2dx%d flags=%lx(%s) rc=%s\n", support::device_label(device),
          (long)(LONG)format->nSamplesPerSec, (int)format->wBitsPerSample, (int)format->nChannels,
          (unsigned long)(DWORD)flags, support::open_flags_text(flags),
          support::input_result_text(rc));
    const bool format_refused = rc == WAVERR_BADFORMAT || rc == MMSYSERR_NOTSUPPORTED;
    const bool format_listed = (caps->dwFormats & caps_bit) != 0;
    if (format_refused && (open_flags & WAVE_FORMAT_DIRECT) && format_listed) {
        NOTE(
            " Reason: The device lists this format as supported in it's capabilities but "
            "opening it failed.\n");
    }
    if (format_refused && !format_listed) {
        NOTE("waveInOpen(%s): format=%ldx%2dx%d %s rc=%s failed but format not supported so OK.\n",
             support::device_label(device), (long)(LONG)format->nSamplesPerSec,
             (int)format->wBitsPerSample, (int)format->nChannels,
             support::open_mode_flags_text(open_flags), support::result_code_name(rc));
    }
    if (rc != MMSYSERR_NOERROR) {
        CloseHandle(event);
        return;
    }

    CHECK(notice_came(event, kOpenWaitMs, &lost_notices.open),
          "WaitForSingleObject failed for open\n");
    CHECK(format->nChannels == saved_channels && format->wBitsPerSample == saved_bits &&
              format->nSamplesPerSec == saved_rate,
          "got the wrong format: %ldx%2dx%d instead of %ldx%2dx%d\n",
          (long)(LONG)format->nSamplesPerSec, (int)format->wBitsPerSample, (int)format->nChannels,
          (long)(LONG)saved_rate, (int)saved_bits, (int)saved_channels);

    // The header lives on the heap with its block: a device that cannot be closed may still
    // write to both, and then neither is freed.
    const DWORD block_bytes = format->nAvgBytesPerSec;
    // A record the service rewrote beyond any real format gets no buffer: one failed check,
    // and the device is closed.
    if (!support::within_real_formats(format, block_bytes, 1.0)) {
        CHECK(0,
              "HeapAlloc(%s): a buffer of %lu bytes for one second at %ldx%2dx%d is beyond any "
              "real format: not allocated\n",
              support::device_label(device), (unsigned long)block_bytes,
              (long)(LONG)format->nSamplesPerSec, (int)format->wBitsPerSample,
              (int)format->nChannels);
        release_input(device, handle, event, nullptr, false);
        CloseHandle(event);
        return;
    }
    HANDLE heap = GetProcessHeap();
    BYTE* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, block_bytes));
    WAVEHDR* frag = support::new_wave_header();
    if (block == nullptr || frag == nullptr) {
        CHECK(0, "HeapAlloc(): no memory for a buffer of %ld bytes\n", (long)(LONG)block_bytes);
        if (block != nullptr) HeapFree(heap, 0, block);
        support::free_wave_header(frag);
        release_input(device, handle, event, nullptr, false);
        CloseHandle(event);
        return;
    }
    frag->lpData = reinterpret_cast<LPSTR>(block);
    frag->dwBufferLength = block_bytes;

    rc = waveInPrepareHeader(handle, frag, sizeof(WAVEHDR));
    CHECK(rc == MMSYSERR_NOERROR, "waveInPrepareHeader(%s): rc=%s\n", support::device_label(device),
          support::input_result_text(rc));
    CHECK((frag->dwFlags & WHDR_PREPARED) != 0, "waveInPrepareHeader(%s): prepared flag not set\n",
          support::device_label(device));
    bool buffer_given = false;
    if (harness::interactive_mode && rc == MMSYSERR_NOERROR) {
        buffer_given = record_one_second(device, handle, format, open_flags, event, frag);
    }

    bool block_free = release_input(device, handle, event, frag, buffer_given);
    // Whatever the device answered, the flags say whether it gave the block back; one it
    // still holds is neither played back nor freed.
    if (support::service_holds_header(frag, buffer_given)) {
        block_free = false;
        NOTE("waveInClose(%s): the device still holds the buffer, left to it%s\n",
             support::device_label(device),
             harness::interactive_mode ? " and not played back" : "");
    } else if (harness::interactive_mode) {
        block_free &= play_back(device, format, caps_bit, caps, event, frag);
    }

    if (block_free) {
        HeapFree(heap, 0, block);
        support::free_wave_header(frag);
    }
    CloseHandle(event);
}

namespace {

void check_capabilities(UINT device, WAVEINCAPSA* caps, WAVEINCAPSW* wide_caps) {
    MMRESULT rc = waveInGetDevCapsW(device, wide_caps, sizeof(WAVEINCAPSW));
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_NOTSUPPORTED,
          "waveInGetDevCapsW(%s): MMSYSERR_NOERROR or MMSYSERR_NOTSUPPORTED expected, got %s\n",
          support::device_label(device), support::input_result_text(rc));
    rc = waveInGetDevCapsA(device, nullptr, sizeof(WAVEINCAPSA));
    CHECK(rc == MMSYSERR_INVALPARAM,
          "waveInGetDevCapsA(%s): MMSYSERR_INVALPARAM expected, got %s\n",
          support::device_label(device), support::input_result_text(rc));
    rc = waveInGetDevCapsW(device, nullptr, sizeof(WAVEINCAPSW));
    CHECK(rc == MMSYSERR_INVALPARAM || rc == MMSYSERR_NOTSUPPORTED,
          "waveInGetDevCapsW(%s): MMSYSERR_INVALPARAM or MMSYSERR_NOTSUPPORTED expected, got %s\n",
          support::device_label(device), support::input_result_text(rc));
    rc = waveInGetDevCapsA(device, caps, 4);
    CHECK(rc == MMSYSERR_NOERROR, "waveInGetDevCapsA(%s): MMSYSERR_NOERROR expected, got %s\n",
          support::device_label(device), support::input_result_text(rc));
    rc = waveInGetDevCapsW(device, wide_caps, 4);
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_NOTSUPPORTED,
          "waveInGetDevCapsW(%s): MMSYSERR_NOERROR or MMSYSERR_NOTSUPPORTED expected, got %s\n",
          support::device_label(device), support::input_result_text(rc));
}

// The device interface name in the ANSI code page, a copy of "not supported", or null;
// release_interface_name gives it back.
char* query_interface_name(UINT device) {
    support::InterfaceNameAnswer answer = support::query_input_interface_name(device);
    MMRESULT rc = answer.size_result;
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_INVALPARAM || rc == MMSYSERR_NOTSUPPORTED,
          "waveInMessage(%s): failed to get interface size: rc=%s\n", support::device_label(device),
          support::input_result_text(rc));
    if (rc != MMSYSERR_NOERROR) return answer.name;
    if (answer.no_wide_block) {
        CHECK(0, "waveInMessage(%s): no memory for an interface name of %ld bytes\n",
              support::device_label(device), (long)(LONG)answer.size);
        return nullptr;
    }
    rc = answer.name_result;
    CHECK(rc == MMSYSERR_NOERROR, "waveInMessage(%s): failed to get interface name: rc=%s\n",
          support::device_label(device), support::input_result_text(rc));
    CHECK(answer.wide_length + 1 == answer.wide_chars, "got an incorrect size: %ld instead of %d\n",
          (long)(LONG)answer.size, (int)(answer.wide_length * 2 + 2));
    return answer.name;
}

void print_device_info(UINT device, const WAVEINCAPSA* caps, const char* name) {
    // szPname is not trusted to be terminated within its array.
    char buffer[MAXPNAMELEN + 1];
    const char* pname =
        support::terminated_field(caps->szPname, MAXPNAMELEN, buffer, sizeof buffer);
    NOTE("  %s: \"%s\" (%s) %d.%d (%d:%d)\n", support::device_label(device), pname,
         name != nullptr ? name : "failed", (int)(caps->vDriverVersion >> 8),
         (int)(caps->vDriverVersion & 0xFF), (int)caps->wMid, (int)caps->wPid);
    NOTE("     channels=%d formats=%05lx\n", (int)caps->wChannels,
         (unsigned long)(DWORD)caps->dwFormats);
}

// Each format runs with flags 0, WAVE_FORMAT_DIRECT and, except on the mapper, WAVE_MAPPED.
void test_format_variants(UINT device, const WAVEFORMATEX* format, DWORD caps_bit,
                          const WAVEINCAPSA* caps) {
    test_capture_format(device, format, caps_bit, 0, caps);
    test_capture_format(device, format, caps_bit, WAVE_FORMAT_DIRECT, caps);
    if (device != WAVE_MAPPER) test_capture_format(device, format, caps_bit, WAVE_MAPPED, caps);
}

void test_guarded_format(UINT device, DWORD page_size, const WAVEINCAPSA* caps) {
    harness::report_checks_for_next();  // the record's own checks go with its first open
    support::GuardedPages pages = support::guarded_pages_allocate(page_size);
    CHECK(pages.base != nullptr, "Failed to allocate 2 pages of memory\n");
    if (pages.base == nullptr) return;
    CHECK(pages.protected_ok, "Failed to set memory access on second page\n");
    if (pages.protected_ok) {
        PCMWAVEFORMAT* record = support::guarded_pages_record(pages);
        support::fill_pcm_record(support::kGuardedRecordFormat, record);
        support::set_active_guard(&pages);
        test_format_variants(device, reinterpret_cast<const WAVEFORMATEX*>(record),
                             WAVE_FORMAT_2M08, caps);
        support::set_active_guard(nullptr);
    }
    support::guarded_pages_release(pages);
}

void test_impossible_formats(UINT device) {
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 2000000, 8000000, 4, 16, 0};
    const WAVEFORMATEX requested = format;
    HWAVEIN handle = nullptr;
    MMRESULT rc = waveInOpen(&handle, device, &format, 0, 0, WAVE_FORMAT_DIRECT);
    support::report_wave_open(&requested, requested.nSamplesPerSec, requested.wBitsPerSample,
                              requested.nChannels, WAVE_FORMAT_DIRECT, -1,
                              support::result_code_name(rc));
    CHECK(rc == WAVERR_BADFORMAT || rc == MMSYSERR_INVALFLAG || rc == MMSYSERR_INVALPARAM,
          "waveInOpen(%s): opening the device with 2 MHz sample rate should fail:  rc=%s\n",
          support::device_label(device), support::input_result_text(rc));
    if (rc == MMSYSERR_NOERROR) {
        NOTE("     got %ldx%2dx%d for %ldx%2dx%d\n", (long)(LONG)format.nSamplesPerSec,
             (int)format.wBitsPerSample, (int)format.nChannels,
             (long)(LONG)requested.nSamplesPerSec, (int)requested.wBitsPerSample,
             (int)requested.nChannels);
        waveInClose(handle);
    }
}

// Per row of special_formats: "waveInOpen(%s): <what> not supported".
const char* const special_format_texts[] = {
    "WAVE_FORMAT_MULAW", "WAVE_FORMAT_ADPCM", "WAVE_FORMAT_EXTENSIBLE",
    "4 channels",        "6 channels",        "32 bit",
};
static_assert(sizeof special_format_texts / sizeof special_format_texts[0] ==
              support::kSpecialFormatCount);

void test_special_formats(UINT device, const WAVEINCAPSA* caps) {
    WAVEFORMATEXTENSIBLE record;
    for (size_t i = 0; i < support::kSpecialFormatCount; ++i) {
        WAVEFORMATEX* format = support::fill_special_format(support::special_formats[i], &record);
        HWAVEIN handle = nullptr;
        MMRESULT rc = waveInOpen(&handle, device, format, 0, 0, WAVE_FORMAT_DIRECT);
        support::report_wave_open(format, support::special_formats[i].sample_rate,
                                  support::special_formats[i].bits_per_sample,
                                  support::special_formats[i].channels, WAVE_FORMAT_DIRECT, -1,
                                  support::result_code_name(rc));
        CHECK(rc == MMSYSERR_NOERROR || rc == WAVERR_BADFORMAT || rc == MMSYSERR_INVALFLAG ||
                  rc == MMSYSERR_INVALPARAM,
              "waveInOpen(%s): returned: %s\n", support::device_label(device),
              support::input_result_text(rc));
        if (rc != MMSYSERR_NOERROR) {
            NOTE("waveInOpen(%s): %s not supported\n", support::device_label(device),
                 special_format_texts[i]);
            continue;
        }
        waveInClose(handle);
        test_capture_format(device, format, 0, 0, caps);
    }
}

}  // namespace

void test_capture_device(UINT device) {
    hears.forget();
    lost_notices = {};
    SYSTEM_INFO system_info = {};
    GetSystemInfo(&system_info);

    support::report_wave_device(device);
    WAVEINCAPSA caps = {};
    WAVEINCAPSW wide_caps = {};
    MMRESULT rc = waveInGetDevCapsA(device, &caps, sizeof(WAVEINCAPSA));
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER,
          "waveInGetDevCapsA(%s): failed to get capabilities: rc=%s\n",
          support::device_label(device), support::input_result_text(rc));
    if (rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER) return;

    check_capabilities(device, &caps, &wide_caps);
    char* name = query_interface_name(device);
    support::report_input_caps(&caps, name);
    print_device_info(device, &caps, name);
    support::release_interface_name(name);

    // One record per row, not refreshed between the flag variants.
    WAVEFORMATEX format = {};
    for (const support::StandardFormat& row : support::standard_formats) {
        support::fill_standard_format(row, &format);
        test_format_variants(device, &format, row.caps_bit, &caps);
    }
    test_guarded_format(device, system_info.dwPageSize, &caps);
    test_impossible_formats(device);
    test_special_formats(device, &caps);
}

void run_capture_test() {
    const UINT count = waveInGetNumDevs();
    support::select_devices(support::DeviceKind::input, count, true);
    support::read_input_signals(count);
    support::read_loopback_pairs();
    NOTE("found %d WaveIn devices\n", (int)count);
    support::report_wave_plan(count);
    const DWORD invalid_id = count + 1;

    WAVEINCAPSA caps = {};
    WAVEINCAPSW wide_caps = {};
    MMRESULT rc = waveInGetDevCapsA(invalid_id, &caps, sizeof(WAVEINCAPSA));
    CHECK(rc == MMSYSERR_BADDEVICEID,
          "waveInGetDevCapsA(%s): MMSYSERR_BADDEVICEID expected, got %s\n",
          support::device_label(invalid_id), support::input_result_text(rc));
    rc = waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof(WAVEINCAPSA));
    if (count > 0) {
        CHECK(rc == MMSYSERR_NOERROR, "waveInGetDevCapsA(%s): MMSYSERR_NOERROR expected, got %s\n",
              support::device_label(WAVE_MAPPER), support::input_result_text(rc));
    } else {
        CHECK(rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER,
              "waveInGetDevCapsA(%s): MMSYSERR_BADDEVICEID or MMSYSERR_NODRIVER expected, got %s\n",
              support::device_label(WAVE_MAPPER), support::input_result_text(rc));
    }
    rc = waveInGetDevCapsW(invalid_id, &wide_caps, sizeof(WAVEINCAPSW));
    CHECK(rc == MMSYSERR_BADDEVICEID,
          "waveInGetDevCapsW(%s): MMSYSERR_BADDEVICEID expected, got %s\n",
          support::device_label(invalid_id), support::input_result_text(rc));
    rc = waveInGetDevCapsW(WAVE_MAPPER, &wide_caps, sizeof(WAVEINCAPSW));
    if (count > 0) {
        CHECK(rc == MMSYSERR_NOERROR, "waveInGetDevCapsW(%s): MMSYSERR_NOERROR expected, got %s\n",
              support::device_label(WAVE_MAPPER), support::input_result_text(rc));
    } else {
        CHECK(rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER,
              "waveInGetDevCapsW(%s): MMSYSERR_BADDEVICEID or MMSYSERR_NODRIVER expected, got %s\n",
              support::device_label(WAVE_MAPPER), support::input_result_text(rc));
    }

    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HWAVEIN handle = nullptr;
    rc = waveInOpen(&handle, invalid_id, &format, 0, 0, CALLBACK_NULL);
    CHECK(rc == MMSYSERR_BADDEVICEID, "waveInOpen(%s): MMSYSERR_BADDEVICEID expected, got %s\n",
          support::device_label(invalid_id), support::input_result_text(rc));
    // An id beyond the count must not open; if it did, that handle is not kept.
    if (rc == MMSYSERR_NOERROR) waveInClose(handle);

    for (DWORD id = 0; id < count; ++id)
        if (support::device_selected(id)) test_capture_device(id);
    if (count != 0 && support::device_selected(WAVE_MAPPER)) test_capture_device(WAVE_MAPPER);
}

}  // namespace suites
