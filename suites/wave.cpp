// The "wave" test: every wave output device and then the wave mapper, in the standard PCM
// formats with three kinds of open flags, a format record that ends at a no-access page,
// impossible and special formats; capabilities, interface name, volume and headers; in
// interactive mode a timed 440 Hz tone per format with its playback position.
//
// Where the behaviour is ours to choose, the test stays robust:
// - every playback wait is bounded (the tone's length plus a margin); a notice that does not
//   come is one failed check, and the device is reset so that it gives back its header;
//   after a write that failed nothing is queued, so there is nothing to wait for;
// - when the volume cannot be read it is not changed either, as it could not be put back;
// - samples narrower than 8 bits have no whole bytes per frame: the position expectations
//   then count frames of the record's block align, as the service does;
// - a service that reads past the 16-byte guarded format record faults on the no-access
//   page; the fault is caught and reported as one failed check naming the open and the
//   device, and the run goes on;
// - a handle that an open should not have produced (the invalid id) is closed again;
// - a record the service rewrote beyond any real format gets no tone (its size could run to
//   gigabytes): one failed check naming the device and the size;
// - the tone buffer is freed only once the device is closed, or reset and closed, and only
//   when the header's flags say the device gave it back: a device that answers success to
//   reset, unprepare and close while it still plays keeps the header (on the heap) and the
//   tone;
// - the short capability queries write into records of their own, so that the device
//   information shown is that of the full query.
#include "suites/wave.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "harness/check.h"
#include "harness/interruption.h"
#include "harness/runner.h"
#include "harness/settings.h"
#include "support/device_selection.h"
#include "support/formats.h"
#include "support/guarded_page.h"
#include "support/interface_name.h"
#include "support/loopback.h"
#include "support/loopback_setting.h"
#include "support/mixdown.h"
#include "support/names.h"
#include "support/open_acceptance.h"
#include "support/report_events.h"
#include "support/sample_codecs.h"
#include "support/tone.h"
#include "support/tone_analysis.h"
#include "support/wave_header.h"
#include "support/wide_text.h"

