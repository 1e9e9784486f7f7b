/*
 * Allocates and frees zeroed wave headers, judges from their flags whether the service still has
 * one, and retries a failed output close.
 */
#include "support/wave_header.h"

#include "platform/kernel.h"

namespace support {

WAVEHDR* new_wave_header() {
    return static_cast<WAVEHDR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WAVEHDR)));
}

void free_wave_header(WAVEHDR* header) {
    if (header != nullptr) HeapFree(GetProcessHeap(), 0, header);
}

bool service_holds_header(const WAVEHDR* header, bool queued) {
    if (header->dwFlags & WHDR_INQUEUE) return true;
    // A header that was never queued lacks WHDR_DONE too; queued keeps it from counting as held.
    return queued && !(header->dwFlags & WHDR_DONE);
}

MMRESULT close_output_again(HWAVEOUT handle, WAVEHDR* header) {
    // Reset goes first: a header still in the queue can be neither unprepared nor closed over.
    waveOutReset(handle);
    waveOutUnprepareHeader(handle, header, sizeof(WAVEHDR));
    return waveOutClose(handle);
}

}  // namespace support
