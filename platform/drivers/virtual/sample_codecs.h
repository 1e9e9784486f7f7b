// The coded sample formats of the virtual devices: G.711 µ-law and A-law of 16-bit
// samples (platform/common/g711), and 4-bit ADPCM with IMA's step table and no block headers (one
// frame of nibbles per block, the low nibble of a byte first; each buffer a stream of its own, from
// predictor 0 and step index 0). What an output plays in them is decoded here for its
// monitor; what an input records in them is encoded here.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/drivers/driver.h"

namespace mmdrv::virt {

// µ-law or A-law of 8 bits, one byte per channel.
bool companded(const WaveFormat& format);
// 4-bit ADPCM whose block align holds exactly one frame of nibbles.
bool adpcm_frames(const WaveFormat& format);

// The 16-bit value of each of the 256 codes of a companded `format`, as its decoder gives
// them, or with `wrongly` as a faulty device's does (µ-law by A-law's rule and the other way
// round).
const int16_t* g711_values(const WaveFormat& format, bool wrongly);

// `frames` frames of a companded or ADPCM `format` at `data`, decoded to interleaved 16-bit
// samples (little-endian bytes, as linear PCM of the same rate and channels). `wrongly`:
// as a faulty device decodes them, µ-law by A-law's rule and the other way round, and
// ADPCM with a step that never adapts. Empty for any other format.
std::vector<BYTE> decode_to_pcm16(const WaveFormat& format, const BYTE* data, size_t frames,
                                  bool wrongly);

// The other way: `frames` frames of interleaved 16-bit samples (little-endian) at `pcm`,
// encoded in a companded or ADPCM `format` at `out` (frames * block_align bytes).
// `wrongly`: as a faulty device encodes them, µ-law by A-law's rule and the other way
// round, and ADPCM with a step that never adapts.
void encode_from_pcm16(const WaveFormat& format, const BYTE* pcm, size_t frames, BYTE* out,
                       bool wrongly);

}  // namespace mmdrv::virt
