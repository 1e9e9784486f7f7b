// Why a driver refused a call. A driver that answers a refusal code for a reason of its own
// (the sound server would not open a stream) tells the reason here, so that it is not lost
// behind the bare code: the program's entry shows each as a trace (from TARNTEST_DEBUG=1)
// and so on the report page. The service itself never prints.
#pragma once

#include <string_view>

namespace mmdrv {

// Where reasons go; none (the default) drops them. Set before the service is used.
void on_refusal(void (*show)(std::string_view reason));

// Hands `reason` to what on_refusal() set, on the calling thread.
void tell_refusal(std::string_view reason);

}  // namespace mmdrv
