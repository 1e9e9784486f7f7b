// The header life cycle: prepared, queued, done. Buffers are handed to the stream in
// the order written and come back done in that order, from the clock's context.
#include <algorithm>
#include <optional>

#include "platform/mm/wave_front.h"

namespace mmfront {
namespace {

// The checks every header operation starts with: a result that ends the call (an answer of
// the device's deviations, success included, or a refused argument), or none, and then
// *handle is set.
std::optional<MMRESULT> header_call(Direction direction, const char* operation, void* value,
                                    const WAVEHDR* header, UINT size,
                                    std::shared_ptr<WaveHandle>* handle) {
    mmdev::CallFacts facts;
    facts.operation = operation;
    facts.null_record = header == nullptr;
    facts.size = size;
    // The deviations answer before the header is checked, so they can decide the result even for a
    // null header or a wrong size.
    if (auto answer = handle_call(direction, value, facts, handle)) return *answer;
    // A size larger than WAVEHDR is accepted; only a smaller one is refused.
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return std::nullopt;
}

// Runs in the clock's context when the stream has finished the buffer.
void finish_header(WaveHandle* handle, WAVEHDR* header, DWORD bytes) {
    {
        // Only queue_mutex is taken here, since call_mutex may be held by a call on the same
        // stream at this moment.
        std::lock_guard queue(handle->queue_mutex);
        auto at = std::find(handle->queued.begin(), handle->queued.end(), header);
        if (at != handle->queued.end()) handle->queued.erase(at);
        if (handle->direction == Direction::input) header->dwBytesRecorded = bytes;
        // Done is set and queued is cleared under one lock, so the header calls see one state or
        // the other. The prepared flag stays, and the buffer can be queued again without a new
        // prepare.
        header->dwFlags = (header->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
    }
    // Sent after the lock is released, so that a receiver can queue the header again at once
    // without blocking on queue_mutex. The header is not touched after this, as its owner may now
    // reuse or free it.
    handle->notifier.send(Notice::done, reinterpret_cast<DWORD_PTR>(header));
}

MMRESULT prepare(Direction direction, const char* operation, void* value, WAVEHDR* header,
                 UINT size) {
    std::shared_ptr<WaveHandle> handle;
    if (auto rc = header_call(direction, operation, value, header, size, &handle)) return *rc;
    std::lock_guard call(handle->call_mutex);
    // The stream is null when the handle was dropped between the lookup and the lock. The header
    // calls take call_mutex first and queue_mutex second; keep that order, or two calls can
    // deadlock.
    if (!handle->stream) return MMSYSERR_INVALHANDLE;
    std::lock_guard queue(handle->queue_mutex);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Preparing only sets the flag, so preparing a header twice succeeds and changes nothing.
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT unprepare(Direction direction, const char* operation, void* value, WAVEHDR* header,
                   UINT size) {
    std::shared_ptr<WaveHandle> handle;
    if (auto rc = header_call(direction, operation, value, header, size, &handle)) return *rc;
    std::lock_guard call(handle->call_mutex);
    if (!handle->stream) return MMSYSERR_INVALHANDLE;
    std::lock_guard queue(handle->queue_mutex);
    // A queued header still belongs to the stream, which will write its flags when it finishes. A
    // header that was never prepared passes and succeeds.
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// waveOutWrite and waveInAddBuffer.
MMRESULT queue_buffer(Direction direction, const char* operation, void* value, WAVEHDR* header,
                      UINT size) {
    std::shared_ptr<WaveHandle> handle;
    if (auto rc = header_call(direction, operation, value, header, size, &handle)) return *rc;
    std::lock_guard call(handle->call_mutex);
    if (!handle->stream) return MMSYSERR_INVALHANDLE;
    {
        // This block ends before the submit, so queue_mutex is free if the buffer finishes right
        // away.
        std::lock_guard queue(handle->queue_mutex);
        if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (!header->lpData && header->dwBufferLength) return MMSYSERR_INVALPARAM;
        // The flags go from 0x02 (prepared) to 0x12 (prepared, queued) here, and finish_header
        // makes them 0x03 (prepared, done). Queuing a finished header again takes 0x03 back to
        // 0x12.
        header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
        if (direction == Direction::input) header->dwBytesRecorded = 0;
        // Must come before the submit: a buffer that finished first would find nothing to erase,
        // and its header would then stay in the list for good.
        handle->queued.push_back(header);
    }
    // A plain pointer, because a shared one held by a pending buffer would let the handle keep
    // itself alive through its own stream. The handle must therefore outlive the stream's last
    // callback.
    WaveHandle* owner = handle.get();
    // An empty buffer may come without data; the driver still gets a pointer it may use.
    static BYTE no_data[1];
    BYTE* data = header->lpData ? reinterpret_cast<BYTE*>(header->lpData) : no_data;
    // Still under call_mutex, so that two threads writing at once submit their buffers in the same
    // order as they entered the queued list.
    handle->stream->submit(data, header->dwBufferLength,
                           [owner, header](DWORD bytes) { finish_header(owner, header, bytes); });
    return MMSYSERR_NOERROR;
}

// Reset, start and stop: operations on the stream as a whole.
template <class Action>
MMRESULT stream_call(Direction direction, const char* operation, void* value, Action action) {
    // There is no header in these calls, so the record facts keep their defaults.
    mmdev::CallFacts facts;
    facts.operation = operation;
    std::shared_ptr<WaveHandle> handle;
    if (auto answer = handle_call(direction, value, facts, &handle)) return *answer;
    std::lock_guard call(handle->call_mutex);
    if (!handle->stream) return MMSYSERR_INVALHANDLE;
    // Runs under call_mutex, so drop_all_handles cannot destroy the stream in the middle of the
    // action.
    action(*handle->stream);
    return MMSYSERR_NOERROR;
}

}  // namespace
}  // namespace mmfront

using mmdrv::WaveStream;
using mmfront::Direction;

extern "C" {

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT header_size) {
    return mmfront::prepare(Direction::output, "waveOutPrepareHeader", handle, header, header_size);
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT header_size) {
    return mmfront::unprepare(Direction::output, "waveOutUnprepareHeader", handle, header,
                              header_size);
}
// Returns as soon as the buffer is handed over; its end is reported later through finish_header,
// by the done flag and the notice.
MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT header_size) {
    return mmfront::queue_buffer(Direction::output, "waveOutWrite", handle, header, header_size);
}
MMRESULT waveOutReset(HWAVEOUT handle) {
    return mmfront::stream_call(Direction::output, "waveOutReset", handle,
                                [](WaveStream& s) { s.reset(); });
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT header_size) {
    return mmfront::prepare(Direction::input, "waveInPrepareHeader", handle, header, header_size);
}
MMRESULT waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT header_size) {
    return mmfront::unprepare(Direction::input, "waveInUnprepareHeader", handle, header,
                              header_size);
}
MMRESULT waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT header_size) {
    return mmfront::queue_buffer(Direction::input, "waveInAddBuffer", handle, header, header_size);
}
MMRESULT waveInStart(HWAVEIN handle) {
    return mmfront::stream_call(Direction::input, "waveInStart", handle,
                                [](WaveStream& s) { s.start(); });
}
MMRESULT waveInStop(HWAVEIN handle) {
    return mmfront::stream_call(Direction::input, "waveInStop", handle,
                                [](WaveStream& s) { s.stop(); });
}
// On a converting stream this also sets the byte counts behind the position back to 0, which
// waveInStop leaves alone.
MMRESULT waveInReset(HWAVEIN handle) {
    return mmfront::stream_call(Direction::input, "waveInReset", handle,
                                [](WaveStream& s) { s.reset(); });
}

}  // extern "C"
