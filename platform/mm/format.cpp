// Reading and rewriting the caller's format record.
#include <cstring>

#include "platform/mm/wave_format.h"

namespace mmfront {

// Carries format data between the caller's record and the front's own WaveFormat. Both functions
// copy through locals, as the record may be shorter than a WAVEFORMATEX, and cbSize is read only
// when the tag is WAVE_FORMAT_EXTENSIBLE.
mmcommon::WaveFormat read_caller_format(const WAVEFORMATEX* record) {
    mmcommon::WaveFormat format;
    // The 16 bytes every record has; a PCM record may end there.
    PCMWAVEFORMAT head;
    std::memcpy(&head, record, sizeof head);
    format.tag = head.wf.wFormatTag;
    format.channels = head.wf.nChannels;
    format.samples_per_sec = head.wf.nSamplesPerSec;
    format.avg_bytes_per_sec = head.wf.nAvgBytesPerSec;
    format.block_align = head.wf.nBlockAlign;
    format.bits_per_sample = head.wBitsPerSample;
    if (format.tag != WAVE_FORMAT_EXTENSIBLE) return format;
    WORD extra;
    std::memcpy(&extra, reinterpret_cast<const BYTE*>(record) + offsetof(WAVEFORMATEX, cbSize),
                sizeof extra);
    // cbSize counts the bytes after the WAVEFORMATEX, so a full extensible record needs 40 - 18 =
    // 22. With less, the format keeps its tag but extensible is not set here, and the longer
    // record is not read.
    if (extra < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return format;
    WAVEFORMATEXTENSIBLE full;
    std::memcpy(&full, record, sizeof full);
    format.extensible = true;
    format.valid_bits = full.Samples.wValidBitsPerSample;
    format.channel_mask = full.dwChannelMask;
    format.sub_format = full.SubFormat;
    return format;
}

// The tag and everything after the first 16 bytes, cbSize included, stay as the caller had them.
void rewrite_caller_format(const WAVEFORMATEX* record, DWORD rate, WORD bits, WORD channels) {
    PCMWAVEFORMAT head;
    std::memcpy(&head, record, sizeof head);
    head.wf.nSamplesPerSec = rate;
    head.wBitsPerSample = bits;
    head.wf.nChannels = channels;
    // Widths round up to whole bytes: 24 bits in 2 channels make 2 * 3 = 6 bytes a frame, and
    // 288000 bytes a second at 48000.
    head.wf.nBlockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
    head.wf.nAvgBytesPerSec = rate * head.wf.nBlockAlign;
    std::memcpy(const_cast<WAVEFORMATEX*>(record), &head, sizeof head);
}

}  // namespace mmfront
