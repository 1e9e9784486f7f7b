/*
 * Supplies the rows of wave formats and turns a row into the record that a wave open call takes. A
 * standard row stores only rate, bits and channels, so both standard fillers derive block align
 * and byte rate through one template. A special row stores every field of the header, and its
 * filler copies them unchanged, adding a tail only for the extensible tag. The last function uses
 * neither table: it tests an existing record and buffer size against the limits in the header.
 */
#include "support/formats.h"

namespace support {

// By sample rate, then bits per sample, then channels. The rates 8000, 12000 and 16000 have
// no capability bit; 12000 appears only as 16-bit stereo.
const StandardFormat standard_formats[kStandardFormatCount] = {
    {0, 8000, 8, 1},
    {0, 8000, 8, 2},
    {0, 8000, 16, 1},
    {0, 8000, 16, 2},
    {WAVE_FORMAT_1M08, 11025, 8, 1},
    {WAVE_FORMAT_1S08, 11025, 8, 2},
    {WAVE_FORMAT_1M16, 11025, 16, 1},
    {WAVE_FORMAT_1S16, 11025, 16, 2},
    {0, 12000, 16, 2},
    {0, 16000, 8, 1},
    {0, 16000, 8, 2},
    {0, 16000, 16, 1},
    {0, 16000, 16, 2},
    {WAVE_FORMAT_2M08, 22050, 8, 1},
    {WAVE_FORMAT_2S08, 22050, 8, 2},
    {WAVE_FORMAT_2M16, 22050, 16, 1},
    {WAVE_FORMAT_2S16, 22050, 16, 2},
    {WAVE_FORMAT_4M08, 44100, 8, 1},
    {WAVE_FORMAT_4S08, 44100, 8, 2},
    {WAVE_FORMAT_4M16, 44100, 16, 1},
    {WAVE_FORMAT_4S16, 44100, 16, 2},
    {WAVE_FORMAT_48M08, 48000, 8, 1},
    {WAVE_FORMAT_48S08, 48000, 8, 2},
    {WAVE_FORMAT_48M16, 48000, 16, 1},
    {WAVE_FORMAT_48S16, 48000, 16, 2},
    {WAVE_FORMAT_96M08, 96000, 8, 1},
    {WAVE_FORMAT_96S08, 96000, 8, 2},
    {WAVE_FORMAT_96M16, 96000, 16, 1},
    {WAVE_FORMAT_96S16, 96000, 16, 2},
};

namespace {

// The fields that WAVEFORMATEX and the WAVEFORMAT inside PCMWAVEFORMAT share.
template <class Record>
void fill_pcm_fields(const StandardFormat& row, Record* wf) {
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = static_cast<WORD>(row.channels);
    wf->nSamplesPerSec = row.sample_rate;
    // Multiplies before dividing by 8, so the result is whole bytes per frame: 2 channels of 16
    // bits give 32 / 8 = 4.
    wf->nBlockAlign = static_cast<WORD>(row.channels * row.bits_per_sample / 8);
    // Reads the block align stored just above, so the order of these two lines matters: 22050 * 4
    // = 88200.
    wf->nAvgBytesPerSec = row.sample_rate * wf->nBlockAlign;
}

}  // namespace

void fill_standard_format(const StandardFormat& row, WAVEFORMATEX* format) {
    fill_pcm_fields(row, format);
    format->wBitsPerSample = static_cast<WORD>(row.bits_per_sample);
    format->cbSize = 0;
}

void fill_pcm_record(const StandardFormat& row, PCMWAVEFORMAT* record) {
    fill_pcm_fields(row, &record->wf);
    record->wBitsPerSample = static_cast<WORD>(row.bits_per_sample);
}

// Nothing derives these numbers later, so a new row must be consistent in itself: 6 channels of 16
// bits make a block of 12, and 22050 * 12 = 264600.
const SpecialFormat special_formats[kSpecialFormatCount] = {
    {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0},
    {WAVE_FORMAT_ADPCM, 2, 22050, 22050, 1, 4, 0},
    {WAVE_FORMAT_EXTENSIBLE, 2, 22050, 88200, 4, 16, 22},
    {WAVE_FORMAT_EXTENSIBLE, 4, 22050, 176400, 8, 16, 22},
    {WAVE_FORMAT_EXTENSIBLE, 6, 22050, 264600, 12, 16, 22},
    {WAVE_FORMAT_EXTENSIBLE, 2, 22050, 176400, 8, 32, 22},
};

// The returned pointer aims into `record`, so it lives only as long as the record does. Clearing
// the record first keeps the tail of an earlier extensible row out of a reused one.
WAVEFORMATEX* fill_special_format(const SpecialFormat& row, WAVEFORMATEXTENSIBLE* record) {
    *record = {};
    WAVEFORMATEX* format = &record->Format;
    format->wFormatTag = row.tag;
    format->nChannels = row.channels;
    format->nSamplesPerSec = row.sample_rate;
    format->nAvgBytesPerSec = row.avg_bytes_per_sec;
    format->nBlockAlign = row.block_align;
    format->wBitsPerSample = row.bits_per_sample;
    format->cbSize = row.extra_bytes;
    if (row.tag == WAVE_FORMAT_EXTENSIBLE) {
        record->Samples.wValidBitsPerSample = row.bits_per_sample;
        record->dwChannelMask = SPEAKER_ALL;
        record->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return format;
}

// Each limit is inclusive. The last test scales the largest byte rate, 384000 * 32 * 4 = 49152000,
// by the duration, so half a second admits up to 24576000 bytes.
bool within_real_formats(const WAVEFORMATEX* format, uint64_t bytes, double seconds) {
    return format->nSamplesPerSec <= kLargestRealRate &&
           format->nChannels <= kLargestRealChannels &&
           format->wBitsPerSample <= kLargestRealBits &&
           static_cast<double>(bytes) <= seconds * static_cast<double>(kLargestRealBytesPerSecond);
}

}  // namespace support