namespace suites {

namespace {

// How long a playback wait may last beyond the tone itself before the notice counts as lost.
constexpr DWORD kWaitMarginMs = 5000;

// The tone volumes of this run that could not be put back, for the line of an interruption.
int volumes_not_put_back = 0;

const char* put_back_outcome() {
    return volumes_not_put_back == 0
               ? "every volume it changed is put back"
               : "a volume it changed could not be put back (see the failed checks)";
}

// Between the steps of the test: a recorded signal ends the run, as nothing it changed is
// left changed here.
void stop_if_interrupted() {
    if (int signal = harness::stop_signal()) harness::end_interrupted(signal, put_back_outcome());
}

// Truncation toward zero of a finite double to 64 bits, then its low bits are kept by the
// caller; values out of that range come out as 0 instead of undefined.
int64_t truncate_to_int64(double value) {
    if (!(value > -9.2e18 && value < 9.2e18)) return 0;
    return static_cast<int64_t>(value);
}

// What a loopback input hears of a tone is judged against these (docs/sound.md says why
// each is what it is): the frequency within 1%, the level of the fundamental within 1 dB
// of what was written at the volume in force, no quiet stretch longer than 10 ms inside
// the sound, and its length within 10 ms of the buffer's.
constexpr double kToneHz = 440.0;
constexpr double kFrequencyTolerance = 0.01;
constexpr double kLevelToleranceDb = 1.0;
constexpr double kLongestGapMs = 10.0;
constexpr double kLengthToleranceMs = 10.0;
// The recording goes on this long after the buffer, for the sound's end to arrive.
constexpr double kLoopbackTailS = 0.25;
// The tone's peak as the generator scales it, at volume 0xFFFF.
constexpr double kTonePeak = 32767.5 / 32768.0;

// Judges what the loopback input heard of the tone just played. A sound that is right
// adds no line and no check; the figures go to the trace at a debug level above 1.
void check_heard_tone(UINT device, const support::LoopbackRecording& heard,
                      const WAVEFORMATEX* format, DWORD extra_flags, double duration,
                      bool have_volume, DWORD volume, DWORD write_tick) {
    const WAVEFORMATEX& recorded = heard.format();
    const long rate = (long)(LONG)format->nSamplesPerSec;
    const int bits = format->wBitsPerSample, channels = format->nChannels;
    const char* tag = support::format_tag_name(format->wFormatTag);
    const char* mode = support::open_mode_name(extra_flags);
    const char* space = *mode != 0 ? " " : "";
    for (int channel = 0; channel < recorded.nChannels; ++channel) {
        support::HeardTone tone = support::analyse_tone(heard.channel(channel), heard.frames(), 1,
                                                        recorded.nSamplesPerSec, kToneHz);
        if (!tone.heard) {
            CHECK(FALSE, "loopback(%s): %5ldx%2dx%d %s%s%s channel %d: nothing heard\n",
                  support::device_label(device), rate, bits, channels, tag, space, mode, channel);
            continue;
        }
        // The even channels at the left volume, the odd ones at the right.
        const DWORD word = channel % 2 == 0 ? (volume & 0xFFFF) : (volume >> 16);
        const double written = kTonePeak * word / 65535.0;
        const double level_db =
            tone.amplitude > 0 && written > 0 ? 20 * std::log10(tone.amplitude / written) : -200.0;
        const double gap_ms = tone.longest_gap_s * 1000, length_ms = tone.length_s * 1000;
        const long latency_ms =
            std::lround(tone.start_s * 1000) - (long)(LONG)(write_tick - heard.started_at());
        if (harness::debug_level > 1)
            NOTE(
                "loopback(%s): %5ldx%2dx%d channel %d: %.2f Hz, %.2f dB, gap %.1f ms, %.1f ms "
                "long, starts after %ld ms\n",
                support::device_label(device), rate, bits, channels, channel, tone.frequency_hz,
                level_db, gap_ms, length_ms, latency_ms);
        support::report_heard_tone(channel, tone.frequency_hz, have_volume ? level_db : 0.0, gap_ms,
                                   length_ms, latency_ms);
        if (std::fabs(tone.frequency_hz - kToneHz) > kToneHz * kFrequencyTolerance)
            CHECK(FALSE,
                  "loopback(%s): %5ldx%2dx%d %s%s%s channel %d: heard %.1f Hz instead of "
                  "%g Hz\n",
                  support::device_label(device), rate, bits, channels, tag, space, mode, channel,
                  tone.frequency_hz, kToneHz);
        // Without the volume that was read, what is in force is not known. A tone of more
        // channels than a stereo recording is heard as the device mixes it down, which may
        // be normalised (0 dB) or summed (support/mixdown): the nearer is judged; of a mono
        // recording the mixdown's level is not known.
        if (have_volume && channels <= recorded.nChannels &&
            std::fabs(level_db) > kLevelToleranceDb)
            CHECK(FALSE,
                  "loopback(%s): %5ldx%2dx%d %s%s%s channel %d: heard at %.1f dB of what "
                  "was written\n",
                  support::device_label(device), rate, bits, channels, tag, space, mode, channel,
                  level_db);
        const std::optional<double> summed_db =
            channels > recorded.nChannels && recorded.nChannels == 2
                ? support::summed_mixdown_db(channels)
                : std::nullopt;
        if (have_volume && summed_db &&
            std::min(std::fabs(level_db), std::fabs(level_db - *summed_db)) > kLevelToleranceDb)
            CHECK(FALSE,
                  "loopback(%s): %5ldx%2dx%d %s%s%s channel %d: heard at %.1f dB of what "
                  "was written, neither its normalised mixdown to stereo (0 dB) nor its summed one "
                  "(%+.1f dB)\n",
                  support::device_label(device), rate, bits, channels, tag, space, mode, channel,
                  level_db, *summed_db);
        if (gap_ms > kLongestGapMs)
            CHECK(FALSE,
                  "loopback(%s): %5ldx%2dx%d %s%s%s channel %d: a gap of %.1f ms in the "
                  "sound\n",
                  support::device_label(device), rate, bits, channels, tag, space, mode, channel,
                  gap_ms);
        if (!tone.ends_inside)
            CHECK(FALSE,
                  "loopback(%s): %5ldx%2dx%d %s%s%s channel %d: the sound had not ended "
                  "%g ms after the buffer was done\n",
                  support::device_label(device), rate, bits, channels, tag, space, mode, channel,
                  kLoopbackTailS * 1000);
        else if (std::fabs(length_ms - duration * 1000) > kLengthToleranceMs)
            CHECK(FALSE,
                  "loopback(%s): %5ldx%2dx%d %s%s%s channel %d: the sound lasted %.1f ms "
                  "instead of %g ms\n",
                  support::device_label(device), rate, bits, channels, tag, space, mode, channel,
                  length_ms, duration * 1000);
    }
}

// How often a playback wait looks for a recorded signal, so that Ctrl-C amid a long tone
// puts its volume back at once.
constexpr DWORD kSignalLookMs = 100;

// Waits for one notice of a playing device; a notice that does not come within the limit is
// one failed check, and the device is reset so that it gives back any header it holds. A
// recorded signal ends the wait early, with the device reset and no check.
bool wait_for_notice(UINT device, HWAVEOUT handle, HANDLE event, DWORD limit_ms, const char* what) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD waited = GetTickCount() - start;
        if (waited >= limit_ms) break;
        DWORD slice = limit_ms - waited < kSignalLookMs ? limit_ms - waited : kSignalLookMs;
        if (WaitForSingleObject(event, slice) == WAIT_OBJECT_0) return true;
        if (harness::stop_signal() != 0) {
            waveOutReset(handle);
            return false;
        }
    }
    CHECK(FALSE, "WaitForSingleObject(%s): no %s notification within %ld ms\n",
          support::device_label(device), what, (long)(LONG)limit_ms);
    waveOutReset(handle);
    return false;
}

// The loopback input of the output under test; test_output_device forgets it.
support::DevicePair heard_by(support::loopback_input_of);

// The output under test did not give an open notice within the wait once. The front gives
// it with the open, unless the device holds it back: a device that sends none would cost
// the tone's wait at every format, so later opens only take one already given.
bool open_notice_lost = false;

void wait_for_open_notice(UINT device, HWAVEOUT handle, HANDLE event, DWORD limit_ms) {
    if (!open_notice_lost) {
        if (!wait_for_notice(device, handle, event, limit_ms, "open") &&
            harness::stop_signal() == 0)
            open_notice_lost = true;
        return;
    }
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return;
    CHECK(FALSE,
          "WaitForSingleObject(%s): no open notification (none came at an earlier open of the "
          "device either)\n",
          support::device_label(device));
    waveOutReset(handle);
}

