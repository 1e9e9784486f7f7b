/*
 * Keeps two process-wide callbacks in atomics, so that one thread may set them while another
 * reports.
 */
#include "platform/drivers/refusal.h"

#include <atomic>

namespace mmdrv {
namespace {

std::atomic<void (*)(std::string_view)> shown{nullptr};
std::atomic<void (*)(const StreamCount&)> counted{nullptr};

}  // namespace

void on_refusal(void (*show)(std::string_view reason)) {
    shown.store(show);
}

void tell_refusal(std::string_view reason) {
    // Loaded once: the pointer tested is the one called, even if replaced meanwhile.
    if (auto show = shown.load()) show(reason);
}

void on_stream_count(void (*show)(const StreamCount& count)) {
    counted.store(show);
}

void tell_stream_count(const StreamCount& count) {
    if (auto show = counted.load()) show(count);
}

}  // namespace mmdrv
