#include "support/loopback.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/kernel.h"
#include "support/loopback_setting.h"
#include "support/tone.h"
#include "support/tone_analysis.h"
#include "support/wave_header.h"

namespace support {
namespace {

constexpr char16_t kMonitorSuffix[] = u".monitor";
constexpr size_t kSuffixLength = sizeof(kMonitorSuffix) / sizeof(char16_t) - 1;
// Interface names longer than this are not paired (none comes near it).
constexpr DWORD kLongestName = 512;
// How often a recording's wait looks whether its buffer is done without a notice.
constexpr DWORD kDoneLookMs = 10;

// The device id goes where the handle would, as the driver messages take it. Read into a
// block of its own on the stack: no heap use, so that the platform faults a profile counts
// meet the same calls with and without pairs. Returns the name's length, or -1.
template <typename Handle>
int interface_name(UINT device, MMRESULT (*message)(Handle, UINT, DWORD_PTR, DWORD_PTR),
                   WCHAR (&name)[kLongestName]) {
    Handle as_handle = reinterpret_cast<Handle>(static_cast<UINT_PTR>(device));
    DWORD size = 0;
    if (message(as_handle, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0) !=
            MMSYSERR_NOERROR ||
        size < 2 || size > sizeof(name))
        return -1;
    if (message(as_handle, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(name), size) !=
        MMSYSERR_NOERROR)
        return -1;
    int length = 0;
    while (static_cast<DWORD>(length) < size / 2 && name[length] != 0) ++length;
    return static_cast<DWORD>(length) < size / 2 ? length : -1;
}

// The loopback tone last made, lent to each LoopbackTone that plays it: the capture test
// plays the same tone while it records each of its formats, so it is made once, not once a
// recording. A tone a service may still hold is left to it, and the next one made anew.
struct KeptTone {
    DWORD rate = 0;
    double seconds = 0;
    BYTE* data = nullptr;
    DWORD length = 0;
    bool lent = false;

