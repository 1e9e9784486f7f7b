// The libpulse functions the sound-server driver calls, resolved at run time.
//
// mmtest does not link libpulse: a run on the virtual devices should not map it and the
// two dozen libraries it pulls in, and a machine without it should still run them. The
// driver loads it (load_libpulse) when MM_DEVICES=pulse asks for the sound server, and the
// macros below turn each plain pa_* call site into a call through the resolved pointer.
//
// To call a libpulse function that is not listed yet, add it in two places, in
// alphabetical order:
//   1. an X(pa_name) line in MM_LIBPULSE_FUNCTIONS;
//   2. a line `#define pa_name MM_LIBPULSE_CALL(pa_name)` at the end of this file.
// Forgetting the first is a compile error (no pointer of that name); forgetting the
// second is a link error (the call site names the real function, which is not linked).
// Every file of the driver includes this header instead of <pulse/...> headers.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

#define MM_LIBPULSE_FUNCTIONS(X)            \
    X(pa_bytes_per_second)                  \
    X(pa_channel_map_equal)                 \
    X(pa_channel_map_init_extend)           \
    X(pa_context_connect)                   \
    X(pa_context_disconnect)                \
    X(pa_context_errno)                     \
    X(pa_context_get_server)                \
    X(pa_context_get_sink_info_by_name)     \
    X(pa_context_get_sink_info_list)        \
    X(pa_context_get_sink_input_info)       \
    X(pa_context_get_source_info_by_name)   \
    X(pa_context_get_source_info_list)      \
    X(pa_context_get_source_output_info)    \
    X(pa_context_get_state)                 \
    X(pa_context_new)                       \
    X(pa_context_set_sink_input_volume)     \
    X(pa_context_set_sink_mute_by_name)     \
    X(pa_context_set_sink_volume_by_name)   \
    X(pa_context_set_source_mute_by_name)   \
    X(pa_context_set_source_output_volume)  \
    X(pa_context_set_source_volume_by_name) \
    X(pa_context_set_state_callback)        \
    X(pa_context_unref)                     \
    X(pa_cvolume_equal)                     \
    X(pa_cvolume_init)                      \
    X(pa_cvolume_max)                       \
    X(pa_cvolume_min)                       \
    X(pa_cvolume_set)                       \
    X(pa_frame_size)                        \
    X(pa_gettimeofday)                      \
    X(pa_operation_cancel)                  \
    X(pa_operation_get_state)               \
    X(pa_operation_unref)                   \
    X(pa_sample_spec_valid)                 \
    X(pa_stream_connect_playback)           \
    X(pa_stream_connect_record)             \
    X(pa_stream_cork)                       \
    X(pa_stream_disconnect)                 \
    X(pa_stream_drain)                      \
    X(pa_stream_drop)                       \
    X(pa_stream_flush)                      \
    X(pa_stream_get_buffer_attr)            \
    X(pa_stream_get_device_name)            \
    X(pa_stream_get_index)                  \
    X(pa_stream_get_state)                  \
    X(pa_stream_get_time)                   \
    X(pa_stream_get_timing_info)            \
    X(pa_stream_new)                        \
    X(pa_stream_peek)                       \
    X(pa_stream_readable_size)              \
    X(pa_stream_set_read_callback)          \
    X(pa_stream_set_state_callback)         \
    X(pa_stream_set_write_callback)         \
    X(pa_stream_unref)                      \
    X(pa_stream_update_timing_info)         \
    X(pa_stream_write)                      \
    X(pa_strerror)                          \
    X(pa_sw_volume_divide)                  \
    X(pa_sw_volume_multiply)                \
    X(pa_threaded_mainloop_free)            \
    X(pa_threaded_mainloop_get_api)         \
    X(pa_threaded_mainloop_in_thread)       \
    X(pa_threaded_mainloop_lock)            \
    X(pa_threaded_mainloop_new)             \
    X(pa_threaded_mainloop_signal)          \
    X(pa_threaded_mainloop_start)           \
    X(pa_threaded_mainloop_stop)            \
    X(pa_threaded_mainloop_unlock)          \
    X(pa_threaded_mainloop_wait)            \
    X(pa_timeval_add)                       \
    X(pa_usec_to_bytes)