// Plays the prepared header once, timed, with the position checked before and after.
// Returns whether the device took the header (the write succeeded).
bool play_tone(UINT device, HWAVEOUT handle, HANDLE event, WAVEHDR* header, double duration,
               const WAVEFORMATEX* format, DWORD extra_flags, bool have_volume, DWORD volume) {
    NOTE("Playing %g second 440Hz tone at %5ldx%2dx%d %s %s\n", duration,
         (long)(LONG)format->nSamplesPerSec, (int)format->wBitsPerSample, (int)format->nChannels,
         support::format_tag_name(format->wFormatTag), support::open_mode_name(extra_flags));
    check_playback_position(device, handle, 0, format);

    // Without the volume the user had there is nothing to put back, so it is left alone.
    MMRESULT rc;
    if (have_volume) {
        rc = waveOutSetVolume(handle, 0x20002000);
        CHECK(rc == MMSYSERR_NOERROR, "waveOutSetVolume(%s): rc=%s\n",
              support::device_label(device), support::output_result_text(rc));
    } else {
        NOTE("waveOutSetVolume(%s): volume left unchanged, it could not be read\n",
             support::device_label(device));
    }

    DWORD limit_ms = static_cast<DWORD>(duration * 1000) + kWaitMarginMs;
    wait_for_open_notice(device, handle, event, limit_ms);

    // An output with a loopback pair is recorded while it plays (an input that cannot be
    // had leaves the tone unheard, and nothing is said), in each of the tone's channels
    // where the input has them all. The tone is a sine in linear PCM
    // and in the coded formats it is encoded in (µ-law, A-law, ADPCM); under any other tag
    // its linear samples are noise, and it is not heard.
    support::LoopbackRecording heard;
    std::optional<UINT> pair = support::readable_as_pcm(format) || support::coded_format(format)
                                   ? heard_by.of(device)
                                   : std::nullopt;
    bool listening = pair && heard.start(*pair, duration + kLoopbackTailS, format->nChannels);

    DWORD start = GetTickCount();
    rc = waveOutWrite(handle, header, sizeof(WAVEHDR));
    const MMRESULT rc_write = rc;
    CHECK(rc == MMSYSERR_NOERROR, "waveOutWrite(%s): rc=%s\n", support::device_label(device),
          support::output_result_text(rc));
    // A header the device refused is not queued: no notice will come for it, and there is
    // no playback to time.
    bool finished =
        rc == MMSYSERR_NOERROR && wait_for_notice(device, handle, event, limit_ms, "buffer done");
    DWORD end = GetTickCount();
    DWORD elapsed = end - start;

    // Without a finished playback (a refused write, or a lost notice after which the reset
    // has rewound the device) its time and position say nothing about the playback.
    if (rc == MMSYSERR_NOERROR && !finished) support::report_tone_unfinished(limit_ms, duration);
    if (finished) {
        support::report_tone_duration(elapsed, duration);
        if (harness::debug_level > 1) NOTE("sound duration=%ld\n", (long)(LONG)elapsed);
        CHECK(std::fabs(duration * 1000 - elapsed) <= duration * 100,
              "The sound played for %ld ms instead of %g ms\n", (long)(LONG)elapsed,
              duration * 1000);
    }
    if (have_volume) {
        rc = waveOutSetVolume(handle, volume);
        CHECK(rc == MMSYSERR_NOERROR, "waveOutSetVolume(%s): rc=%s\n",
              support::device_label(device), support::output_result_text(rc));
        if (rc != MMSYSERR_NOERROR) ++volumes_not_put_back;
    }
    // A signal during the tone ends the run here, with the volume back and the handle
    // closed: a service may keep a program's last volume for its next handles (a desktop's
    // sound server does), and a handle that is closed lets it put back what it kept before.
    if (harness::stop_signal() != 0) {
        waveOutReset(handle);
        waveOutUnprepareHeader(handle, header, sizeof(WAVEHDR));
        waveOutClose(handle);
        stop_if_interrupted();
    }
    if (finished) check_playback_position(device, handle, header->dwBufferLength, format);
    if (listening && finished &&
        heard.finish(static_cast<DWORD>((duration + kLoopbackTailS) * 1000) + kWaitMarginMs))
        check_heard_tone(device, heard, format, extra_flags, duration, have_volume, 0x20002000,
                         start);
    return rc_write == MMSYSERR_NOERROR;
}

}  // namespace

PositionExpectation expected_position(DWORD bytes_played, const WAVEFORMATEX* format) {
    DWORD frame_bytes = static_cast<DWORD>(format->nChannels) * (format->wBitsPerSample / 8u);
    // Samples narrower than a byte have no whole bytes per frame; the block align is then
    // the frame, as the service counts it.
    if (frame_bytes == 0) frame_bytes = format->nBlockAlign;
    PositionExpectation expected = {};
    expected.samples = frame_bytes != 0 ? bytes_played / frame_bytes : 0;
    expected.seconds = format->nSamplesPerSec != 0
                           ? static_cast<double>(expected.samples) / format->nSamplesPerSec
                           : 0.0;
    expected.ms = static_cast<DWORD>(truncate_to_int64(std::floor(expected.seconds * 1000)));
    return expected;
}

