// Thread-local storage slots.
//
// Each slot has a generation that TlsAlloc advances, and each thread keeps its value with
// the generation it was stored under: a freshly allocated slot therefore reads as null in
// every thread, as on the platform, without visiting the other threads.
#include <array>
#include <mutex>

#include "platform/kernel.h"

namespace {

constexpr DWORD kSlots = 1088;

struct SlotTable {
    std::mutex mutex;
    std::array<bool, kSlots> used{};
    std::array<uint64_t, kSlots> generation{};
};

SlotTable& slots() {
    static SlotTable table;
    return table;
}

struct ThreadValue {
    uint64_t generation = 0;
    LPVOID value = nullptr;
};

thread_local std::array<ThreadValue, kSlots> thread_values;

// The slot's generation when `index` is allocated, else 0 with the last error set.
uint64_t live_generation(DWORD index) {
    if (index < kSlots) {
        SlotTable& table = slots();
        std::lock_guard lock(table.mutex);
        if (table.used[index]) return table.generation[index];
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

}  // namespace

DWORD TlsAlloc(void) {
    SlotTable& table = slots();
    std::lock_guard lock(table.mutex);
    for (DWORD index = 0; index < kSlots; ++index) {
        if (!table.used[index]) {
            table.used[index] = true;
            ++table.generation[index];
            return index;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    SlotTable& table = slots();
    std::lock_guard lock(table.mutex);
    if (index >= kSlots || !table.used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    table.used[index] = false;
    return TRUE;
}

// On success the last error is set to ERROR_SUCCESS, as the platform does, so that a
// caller can tell a stored null from a failure.
LPVOID TlsGetValue(DWORD index) {
    uint64_t generation = live_generation(index);
    if (!generation) return nullptr;
    const ThreadValue& mine = thread_values[index];
    SetLastError(ERROR_SUCCESS);
    return mine.generation == generation ? mine.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    uint64_t generation = live_generation(index);
    if (!generation) return FALSE;
    thread_values[index] = ThreadValue{generation, value};
    return TRUE;
}
