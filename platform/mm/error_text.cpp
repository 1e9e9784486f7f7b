// waveOutGetErrorTextA and waveInGetErrorTextA: the descriptions of the general and the
// wave result codes. Both operations share one table; the texts are plain ASCII.
#include <cstring>

#include "platform/mmsystem.h"

namespace {

// Turns a result code into an English sentence. Both exports go straight to copy_error_text, which
// scans the constant table for the code and copies the text into the caller's buffer, cut to fit.
// There is no other state, so calls need no order and no lock. The return value is itself a result
// code, telling whether the lookup worked.
struct ErrorText {
    MMRESULT code;
    const char* text;
};

// Searched by code, not indexed, so entries may stand in any order and the gap between the general
// and the wave codes needs no filler. The first match wins, so a second entry for a code would
// never be used.
const ErrorText error_texts[] = {
    {MMSYSERR_NOERROR, "The command completed successfully."},
    {MMSYSERR_ERROR, "An unspecified error occurred."},
    {MMSYSERR_BADDEVICEID, "The specified device identifier is out of range."},
    {MMSYSERR_NOTENABLED, "The driver could not be enabled."},
    {MMSYSERR_ALLOCATED, "The specified device is already in use."},
    {MMSYSERR_INVALHANDLE, "The specified device handle is invalid."},
    {MMSYSERR_NODRIVER, "No driver is installed for this device."},
    {MMSYSERR_NOMEM, "Not enough memory is available for this operation."},
    {MMSYSERR_NOTSUPPORTED, "The driver does not support the requested function."},
    {MMSYSERR_BADERRNUM, "The specified error number is out of range."},
    {MMSYSERR_INVALFLAG, "An invalid flag was passed to a system function."},
    {MMSYSERR_INVALPARAM, "An invalid parameter was passed to a system function."},
    {MMSYSERR_HANDLEBUSY, "The handle is in use by another thread."},
    {MMSYSERR_INVALIDALIAS, "The specified alias was not found."},
    {MMSYSERR_BADDB, "The driver configuration is invalid."},
    {MMSYSERR_KEYNOTFOUND, "The specified configuration key was not found."},
    {MMSYSERR_READERROR, "The driver configuration could not be read."},
    {MMSYSERR_WRITEERROR, "The driver configuration could not be written."},
    {MMSYSERR_DELETEERROR, "The driver configuration could not be deleted."},
    {MMSYSERR_VALNOTFOUND, "The specified configuration value was not found."},
    {MMSYSERR_NODRIVERCB, "The driver does not call back."},
    {MMSYSERR_MOREDATA, "More data is available than the buffer holds."},
    {WAVERR_BADFORMAT, "The device does not support the specified wave format."},
    {WAVERR_STILLPLAYING, "The device is still playing or recording data."},
    {WAVERR_UNPREPARED, "The wave header has not been prepared."},
    {WAVERR_SYNC, "The device is synchronous and cannot be opened without WAVE_ALLOWSYNC."},
};

// Copies the description of `code` into `text`, cut to `text_size` characters with the
// terminator. A size of 0 copies nothing and succeeds, as the platform documents.
MMRESULT copy_error_text(MMRESULT code, LPSTR text, UINT text_size) {
    // This test comes first, so a size of 0 succeeds even with a null buffer or an unknown code.
    // It also keeps text_size - 1 below from wrapping around.
    if (text_size == 0) return MMSYSERR_NOERROR;
    if (text == nullptr) return MMSYSERR_INVALPARAM;
    for (const ErrorText& entry : error_texts) {
        if (entry.code != code) continue;
        size_t length = strlen(entry.text);
        // One character is kept for the terminator: with a size of 10, "The driver does not call
        // back." is cut to the 9 characters "The drive", and with a size of 1 the result is an
        // empty string. Cutting is not reported as an error.
        if (length > text_size - 1) length = text_size - 1;
        memcpy(text, entry.text, length);
        text[length] = '\0';
        return MMSYSERR_NOERROR;
    }
    // No entry matched; the caller's buffer has not been touched.
    return MMSYSERR_BADERRNUM;
}

}  // namespace

extern "C" MMRESULT waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT text_size) {
    return copy_error_text(error, text, text_size);
}

extern "C" MMRESULT waveInGetErrorTextA(MMRESULT error, LPSTR text, UINT text_size) {
    return copy_error_text(error, text, text_size);
}