SmpteFields expected_smpte(double seconds, BYTE fps) {
    SmpteFields expected = {};
    expected.hour = static_cast<BYTE>(truncate_to_int64(std::floor(seconds / 3600)));
    expected.min = static_cast<BYTE>(truncate_to_int64(std::fmod(std::floor(seconds / 60), 60)));
    expected.sec = static_cast<BYTE>(truncate_to_int64(std::fmod(seconds, 60)));
    // fmod by 0 has no value; a device that counts no frames is at frame 0.
    expected.frame =
        fps != 0 ? static_cast<BYTE>(truncate_to_int64(std::ceil(std::fmod(seconds * fps, fps))))
                 : 0;
    return expected;
}

void check_playback_position(UINT device, HWAVEOUT handle, DWORD bytes_played,
                             const WAVEFORMATEX* format) {
    PositionExpectation expected = expected_position(bytes_played, format);
    const UINT requested_formats[] = {TIME_BYTES, TIME_SAMPLES, TIME_MS, TIME_SMPTE};

    MMTIME time = {};
    for (UINT requested : requested_formats) {
        time.wType = requested;
        MMRESULT rc = waveOutGetPosition(handle, &time, sizeof(MMTIME));
        CHECK(rc == MMSYSERR_NOERROR, "waveOutGetPosition(%s): rc=%s\n",
              support::device_label(device), support::output_result_text(rc));
        bool answered = time.wType == requested;

        switch (requested) {
            case TIME_BYTES:
                if (answered)
                    CHECK(time.u.cb == bytes_played,
                          "waveOutGetPosition(%s): returned %ld bytes, should be %ld\n",
                          support::device_label(device), (long)(LONG)time.u.cb,
                          (long)(LONG)bytes_played);
                else
                    NOTE("waveOutGetPosition(%s): TIME_BYTES not supported, returned %s\n",
                         support::device_label(device), support::time_format_name(time.wType));
                break;
            case TIME_SAMPLES:
                if (answered)
                    CHECK(time.u.sample == expected.samples,
                          "waveOutGetPosition(%s): returned %ld samples, should be %ld\n",
                          support::device_label(device), (long)(LONG)time.u.sample,
                          (long)(LONG)expected.samples);
                else
                    NOTE("waveOutGetPosition(%s): TIME_SAMPLES not supported, returned %s\n",
                         support::device_label(device), support::time_format_name(time.wType));
                break;
            case TIME_MS:
                if (answered)
                    CHECK(time.u.ms == expected.ms,
                          "waveOutGetPosition(%s): returned %ld ms, should be %ld\n",
                          support::device_label(device), (long)(LONG)time.u.ms,
                          (long)(LONG)expected.ms);
                else
                    NOTE("waveOutGetPosition(%s): TIME_MS not supported, returned %s\n",
                         support::device_label(device), support::time_format_name(time.wType));
                break;
            case TIME_SMPTE:
                if (answered) {
                    SmpteFields want = expected_smpte(expected.seconds, time.u.smpte.fps);
                    CHECK(time.u.smpte.hour == want.hour && time.u.smpte.min == want.min &&
                              time.u.smpte.sec == want.sec && time.u.smpte.frame == want.frame,
                          "waveOutGetPosition(%s): returned %d:%d:%d %d, should be %d:%d:%d %d\n",
                          support::device_label(device), (int)time.u.smpte.hour,
                          (int)time.u.smpte.min, (int)time.u.smpte.sec, (int)time.u.smpte.frame,
                          (int)want.hour, (int)want.min, (int)want.sec, (int)want.frame);
                } else {
                    NOTE("waveOutGetPosition(%s): TIME_SMPTE not supported, returned %s\n",
                         support::device_label(device), support::time_format_name(time.wType));
                }
                break;
        }
    }
}

