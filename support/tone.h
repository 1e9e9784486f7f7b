// The 440 Hz test tone that the wave test plays, in any PCM format.
#pragma once

#include "platform/mmsystem.h"

namespace support {

// A new block of the process heap holding a 440 Hz sine tone of `duration` seconds in `format`; its
// length in bytes goes to *length. Only the first 16 bytes of `format` are read. Widths other than
// 8, 16, 24 and 32 bits give a cleared buffer of the computed length. Returns nullptr (and
// *length 0 when the length does not fit 32 bits) when no buffer can be had.
//
// Frame i holds sin(2 pi 440 i / rate) in every channel, scaled to the sample width; frames
// are packed at channels x width bytes, and what the buffer holds beyond them is zero. That
// is linear PCM whatever the tag, except for the coded formats of sample_codecs.h (µ-law,
// A-law, 4-bit ADPCM: coded_format), whose frames hold the 16-bit samples encoded, so that
// what a device plays of them is the same tone.
//
// The block comes from the platform's heap (HeapAlloc), so that a platform fault of the
// heap reaches it; release_tone() gives it back.
BYTE* generate_tone(const WAVEFORMATEX* format, double duration, DWORD* length);
void release_tone(BYTE* tone);

}  // namespace support
