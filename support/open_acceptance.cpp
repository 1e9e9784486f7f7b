/*
 * Sorts a wave open's result code into accepted or not in one switch, consulting the format bits
 * or the open flags only for refusals.
 */
#include "support/open_acceptance.h"

namespace support {

bool wave_open_accepted(MMRESULT rc, DWORD caps_bit, DWORD open_flags, DWORD formats) {
    switch (rc) {
        case MMSYSERR_NOERROR:
        case MMSYSERR_BADDEVICEID:
        case MMSYSERR_NOTENABLED:
        case MMSYSERR_ALLOCATED:
        case MMSYSERR_NODRIVER:
            return true;
        case WAVERR_BADFORMAT:
        case MMSYSERR_NOTSUPPORTED:
            // With caps_bit 0 the mask is 0, so refusing such a format passes whatever formats
            // holds.
            return (formats & caps_bit) == 0;
        case MMSYSERR_INVALFLAG:
            return (open_flags & WAVE_FORMAT_DIRECT) != 0;
        default:
            return false;
    }
}

}  // namespace support
