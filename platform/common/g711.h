// G.711 µ-law and A-law of 16-bit samples, for the drivers: what a virtual output plays in
// them is decoded for its monitor, what a virtual input records in them is encoded, and
// the sound-server driver sends them to the server as 16-bit samples.
#pragma once

#include <cstdint>

#include "platform/mmsystem.h"

namespace mmcommon {

BYTE mulaw_of(int16_t sample);
BYTE alaw_of(int16_t sample);
int16_t mulaw_sample(BYTE code);
int16_t alaw_sample(BYTE code);

}  // namespace mmcommon