void test_playback_format(UINT device, double duration, const WAVEFORMATEX* format, DWORD caps_bit,
                          DWORD extra_flags, const WAVEOUTCAPSA* caps) {
    WORD channels = format->nChannels;
    WORD bits = format->wBitsPerSample;
    DWORD rate = format->nSamplesPerSec;

    stop_if_interrupted();
    harness::report_checks_for_next();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD event_error = GetLastError();
    CHECK(event != nullptr, "CreateEvent(): error=%ld\n", (long)(LONG)event_error);
    if (event == nullptr) return;

    DWORD flags = extra_flags | CALLBACK_EVENT;
    HWAVEOUT handle = nullptr;
    MMRESULT rc = MMSYSERR_ERROR;
    auto open = [&] {
        rc = waveOutOpen(&handle, device, format, reinterpret_cast<DWORD_PTR>(event), 0, flags);
    };
    // A service that reads past the 16-byte guarded record faults on the no-access page; that
    // open is abandoned and reported, and the run goes on.
    const void* fault = nullptr;
    if (!support::run_open_on_record(format, open, &fault)) {
        support::report_wave_open(format, rate, bits, channels, flags, -1, "access violation");
        auto offset = reinterpret_cast<const BYTE*>(fault) - reinterpret_cast<const BYTE*>(format);
        CHECK(FALSE,
              "waveOutOpen(%s): format=%ldx%2dx%d flags=%lx(%s) read byte %ld of a %d-byte "
              "format record: access violation\n",
              support::device_label(device), (long)(LONG)rate, (int)bits, (int)channels,
              (unsigned long)(DWORD)flags, support::open_flags_text(flags), (long)(LONG)offset,
              (int)sizeof(PCMWAVEFORMAT));
        CloseHandle(event);
        if (handle != nullptr) waveOutClose(handle);
        return;
    }

    support::report_wave_open(format, rate, bits, channels, flags,
                              support::announced_in(caps->dwFormats, caps_bit),
                              support::result_code_name(rc));
    CHECK(support::wave_open_accepted(rc, caps_bit, extra_flags, caps->dwFormats),
          "waveOutOpen(%s): format=%ldx%2dx%d flags=%lx(%s) rc=%s\n", support::device_label(device),
          (long)(LONG)format->nSamplesPerSec, (int)format->wBitsPerSample, (int)format->nChannels,
          (unsigned long)(DWORD)flags, support::open_flags_text(flags),
          support::output_result_text(rc));
    if (rc == WAVERR_BADFORMAT || rc == MMSYSERR_NOTSUPPORTED) {
        bool announced = (caps->dwFormats & caps_bit) != 0;
        if ((extra_flags & WAVE_FORMAT_DIRECT) && announced)
            NOTE(
                " Reason: The device lists this format as supported in it's capabilities "
                "but opening it failed.\n");
        if (!announced)
            NOTE(
                "waveOutOpen(%s): format=%ldx%2dx%d %s rc=%s failed but format not supported "
                "so OK.\n",
                support::device_label(device), (long)(LONG)format->nSamplesPerSec,
                (int)format->wBitsPerSample, (int)format->nChannels,
                support::open_mode_flags_text(extra_flags), support::result_code_name(rc));
    }
    if (rc != MMSYSERR_NOERROR) {
        CloseHandle(event);
        return;
    }

    CHECK(format->nChannels == channels && format->wBitsPerSample == bits &&
              format->nSamplesPerSec == rate,
          "got the wrong format: %ldx%2dx%d instead of %ldx%2dx%d\n",
          (long)(LONG)format->nSamplesPerSec, (int)format->wBitsPerSample, (int)format->nChannels,
          (long)(LONG)rate, (int)bits, (int)channels);

    // The header lives on the heap: a device may keep it after it said it let go.
    WAVEHDR* header = support::new_wave_header();
    if (header == nullptr) {
        CHECK(FALSE, "HeapAlloc(%s): no memory for a wave header\n", support::device_label(device));
        CloseHandle(event);
        waveOutClose(handle);
        return;
    }
    // A record the service rewrote beyond any real format gets no tone: one failed check,
    // and the device is closed.
    uint64_t tone_bytes =
        static_cast<uint64_t>(format->nSamplesPerSec * duration) * format->nBlockAlign;
    bool real_format = support::within_real_formats(format, tone_bytes, duration);
    if (!real_format)
        CHECK(FALSE,
              "generate_tone(%s): a %g second tone at %ldx%2dx%d would take %llu bytes, beyond "
              "any real format: not built\n",
              support::device_label(device), duration, (long)(LONG)format->nSamplesPerSec,
              (int)format->wBitsPerSample, (int)format->nChannels, (unsigned long long)tone_bytes);
    else
        header->lpData = reinterpret_cast<LPSTR>(
            support::generate_tone(format, duration, &header->dwBufferLength));
    bool queued = false;
    if (real_format && header->lpData == nullptr) {
        CHECK(FALSE, "generate_tone(%s): no memory for a %g second tone at %ldx%2dx%d\n",
              support::device_label(device), duration, (long)(LONG)format->nSamplesPerSec,
              (int)format->wBitsPerSample, (int)format->nChannels);
    } else if (real_format) {
        DWORD volume = 0;
        rc = waveOutGetVolume(handle, &volume);
        bool have_volume = rc == MMSYSERR_NOERROR;
        CHECK(have_volume, "waveOutGetVolume(%s): rc=%s\n", support::device_label(device),
              support::output_result_text(rc));

        rc = waveOutPrepareHeader(handle, header, sizeof(WAVEHDR));
        CHECK(rc == MMSYSERR_NOERROR, "waveOutPrepareHeader(%s): rc=%s\n",
              support::device_label(device), support::output_result_text(rc));
        if (harness::interactive_mode != 0 && rc == MMSYSERR_NOERROR)
            queued = play_tone(device, handle, event, header, duration, format, extra_flags,
                               have_volume, volume);

        rc = waveOutUnprepareHeader(handle, header, sizeof(WAVEHDR));
        CHECK(rc == MMSYSERR_NOERROR, "waveOutUnprepareHeader(%s): rc=%s\n",
              support::device_label(device), support::output_result_text(rc));
    }

    CloseHandle(event);
    rc = waveOutClose(handle);
    CHECK(rc == MMSYSERR_NOERROR, "waveOutClose(%s): rc=%s\n", support::device_label(device),
          support::output_result_text(rc));
    // The buffer goes only once the device has let go of the header: a device that would
    // not close may still be playing it.
    if (rc != MMSYSERR_NOERROR) support::close_output_again(handle, header);
    // Whatever the device answered, the flags say whether it gave the header back.
    if (support::service_holds_header(header, queued)) {
        NOTE("waveOutClose(%s): the device still holds the header, left to it with its tone\n",
             support::device_label(device));
        return;
    }
    support::release_tone(reinterpret_cast<BYTE*>(header->lpData));
    support::free_wave_header(header);
}

