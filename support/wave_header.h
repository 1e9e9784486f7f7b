// The wave header the output and capture tests hand to the service, and whether the
// service may still hold one, whatever it answered.
#pragma once

#include "platform/mmsystem.h"

namespace support {

// A cleared header on the process heap: a header the service keeps must outlive the call
// that made it. nullptr when there is no memory. free_wave_header gives it back.
WAVEHDR* new_wave_header();
void free_wave_header(WAVEHDR* header);

// Whether the service may still hold `header` and its data once the test is done with the
// device: the header is still in its queue, or it was queued (`queued`) and never came back
// done. A service can answer success to reset, unprepare and close and go on using the
// buffer; the flags tell. Such a header and its data are left to the service, neither freed
// nor used again.
bool service_holds_header(const WAVEHDR* header, bool queued);

// After a close of an output that failed: the device may still hold `header`, so it is
// reset, the header unprepared, and the close tried once more. Returns that close's result.
// Nothing is checked.
MMRESULT close_output_again(HWAVEOUT handle, WAVEHDR* header);

}  // namespace support
