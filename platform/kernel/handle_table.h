// A thread-safe table of objects named by handles.
//
// A handle encodes a table tag, a slot index and the slot's generation. The tag sits in
// bits 48..55 with bits 56..63 clear, so a handle is never 0 and never a canonical
// address: dereferencing one faults instead of reading memory. A closed handle's slot
// gets a new generation, so the stale value no longer names anything, and handles of
// two tables with different tags never name each other's objects.
//
// Tags in use: 0x4B kernel events, 0x48 the process heap value (no table), 0x4D mixers.
// Pick an unused one for a new table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace kernel {

static_assert(sizeof(HANDLE) == 8, "handle encoding assumes 64-bit pointers");

template <class T>
class HandleTable {
  public:
    explicit HandleTable(uint8_t tag) : tag_(tag) {}

    // Returns the new handle, or nullptr when the table is full.
    HANDLE insert(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() > kIndexMask) return nullptr;
            index = static_cast<uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        slots_[index].object = std::move(object);
        return encode(index, slots_[index].generation);
    }

    // The object a live handle names, or null for a closed, foreign or null handle.
    std::shared_ptr<T> find(HANDLE handle) const {
        std::lock_guard lock(mutex_);
        const Slot* slot = lookup(handle);
        return slot ? slot->object : nullptr;
    }

    // Removes the handle and hands its object back, so that the caller drops it outside
    // the table's lock. Null when the handle named nothing.
    std::shared_ptr<T> remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        Slot* slot = const_cast<Slot*>(lookup(handle));
        if (!slot) return nullptr;
        std::shared_ptr<T> object = std::move(slot->object);
        slot->object.reset();
        slot->generation = (slot->generation + 1) & kGenerationMask;
        free_.push_back(index_of(handle));
        return object;
    }

  private:
    static constexpr uint64_t kIndexMask = (1u << 24) - 1;
    static constexpr uint32_t kGenerationMask = (1u << 24) - 1;

    struct Slot {
        uint32_t generation = 1;
        std::shared_ptr<T> object;
    };

    HANDLE encode(uint32_t index, uint32_t generation) const {
        uint64_t value = (uint64_t{tag_} << 48) | (uint64_t{generation} << 24) | index;
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    }
    static uint32_t index_of(HANDLE handle) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) & kIndexMask);
    }

    const Slot* lookup(HANDLE handle) const {
        uint64_t value = reinterpret_cast<uintptr_t>(handle);
        if ((value >> 48) != tag_) return nullptr;
        uint32_t index = index_of(handle);
        if (index >= slots_.size()) return nullptr;
        const Slot& slot = slots_[index];
        uint32_t generation = static_cast<uint32_t>((value >> 24) & kGenerationMask);
        if (!slot.object || slot.generation != generation) return nullptr;
        return &slot;
    }

    const uint8_t tag_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

}  // namespace kernel