namespace {

// The capability queries; the ANSI answer of the first one goes to *caps. Returns false when
// the device does not exist (or has no driver), which ends its checks.
bool check_capabilities(UINT device, WAVEOUTCAPSA* caps) {
    WAVEOUTCAPSW caps_w = {};
    // The short queries write into their own records, so that *caps keeps the full answer.
    WAVEOUTCAPSA short_a = {};
    WAVEOUTCAPSW short_w = {};

    MMRESULT rc = waveOutGetDevCapsA(device, caps, sizeof(WAVEOUTCAPSA));
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER,
          "waveOutGetDevCapsA(%s): failed to get capabilities: rc=%s\n",
          support::device_label(device), support::output_result_text(rc));
    if (rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER) return false;

    rc = waveOutGetDevCapsW(device, &caps_w, sizeof(WAVEOUTCAPSW));
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_NOTSUPPORTED,
          "waveOutGetDevCapsW(%s): MMSYSERR_NOERROR or MMSYSERR_NOTSUPPORTED expected, got %s\n",
          support::device_label(device), support::output_result_text(rc));

    rc = waveOutGetDevCapsA(device, nullptr, sizeof(WAVEOUTCAPSA));
    CHECK(rc == MMSYSERR_INVALPARAM,
          "waveOutGetDevCapsA(%s): MMSYSERR_INVALPARAM expected, got %s\n",
          support::device_label(device), support::output_result_text(rc));

    rc = waveOutGetDevCapsW(device, nullptr, sizeof(WAVEOUTCAPSW));
    CHECK(rc == MMSYSERR_INVALPARAM || rc == MMSYSERR_NOTSUPPORTED,
          "waveOutGetDevCapsW(%s): MMSYSERR_INVALPARAM or MMSYSERR_NOTSUPPORTED expected, got "
          "%s\n",
          support::device_label(device), support::output_result_text(rc));

    rc = waveOutGetDevCapsA(device, &short_a, 4);
    CHECK(rc == MMSYSERR_NOERROR, "waveOutGetDevCapsA(%s): MMSYSERR_NOERROR expected, got %s\n",
          support::device_label(device), support::output_result_text(rc));

    rc = waveOutGetDevCapsW(device, &short_w, 4);
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_NOTSUPPORTED,
          "waveOutGetDevCapsW(%s): MMSYSERR_NOERROR or MMSYSERR_NOTSUPPORTED expected, got %s\n",
          support::device_label(device), support::output_result_text(rc));
    return true;
}

// The device interface name as printable text on the process heap, or nullptr when there
// is none; release_interface_name gives it back.
char* query_interface_name(UINT device) {
    support::InterfaceNameAnswer answer = support::query_output_interface_name(device);
    MMRESULT rc = answer.size_result;
    CHECK(rc == MMSYSERR_NOERROR || rc == MMSYSERR_INVALPARAM || rc == MMSYSERR_NOTSUPPORTED,
          "waveOutMessage(%s): failed to get interface size, rc=%s\n",
          support::device_label(device), support::output_result_text(rc));
    if (rc != MMSYSERR_NOERROR) return answer.name;
    if (answer.no_wide_block) {
        CHECK(FALSE, "waveOutMessage(%s): no memory for an interface name of %ld bytes\n",
              support::device_label(device), (long)(LONG)answer.size);
        return nullptr;
    }
    rc = answer.name_result;
    CHECK(rc == MMSYSERR_NOERROR, "waveOutMessage(%s): failed to get interface name, rc=%s\n",
          support::device_label(device), support::output_result_text(rc));
    CHECK(answer.wide_length + 1 == answer.wide_chars, "got an incorrect size: %ld instead of %d\n",
          (long)(LONG)answer.size, (int)(answer.wide_length * 2 + 2));
    if (answer.no_name_block)
        CHECK(FALSE, "waveOutMessage(%s): no memory for an interface name of %ld bytes\n",
              support::device_label(device), (long)(LONG)answer.name_bytes);
    else if (answer.cut)
        NOTE("waveOutMessage(%s): interface name cut to fit %ld bytes\n",
             support::device_label(device), (long)(LONG)answer.name_bytes);
    return answer.name;
}

void print_device_info(UINT device, const WAVEOUTCAPSA* caps, const char* name) {
    // szPname is not trusted to be terminated within its array.
    char buffer[MAXPNAMELEN + 1];
    const char* pname =
        support::terminated_field(caps->szPname, MAXPNAMELEN, buffer, sizeof buffer);
    NOTE("  %s: \"%s\" (%s) %d.%d (%d:%d)\n", support::device_label(device), pname,
         name != nullptr ? name : "failed", (int)(caps->vDriverVersion >> 8),
         (int)(caps->vDriverVersion & 0xFF), (int)caps->wMid, (int)caps->wPid);
    NOTE("     channels=%d formats=%05lx support=%04lx\n", (int)caps->wChannels,
         (unsigned long)(DWORD)caps->dwFormats, (unsigned long)(DWORD)caps->dwSupport);
    NOTE("     %s\n", support::caps_support_text(caps->dwSupport));
}

