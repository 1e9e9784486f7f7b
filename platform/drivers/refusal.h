// What a driver tells the program beside its answers, which the service never prints.
//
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

// What a stream met that no answer shows: the underruns and overruns the driver recovered
// from while it played or recorded. Told when the stream ends, on the thread that ends it
// (the caller's close), so that the entry shows `line` as a trace of that check and `count`
// as a measurement named `name` of the cell or node it belongs to (the report files).
struct StreamCount {
    std::string_view name;  // "underruns", "overruns"
    unsigned count;
    std::string_view line;
};
void on_stream_count(void (*show)(const StreamCount& count));
void tell_stream_count(const StreamCount& count);

}  // namespace mmdrv