namespace mmdrv::pulse {

// One pointer per function, null until load_libpulse succeeds.
namespace libpulse {
#define MM_LIBPULSE_DECLARE(name) extern decltype(&::name) name##_fn;
MM_LIBPULSE_FUNCTIONS(MM_LIBPULSE_DECLARE)
#undef MM_LIBPULSE_DECLARE
}  // namespace libpulse

// Loads libpulse and resolves every listed function, once per process; later calls
// answer the first call's result. On failure *reason says what is missing, for instance
// "libpulse is missing (libpulse.so.0: cannot open shared object file: ...)".
bool load_libpulse(std::string* reason);

// Tests: the library name load_libpulse opens (before its first call), so that a test
// can see what a machine without libpulse answers.
void set_libpulse_name_for_tests(const char* name);

}  // namespace mmdrv::pulse

#define MM_LIBPULSE_CALL(name) (*::mmdrv::pulse::libpulse::name##_fn)

#define pa_bytes_per_second MM_LIBPULSE_CALL(pa_bytes_per_second)
#define pa_channel_map_equal MM_LIBPULSE_CALL(pa_channel_map_equal)
#define pa_channel_map_init_extend MM_LIBPULSE_CALL(pa_channel_map_init_extend)
#define pa_context_connect MM_LIBPULSE_CALL(pa_context_connect)
#define pa_context_disconnect MM_LIBPULSE_CALL(pa_context_disconnect)
#define pa_context_errno MM_LIBPULSE_CALL(pa_context_errno)
#define pa_context_get_server MM_LIBPULSE_CALL(pa_context_get_server)
#define pa_context_get_sink_info_by_name MM_LIBPULSE_CALL(pa_context_get_sink_info_by_name)
#define pa_context_get_sink_info_list MM_LIBPULSE_CALL(pa_context_get_sink_info_list)
#define pa_context_get_sink_input_info MM_LIBPULSE_CALL(pa_context_get_sink_input_info)
#define pa_context_get_source_info_by_name MM_LIBPULSE_CALL(pa_context_get_source_info_by_name)
#define pa_context_get_source_info_list MM_LIBPULSE_CALL(pa_context_get_source_info_list)
#define pa_context_get_source_output_info MM_LIBPULSE_CALL(pa_context_get_source_output_info)
#define pa_context_get_state MM_LIBPULSE_CALL(pa_context_get_state)
#define pa_context_new MM_LIBPULSE_CALL(pa_context_new)
#define pa_context_set_sink_input_volume MM_LIBPULSE_CALL(pa_context_set_sink_input_volume)
#define pa_context_set_sink_mute_by_name MM_LIBPULSE_CALL(pa_context_set_sink_mute_by_name)
#define pa_context_set_sink_volume_by_name MM_LIBPULSE_CALL(pa_context_set_sink_volume_by_name)
#define pa_context_set_source_mute_by_name MM_LIBPULSE_CALL(pa_context_set_source_mute_by_name)
#define pa_context_set_source_output_volume MM_LIBPULSE_CALL(pa_context_set_source_output_volume)
#define pa_context_set_source_volume_by_name MM_LIBPULSE_CALL(pa_context_set_source_volume_by_name)
#define pa_context_set_state_callback MM_LIBPULSE_CALL(pa_context_set_state_callback)
#define pa_context_unref MM_LIBPULSE_CALL(pa_context_unref)
#define pa_cvolume_equal MM_LIBPULSE_CALL(pa_cvolume_equal)
#define pa_cvolume_init MM_LIBPULSE_CALL(pa_cvolume_init)
#define pa_cvolume_max MM_LIBPULSE_CALL(pa_cvolume_max)
#define pa_cvolume_min MM_LIBPULSE_CALL(pa_cvolume_min)
#define pa_cvolume_set MM_LIBPULSE_CALL(pa_cvolume_set)
#define pa_frame_size MM_LIBPULSE_CALL(pa_frame_size)
#define pa_gettimeofday MM_LIBPULSE_CALL(pa_gettimeofday)
#define pa_operation_cancel MM_LIBPULSE_CALL(pa_operation_cancel)
#define pa_operation_get_state MM_LIBPULSE_CALL(pa_operation_get_state)
#define pa_operation_unref MM_LIBPULSE_CALL(pa_operation_unref)
#define pa_sample_spec_valid MM_LIBPULSE_CALL(pa_sample_spec_valid)
#define pa_stream_connect_playback MM_LIBPULSE_CALL(pa_stream_connect_playback)
#define pa_stream_connect_record MM_LIBPULSE_CALL(pa_stream_connect_record)
#define pa_stream_cork MM_LIBPULSE_CALL(pa_stream_cork)
#define pa_stream_disconnect MM_LIBPULSE_CALL(pa_stream_disconnect)
#define pa_stream_drain MM_LIBPULSE_CALL(pa_stream_drain)
#define pa_stream_drop MM_LIBPULSE_CALL(pa_stream_drop)
#define pa_stream_flush MM_LIBPULSE_CALL(pa_stream_flush)
#define pa_stream_get_buffer_attr MM_LIBPULSE_CALL(pa_stream_get_buffer_attr)
#define pa_stream_get_device_name MM_LIBPULSE_CALL(pa_stream_get_device_name)
#define pa_stream_get_index MM_LIBPULSE_CALL(pa_stream_get_index)
#define pa_stream_get_state MM_LIBPULSE_CALL(pa_stream_get_state)
#define pa_stream_get_time MM_LIBPULSE_CALL(pa_stream_get_time)
#define pa_stream_get_timing_info MM_LIBPULSE_CALL(pa_stream_get_timing_info)
#define pa_stream_new MM_LIBPULSE_CALL(pa_stream_new)
#define pa_stream_peek MM_LIBPULSE_CALL(pa_stream_peek)
#define pa_stream_readable_size MM_LIBPULSE_CALL(pa_stream_readable_size)
#define pa_stream_set_read_callback MM_LIBPULSE_CALL(pa_stream_set_read_callback)
#define pa_stream_set_state_callback MM_LIBPULSE_CALL(pa_stream_set_state_callback)
#define pa_stream_set_write_callback MM_LIBPULSE_CALL(pa_stream_set_write_callback)
#define pa_stream_unref MM_LIBPULSE_CALL(pa_stream_unref)
#define pa_stream_update_timing_info MM_LIBPULSE_CALL(pa_stream_update_timing_info)
#define pa_stream_write MM_LIBPULSE_CALL(pa_stream_write)
#define pa_strerror MM_LIBPULSE_CALL(pa_strerror)
#define pa_sw_volume_divide MM_LIBPULSE_CALL(pa_sw_volume_divide)
#define pa_sw_volume_multiply MM_LIBPULSE_CALL(pa_sw_volume_multiply)
#define pa_threaded_mainloop_free MM_LIBPULSE_CALL(pa_threaded_mainloop_free)
#define pa_threaded_mainloop_get_api MM_LIBPULSE_CALL(pa_threaded_mainloop_get_api)
#define pa_threaded_mainloop_in_thread MM_LIBPULSE_CALL(pa_threaded_mainloop_in_thread)
#define pa_threaded_mainloop_lock MM_LIBPULSE_CALL(pa_threaded_mainloop_lock)
#define pa_threaded_mainloop_new MM_LIBPULSE_CALL(pa_threaded_mainloop_new)
#define pa_threaded_mainloop_signal MM_LIBPULSE_CALL(pa_threaded_mainloop_signal)
#define pa_threaded_mainloop_start MM_LIBPULSE_CALL(pa_threaded_mainloop_start)
#define pa_threaded_mainloop_stop MM_LIBPULSE_CALL(pa_threaded_mainloop_stop)
#define pa_threaded_mainloop_unlock MM_LIBPULSE_CALL(pa_threaded_mainloop_unlock)
#define pa_threaded_mainloop_wait MM_LIBPULSE_CALL(pa_threaded_mainloop_wait)
#define pa_timeval_add MM_LIBPULSE_CALL(pa_timeval_add)
#define pa_usec_to_bytes MM_LIBPULSE_CALL(pa_usec_to_bytes)
