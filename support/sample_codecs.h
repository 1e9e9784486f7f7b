// The coded sample formats the tests write and read: G.711 µ-law and A-law (one byte a
// sample) and 4-bit ADPCM with IMA's step table and no block headers (a stream of nibbles,
// as a record with a block align of one frame describes). These are the tests' own
// reference codecs, written apart from anything in the service: a service that decodes
// wrongly must not be judged by its own decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mmsystem.h"

namespace support {

BYTE mulaw_encode(int16_t sample);
int16_t mulaw_decode(BYTE code);
BYTE alaw_encode(int16_t sample);
int16_t alaw_decode(BYTE code);

// One channel's ADPCM state; a stream starts from predictor 0 and step index 0.
struct AdpcmChannel {
    int predictor = 0;
    int index = 0;
};
// The nibble for `sample` and the state moved on as a decoder moves it.
BYTE adpcm_encode(int16_t sample, AdpcmChannel* state);
int16_t adpcm_decode(BYTE nibble, AdpcmChannel* state);

// Whether `format` is one of the coded formats above with whole frames: µ-law or A-law of
// 8 bits with one byte per channel, or ADPCM of 4 bits whose block align holds exactly one
// frame of nibbles (channels / 2 bytes). Only the first 16 bytes of the record are read.
bool coded_format(const WAVEFORMATEX* format);

// Encodes `frames` frames of interleaved 16-bit samples (`format`'s channel count) into
// `format` at `out`, frames * nBlockAlign bytes. `adpcm` holds one state per channel (at
// least nChannels of them) and is moved on, so that a long tone may be encoded in parts.
void encode_frames(const WAVEFORMATEX* format, const int16_t* samples, size_t frames, BYTE* out,
                   AdpcmChannel* adpcm);

// The other way, for what a test records in a coded format: channel `channel` of `frames`
// frames at `data`, decoded, as floats of full scale 1 (ADPCM from a stream's start).
void decode_channel(const WAVEFORMATEX* format, const BYTE* data, size_t frames, int channel,
                    float* out);

}  // namespace support