void play_reference_tone(UINT device, const WAVEOUTCAPSA* caps) {
    NOTE("Playing a 5 seconds reference tone.\n");
    NOTE("All subsequent tones should be identical to this one.\n");
    NOTE("Listen for stutter, changes in pitch, volume, etc.\n");
    const support::StandardFormat tone = {WAVE_FORMAT_2M08, 22050, 8, 1};
    WAVEFORMATEX format;
    support::fill_standard_format(tone, &format);
    test_playback_format(device, 5.0, &format, tone.caps_bit, 0, caps);
}

void test_standard_formats(UINT device, const WAVEOUTCAPSA* caps) {
    WAVEFORMATEX format = {};
    for (const support::StandardFormat& row : support::standard_formats) {
        support::fill_standard_format(row, &format);
        test_playback_format(device, 1.0, &format, row.caps_bit, 0, caps);
        test_playback_format(device, 1.0, &format, row.caps_bit, WAVE_FORMAT_DIRECT, caps);
        if (device != WAVE_MAPPER)
            test_playback_format(device, 1.0, &format, row.caps_bit, WAVE_MAPPED, caps);
    }
}

// A 16-byte PCM record whose last byte is the last readable byte before a no-access page.
void test_guarded_format(UINT device, DWORD page_size, const WAVEOUTCAPSA* caps) {
    harness::report_checks_for_next();  // the record's own checks go with its first open
    support::GuardedPages pages = support::guarded_pages_allocate(page_size);
    CHECK(pages.base != nullptr, "Failed to allocate 2 pages of memory\n");
    if (pages.base == nullptr) return;
    CHECK(pages.protected_ok, "Failed to set memory access on second page\n");
    if (pages.protected_ok) {
        // Only the 16 bytes of the record are written; cbSize would lie in the guard page.
        PCMWAVEFORMAT* record = support::guarded_pages_record(pages);
        support::fill_pcm_record(support::kGuardedRecordFormat, record);
        auto* format = reinterpret_cast<WAVEFORMATEX*>(record);
        support::set_active_guard(&pages);
        test_playback_format(device, 1.0, format, WAVE_FORMAT_2M08, 0, caps);
        test_playback_format(device, 1.0, format, WAVE_FORMAT_2M08, WAVE_FORMAT_DIRECT, caps);
        if (device != WAVE_MAPPER)
            test_playback_format(device, 1.0, format, WAVE_FORMAT_2M08, WAVE_MAPPED, caps);
        support::set_active_guard(nullptr);
    }
    support::guarded_pages_release(pages);
}

struct ImpossibleFormat {
    DWORD rate;
    WORD bits;
    WORD block_align;
    DWORD avg_bytes_per_sec;
    const char* what;  // completes "opening the device ... should fail"
};

const ImpossibleFormat impossible_formats[] = {
    {22050, 11, 2, 44100, "in 11 bits mode"},
    {2000000, 16, 4, 8000000, "at 2 MHz sample rate"},
};

void test_impossible_formats(UINT device) {
    for (const ImpossibleFormat& row : impossible_formats) {
        WAVEFORMATEX format = {};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = row.rate;
        format.nAvgBytesPerSec = row.avg_bytes_per_sec;
        format.nBlockAlign = row.block_align;
        format.wBitsPerSample = row.bits;
        format.cbSize = 0;
        WAVEFORMATEX requested = format;

        HWAVEOUT handle = nullptr;
        MMRESULT rc = waveOutOpen(&handle, device, &format, 0, 0, WAVE_FORMAT_DIRECT);
        support::report_wave_open(&requested, requested.nSamplesPerSec, requested.wBitsPerSample,
                                  requested.nChannels, WAVE_FORMAT_DIRECT, -1,
                                  support::result_code_name(rc));
        CHECK(rc == WAVERR_BADFORMAT || rc == MMSYSERR_INVALFLAG || rc == MMSYSERR_INVALPARAM,
              "waveOutOpen(%s): opening the device %s should fail: rc=%s\n",
              support::device_label(device), row.what, support::output_result_text(rc));
        if (rc == MMSYSERR_NOERROR) {
            NOTE("     got %ldx%2dx%d for %ldx%2dx%d\n", (long)(LONG)format.nSamplesPerSec,
                 (int)format.wBitsPerSample, (int)format.nChannels,
                 (long)(LONG)requested.nSamplesPerSec, (int)requested.wBitsPerSample,
                 (int)requested.nChannels);
            waveOutClose(handle);
        }
    }
}

// Per row of special_formats: the capability bit for the playback after a direct open
// succeeded, and what completes "... not supported".
struct SpecialFormatUse {
    DWORD caps_bit;
    const char* what;
};

const SpecialFormatUse special_format_uses[] = {
    {0, "WAVE_FORMAT_MULAW"},
    {0, "WAVE_FORMAT_ADPCM"},
    {WAVE_FORMAT_2M16, "WAVE_FORMAT_EXTENSIBLE"},
    {0, "4 channels"},
    {WAVE_FORMAT_2M16, "6 channels"},
    {WAVE_FORMAT_2M16, "32 bit samples"},
};
static_assert(sizeof special_format_uses / sizeof special_format_uses[0] ==
              support::kSpecialFormatCount);

