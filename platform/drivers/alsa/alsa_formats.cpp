/*
 * Maps a wave format to ALSA's terms: the sample format and its byte size are picked first, then
 * channels, rate and block align are checked, and any failure gives nothing.
 */
#include "platform/drivers/alsa/alsa_formats.h"

namespace mmdrv::alsa {

namespace {

bool is_pcm(const WaveFormat& f) {
    if (f.tag == WAVE_FORMAT_PCM) return true;
    // An extensible format passes only when every container bit is valid, 0 counting as all: 24
    // valid bits in 32 are refused.
    return f.tag == WAVE_FORMAT_EXTENSIBLE && f.extensible &&
           f.sub_format == KSDATAFORMAT_SUBTYPE_PCM &&
           (f.valid_bits == 0 || f.valid_bits == f.bits_per_sample);
}

// Sample format and bytes per sample; 24-bit wave samples are packed in three bytes.
std::optional<std::pair<snd_pcm_format_t, WORD>> sample_format(const WaveFormat& f) {
    if (is_pcm(f)) {
        switch (f.bits_per_sample) {
            case 8:
                return std::pair{SND_PCM_FORMAT_U8, WORD{1}};
            case 16:
                return std::pair{SND_PCM_FORMAT_S16_LE, WORD{2}};
            case 24:
                return std::pair{SND_PCM_FORMAT_S24_3LE, WORD{3}};
            case 32:
                return std::pair{SND_PCM_FORMAT_S32_LE, WORD{4}};
            default:
                return std::nullopt;
        }
    }
    // Extensible formats that is_pcm refused also get here, and match neither tag below.
    if (f.bits_per_sample != 8) return std::nullopt;
    if (f.tag == WAVE_FORMAT_MULAW) return std::pair{SND_PCM_FORMAT_MU_LAW, WORD{1}};
    if (f.tag == WAVE_FORMAT_ALAW) return std::pair{SND_PCM_FORMAT_A_LAW, WORD{1}};
    return std::nullopt;
}

}  // namespace

std::optional<AlsaFormat> to_alsa_format(const WaveFormat& f) {
    auto sample = sample_format(f);
    if (!sample || f.channels == 0 || f.channels > kMostChannels) return std::nullopt;
    if (f.samples_per_sec == 0 || f.samples_per_sec > kHighestRate) return std::nullopt;
    // The frame must be packed: 24-bit stereo needs 2 * 3 = 6, so samples padded to four bytes (8)
    // are refused.
    if (f.block_align != f.channels * sample->second) return std::nullopt;
    return AlsaFormat{sample->first, f.channels, f.samples_per_sec};
}

}  // namespace mmdrv::alsa
