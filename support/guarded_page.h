// A 16-byte PCM format record whose last byte is the last byte of a readable page,
// followed by a no-access page, and a way to run a call that may fault on that page.
#pragma once

#include <functional>

#include "platform/mmsystem.h"

namespace support {

struct GuardedPages {
    BYTE* base;  // two pages from VirtualAlloc, or nullptr when that failed
    DWORD page_size;
    bool protected_ok;  // the second page was made PAGE_NOACCESS
};

// Allocates the two pages and protects the second; the caller checks both outcomes.
GuardedPages guarded_pages_allocate(DWORD page_size);
// The 16 bytes that end at the no-access page (valid when protected_ok).
PCMWAVEFORMAT* guarded_pages_record(const GuardedPages& pages);
// Releases the whole block, whether or not the protection change succeeded.
void guarded_pages_release(GuardedPages& pages);

// Runs `call`. When it raises an access violation inside the no-access page of `pages`,
// the call is abandoned and the function returns false with the faulting address in
// *fault_address; any other fault is not caught and stays a crash. Returns true when
// the call ran to its end. Not reentrant.
bool run_guarding_page(const GuardedPages& pages, const std::function<void()>& call,
                       const void** fault_address);

// The guarded pages whose record a test is running through its single-format check, so that
// the check knows which opens to run under the trap. One at a time (nullptr: none); the test
// that sets it clears it before it releases the pages.
void set_active_guard(const GuardedPages* pages);
// Whether `address` lies in the two pages of the active guard.
bool in_active_guard(const void* address);
// Runs an open that is handed `record`: under run_guarding_page when the record lies in the
// active guard, else directly. Returns false, with the faulting address in *fault_address,
// when the open faulted on the no-access page and was abandoned.
bool run_open_on_record(const void* record, const std::function<void()>& open,
                        const void** fault_address);

}  // namespace support