    KeptTone() = default;
    KeptTone(const KeptTone&) = delete;
    KeptTone& operator=(const KeptTone&) = delete;
    ~KeptTone() {
        if (!lent) release_tone(data);
    }
};
KeptTone kept_tone;

// The tone in 16-bit stereo at `rate`, the right side at LoopbackTone::kRightSide of the
// left's amplitude: the kept one when it is free and the same, else a new one (kept from
// then on). nullptr when no memory can be had.
BYTE* lend_tone(DWORD rate, double seconds, DWORD* length) {
    if (kept_tone.data != nullptr && !kept_tone.lent && kept_tone.rate == rate &&
        kept_tone.seconds == seconds) {
        kept_tone.lent = true;
        *length = kept_tone.length;
        return kept_tone.data;
    }
    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    BYTE* data = generate_tone(&format, seconds, length);
    if (data == nullptr) return nullptr;
    // Halving an int16 toward zero is the product by kRightSide (0.5) converted back.
    static_assert(LoopbackTone::kRightSide == 0.5);
    const size_t frames = *length / 4;
    for (size_t n = 0; n < frames; ++n) {
        int16_t right;
        std::memcpy(&right, data + 4 * n + 2, sizeof right);
        right = static_cast<int16_t>(right / 2);
        std::memcpy(data + 4 * n + 2, &right, sizeof right);
    }
    if (!kept_tone.lent) release_tone(kept_tone.data);
    kept_tone.rate = rate;
    kept_tone.seconds = seconds;
    kept_tone.data = data;
    kept_tone.length = *length;
    kept_tone.lent = true;
    return data;
}

// Gives back a tone lend_tone gave, which no service holds any more.
void return_tone(BYTE* data) {
    if (data == kept_tone.data)
        kept_tone.lent = false;
    else
        release_tone(data);
}

// A tone a service may still hold: the kept one is then no longer kept.
void leave_tone(const BYTE* data) {
    if (data != kept_tone.data) return;
    kept_tone.data = nullptr;
    kept_tone.lent = false;
}

// The input that hears `output_device` by the names alone.
std::optional<UINT> named_input_of(UINT output_device) {
    WCHAR output[kLongestName], input[kLongestName];
    int output_length = interface_name<HWAVEOUT>(output_device, waveOutMessage, output);
    if (output_length <= 0) return std::nullopt;
    UINT inputs = waveInGetNumDevs();
    for (UINT id = 0; id < inputs; ++id) {
        int length = interface_name<HWAVEIN>(id, waveInMessage, input);
        if (length != output_length + static_cast<int>(kSuffixLength)) continue;
        bool same = true;
        for (int i = 0; same && i < length; ++i)
            same = input[i] == (i < output_length ? output[i] : kMonitorSuffix[i - output_length]);
        if (same) return id;
    }
    return std::nullopt;
}

}  // namespace

std::optional<UINT> loopback_input_of(UINT output_device) {
    if (output_device == WAVE_MAPPER) return std::nullopt;
    if (auto stated = stated_input_of(output_device)) return stated;
    // An input of a stated pair hears the output stated, and no other.
    std::optional<UINT> named = named_input_of(output_device);
    return named && !stated_output_of(*named) ? named : std::nullopt;
}

std::optional<UINT> loopback_output_of(UINT input_device) {
    if (input_device == WAVE_MAPPER) return std::nullopt;
    if (auto stated = stated_output_of(input_device)) return stated;
    WCHAR input[kLongestName], output[kLongestName];
    const int input_length = interface_name<HWAVEIN>(input_device, waveInMessage, input);
    const int output_length = input_length - static_cast<int>(kSuffixLength);
    if (output_length <= 0 ||
        !std::equal(kMonitorSuffix, kMonitorSuffix + kSuffixLength, input + output_length))
        return std::nullopt;
    // Only an output of the name the input's stands for can be heard by it, so the inputs'
    // names are walked (to find that output's first input of the name) for those alone, not
    // for every output: a walk of every pair for each input made the capture run cubic in
    // the devices.
    UINT outputs = waveOutGetNumDevs();
    for (UINT id = 0; id < outputs; ++id) {
        if (interface_name<HWAVEOUT>(id, waveOutMessage, output) != output_length ||
            !std::equal(output, output + output_length, input))
            continue;
        if (loopback_input_of(id) == input_device) return id;
    }
    return std::nullopt;
}

LoopbackTone::~LoopbackTone() {
    if (handle_ != nullptr) {
        waveOutReset(handle_);
        if (header_ != nullptr) waveOutUnprepareHeader(handle_, header_, sizeof(WAVEHDR));
        waveOutClose(handle_);
    }
    if (header_ != nullptr && !service_holds_header(header_, queued_)) {
        if (header_->lpData != nullptr) return_tone(reinterpret_cast<BYTE*>(header_->lpData));
        free_wave_header(header_);
    } else if (header_ != nullptr) {
        leave_tone(reinterpret_cast<const BYTE*>(header_->lpData));
    }
    if (event_ != nullptr) CloseHandle(event_);
}

bool LoopbackTone::start(UINT output, double seconds) {
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr) return false;
    WAVEFORMATEX format = {};
    MMRESULT rc = MMSYSERR_ERROR;
    // The lowest rate the output takes: the tone needs no more, and a recording at a higher
    // rate hears it all the same.
    for (DWORD rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u}) {
        format = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
        rc = waveOutOpen(&handle_, output, &format, reinterpret_cast<DWORD_PTR>(event_), 0,
                         CALLBACK_EVENT);
        if (rc == MMSYSERR_NOERROR) break;
        handle_ = nullptr;
    }
    if (rc != MMSYSERR_NOERROR || waveOutGetVolume(handle_, &volume_) != MMSYSERR_NOERROR)
        return false;
    header_ = new_wave_header();
    if (header_ == nullptr) return false;
    header_->lpData = reinterpret_cast<LPSTR>(
        lend_tone(format.nSamplesPerSec, seconds, &header_->dwBufferLength));
    if (header_->lpData == nullptr) return false;
    if (waveOutPrepareHeader(handle_, header_, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
    queued_ = waveOutWrite(handle_, header_, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
    return queued_;
}

LoopbackRecording::~LoopbackRecording() {
    close();
    if (samples_ != nullptr) HeapFree(GetProcessHeap(), 0, samples_);
}

bool LoopbackRecording::start(UINT input, double seconds, WORD channels) {
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr) return false;
    // The lowest rate the input takes: 440 Hz needs no more than 8 kHz, and every stage
    // from the recording to the analysis costs by the frame.
    const DWORD rates[] = {8000, 11025, 16000, 22050, 44100, 48000};
    auto opens = [&](WORD count) {
        for (DWORD at : rates) {
            format_ = {
                WAVE_FORMAT_PCM, count, at, at * count * 2, static_cast<WORD>(count * 2), 16, 0};
            if (waveInOpen(&handle_, input, &format_, reinterpret_cast<DWORD_PTR>(event_), 0,
                           CALLBACK_EVENT) == MMSYSERR_NOERROR)
                return true;
            handle_ = nullptr;
        }
        return false;
    };
    // Only channels the input has as its own: a sound server also opens a stereo monitor
    // for more, and fills them from the two it has (PulseAudio derives a centre and leaves
    // the LFE silent), which is not what was played there.
    WAVEINCAPSA caps = {};
    const bool all_of_them = channels > 2 &&
                             waveInGetDevCapsA(input, &caps, sizeof(caps)) == MMSYSERR_NOERROR &&
                             caps.wChannels >= channels;
    const MMRESULT rc = (all_of_them && opens(channels)) || opens(2) || opens(1) ? MMSYSERR_NOERROR
                                                                                 : MMSYSERR_ERROR;
    if (rc != MMSYSERR_NOERROR) {
        close();
        return false;
    }
    WaitForSingleObject(event_, 0);  // the open notice
    header_ = new_wave_header();
    const DWORD frames = static_cast<DWORD>(format_.nSamplesPerSec * seconds);
    if (header_ != nullptr)
        header_->lpData = static_cast<LPSTR>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size_t{frames} * format_.nBlockAlign));
    if (header_ == nullptr || header_->lpData == nullptr) {
        close();
        return false;
    }
    header_->dwBufferLength = frames * format_.nBlockAlign;
    if (waveInPrepareHeader(handle_, header_, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        waveInAddBuffer(handle_, header_, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        close();
        return false;
    }
    queued_ = true;
    started_at_ = GetTickCount();
    if (waveInStart(handle_) != MMSYSERR_NOERROR) {
        close();
        return false;
    }
    return true;
}

bool LoopbackRecording::finish(DWORD limit_ms) {
    if (handle_ == nullptr || header_ == nullptr) return false;
    // The recording is what is wanted here, not its notice (the capture test checks those):
    // the wait ends when the buffer is done, whether a notice said so, came late, came for
    // the open instead, or never comes.
    const DWORD start = GetTickCount();
    for (;;) {
        if (header_->dwFlags & WHDR_DONE) break;
        const DWORD waited = GetTickCount() - start;
        if (waited >= limit_ms) break;
        WaitForSingleObject(event_, std::min<DWORD>(limit_ms - waited, kDoneLookMs));
    }
    if (!(header_->dwFlags & WHDR_DONE)) waveInReset(handle_);
    const DWORD recorded =
        (header_->dwFlags & WHDR_DONE) != 0 && !service_holds_header(header_, queued_)
            ? header_->dwBytesRecorded
            : 0;
    const DWORD values =
        (recorded < header_->dwBufferLength ? recorded : header_->dwBufferLength) / 2;
    frames_ = values / format_.nChannels;
    if (frames_ > 0)
        samples_ = static_cast<float*>(
            HeapAlloc(GetProcessHeap(), 0, size_t{frames_} * format_.nChannels * sizeof(float)));
    if (samples_ == nullptr) frames_ = 0;
    // Channel by channel, so that each is analysed from consecutive samples.
    const BYTE* data = reinterpret_cast<const BYTE*>(header_->lpData);
    for (WORD c = 0; samples_ != nullptr && c < format_.nChannels; ++c)
        pcm_channel_to_float(&format_, data, frames_, c, samples_ + size_t{c} * frames_);
    close();
    return frames_ > 0;
}

void LoopbackRecording::close() {
    if (handle_ != nullptr) {
        waveInReset(handle_);
        if (header_ != nullptr) waveInUnprepareHeader(handle_, header_, sizeof(WAVEHDR));
        waveInClose(handle_);
        handle_ = nullptr;
    }
    // A block the input may still hold stays with it.
    if (header_ != nullptr && !service_holds_header(header_, queued_)) {
        if (header_->lpData != nullptr) HeapFree(GetProcessHeap(), 0, header_->lpData);
        free_wave_header(header_);
    }
    header_ = nullptr;
    if (event_ != nullptr) CloseHandle(event_);
    event_ = nullptr;
}

}  // namespace support