void test_special_formats(UINT device, const WAVEOUTCAPSA* caps) {
    WAVEFORMATEXTENSIBLE record;
    for (size_t i = 0; i < support::kSpecialFormatCount; ++i) {
        const SpecialFormatUse& row = special_format_uses[i];
        WAVEFORMATEX* format = support::fill_special_format(support::special_formats[i], &record);

        HWAVEOUT handle = nullptr;
        MMRESULT rc = waveOutOpen(&handle, device, format, 0, 0, WAVE_FORMAT_DIRECT);
        support::report_wave_open(format, support::special_formats[i].sample_rate,
                                  support::special_formats[i].bits_per_sample,
                                  support::special_formats[i].channels, WAVE_FORMAT_DIRECT, -1,
                                  support::result_code_name(rc));
        CHECK(rc == MMSYSERR_NOERROR || rc == WAVERR_BADFORMAT || rc == MMSYSERR_INVALFLAG ||
                  rc == MMSYSERR_INVALPARAM,
              "waveOutOpen(%s): returned %s\n", support::device_label(device),
              support::output_result_text(rc));
        if (rc != MMSYSERR_NOERROR) {
            NOTE("waveOutOpen(%s): %s not supported\n", support::device_label(device), row.what);
        } else {
            waveOutClose(handle);
            test_playback_format(device, 1.0, format, row.caps_bit, 0, caps);
        }
    }
}

}  // namespace

void test_output_device(UINT device) {
    heard_by.forget();
    open_notice_lost = false;
    SYSTEM_INFO system_info = {};
    GetSystemInfo(&system_info);

    support::report_wave_device(device);
    WAVEOUTCAPSA caps = {};
    if (!check_capabilities(device, &caps)) return;

    char* name = query_interface_name(device);
    support::report_output_caps(&caps, name);
    print_device_info(device, &caps, name);
    support::release_interface_name(name);

    if (harness::interactive_mode != 0 && device != WAVE_MAPPER) play_reference_tone(device, &caps);
    test_standard_formats(device, &caps);
    test_guarded_format(device, system_info.dwPageSize, &caps);
    test_impossible_formats(device);
    test_special_formats(device, &caps);
}

// The signals are caught from the start of the run to the end of the program; one that
// comes after the last device ends the run once its summary is printed.
void run_wave_test() {
    volumes_not_put_back = 0;
    harness::catch_stop_signals();
    UINT count = waveOutGetNumDevs();
    support::select_devices(support::DeviceKind::output, count, true);
    support::read_loopback_pairs();
    NOTE("found %d WaveOut devices\n", (int)count);
    support::report_wave_plan(count);
    UINT invalid = count + 1;
    bool have_devices = count > 0;

    WAVEOUTCAPSA caps_a = {};
    WAVEOUTCAPSW caps_w = {};
    MMRESULT rc = waveOutGetDevCapsA(invalid, &caps_a, sizeof(WAVEOUTCAPSA));
    CHECK(rc == MMSYSERR_BADDEVICEID,
          "waveOutGetDevCapsA(%s): MMSYSERR_BADDEVICEID expected, got %s\n",
          support::device_label(invalid), support::result_code_name(rc));
    rc = waveOutGetDevCapsW(invalid, &caps_w, sizeof(WAVEOUTCAPSW));
    CHECK(rc == MMSYSERR_BADDEVICEID,
          "waveOutGetDevCapsW(%s): MMSYSERR_BADDEVICEID expected, got %s\n",
          support::device_label(invalid), support::result_code_name(rc));

    rc = waveOutGetDevCapsA(WAVE_MAPPER, &caps_a, sizeof(WAVEOUTCAPSA));
    if (have_devices)
        CHECK(rc == MMSYSERR_NOERROR, "waveOutGetDevCapsA(%s): MMSYSERR_NOERROR expected, got %s\n",
              support::device_label(WAVE_MAPPER), support::result_code_name(rc));
    else
        CHECK(rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER,
              "waveOutGetDevCapsA(%s): MMSYSERR_BADDEVICEID or MMSYSERR_NODRIVER expected, got "
              "%s\n",
              support::device_label(WAVE_MAPPER), support::result_code_name(rc));
    rc = waveOutGetDevCapsW(WAVE_MAPPER, &caps_w, sizeof(WAVEOUTCAPSW));
    if (have_devices)
        CHECK(rc == MMSYSERR_NOERROR, "waveOutGetDevCapsW(%s): MMSYSERR_NOERROR expected, got %s\n",
              support::device_label(WAVE_MAPPER), support::result_code_name(rc));
    else
        CHECK(rc == MMSYSERR_BADDEVICEID || rc == MMSYSERR_NODRIVER,
              "waveOutGetDevCapsW(%s): MMSYSERR_BADDEVICEID or MMSYSERR_NODRIVER expected, got "
              "%s\n",
              support::device_label(WAVE_MAPPER), support::result_code_name(rc));

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    HWAVEOUT handle = nullptr;
    rc = waveOutOpen(&handle, invalid, &format, 0, 0, CALLBACK_NULL);
    CHECK(rc == MMSYSERR_BADDEVICEID, "waveOutOpen(%s): MMSYSERR_BADDEVICEID expected, got %s\n",
          support::device_label(invalid), support::result_code_name(rc));
    // A handle the open should not have produced is given back.
    if (rc == MMSYSERR_NOERROR) waveOutClose(handle);

    for (UINT device = 0; device < count; ++device)
        if (support::device_selected(device)) test_output_device(device);
    if (have_devices && support::device_selected(WAVE_MAPPER)) test_output_device(WAVE_MAPPER);
    harness::set_interrupted_outcome(put_back_outcome());
}

}  // namespace suites
