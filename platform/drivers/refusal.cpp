#include "platform/drivers/refusal.h"

#include <atomic>

namespace mmdrv {
namespace {

std::atomic<void (*)(std::string_view)> shown{nullptr};

}  // namespace

void on_refusal(void (*show)(std::string_view reason)) {
    shown.store(show);
}

void tell_refusal(std::string_view reason) {
    if (auto show = shown.load()) show(reason);
}

}  // namespace mmdrv
