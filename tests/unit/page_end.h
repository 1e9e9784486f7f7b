// Caller records placed so that the size the caller gives ends exactly at a no-access
// page: a call that reads or writes one byte past that size faults, and the fault is
// caught and turned into a test failure instead of a crash.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/kernel.h"
#include "support/guarded_page.h"

class PageEnd {
  public:
    PageEnd() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        pages_ = support::guarded_pages_allocate(info.dwPageSize);
    }
    ~PageEnd() { support::guarded_pages_release(pages_); }
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;

    bool ready() const { return pages_.base && pages_.protected_ok; }

    // `size` bytes that end at the no-access page, each set to `fill`. Size 0 gives the
    // first byte of that page.
    template <class T = BYTE>
    T* place(size_t size, BYTE fill = 0) {
        BYTE* at = pages_.base + pages_.page_size - size;
        std::memset(at, fill, size);
        return reinterpret_cast<T*>(at);
    }

    // Places a copy of `record`'s first `size` bytes at the page end.
    template <class T>
    T* place_copy(const T& record, size_t size) {
        T* at = place<T>(size);
        std::memcpy(at, &record, size);
        return at;
    }

    // Runs `call`; a touch of the no-access page fails the test and abandons the call.
    void expect_clean(const std::function<void()>& call) {
        const void* fault = nullptr;
        const bool clean = support::run_guarding_page(pages_, call, &fault);
        EXPECT_TRUE(clean) << "touched the no-access page at offset "
                           << static_cast<const BYTE*>(fault) - (pages_.base + pages_.page_size);
    }

  private:
    support::GuardedPages pages_;
};
