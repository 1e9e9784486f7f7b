// The alsa-lib functions the ALSA driver calls, resolved at run time.
//
// mmtest does not link libasound: a run on the virtual devices or on the sound server does
// not map it, and a machine without it still runs them. The driver loads it
// (load_libasound) when MM_DEVICES=alsa asks for ALSA, and the macros below turn each plain
// snd_* call site into a call through the resolved pointer.
//
// To call an alsa-lib function that is not listed yet, add it in two places, in
// alphabetical order:
//   1. an X(snd_name) line in MM_LIBASOUND_FUNCTIONS;
//   2. a line `#define snd_name MM_LIBASOUND_CALL(snd_name)` at the end of this file.
// Forgetting the first is a compile error (no pointer of that name); forgetting the
// second is a link error (the call site names the real function, which is not linked).
// Every file of the driver includes this header instead of <alsa/asoundlib.h>.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

// Turns one list of alsa-lib names into a table of function pointers, then redirects the plain
// names to it. The list takes a macro X and applies it to each name: here X declares the pointers,
// while libasound.cpp expands the same list to define them as null and again to fill them with
// dlsym. load_libasound has to succeed before a redirected call is made, since a call goes
// straight through its pointer with no check. The list is also a requirement on the installed
// library: resolving stops at the first name it lacks, and the whole load then fails.
#define MM_LIBASOUND_FUNCTIONS(X)                   \
    X(snd_card_next)                                \
    X(snd_ctl_card_info)                            \
    X(snd_ctl_card_info_free)                       \
    X(snd_ctl_card_info_get_name)                   \
    X(snd_ctl_card_info_malloc)                     \
    X(snd_ctl_close)                                \
    X(snd_ctl_open)                                 \
    X(snd_device_name_free_hint)                    \
    X(snd_device_name_get_hint)                     \
    X(snd_device_name_hint)                         \
    X(snd_lib_error_set_handler)                    \
    X(snd_mixer_attach)                             \
    X(snd_mixer_close)                              \
    X(snd_mixer_elem_next)                          \
    X(snd_mixer_first_elem)                         \
    X(snd_mixer_handle_events)                      \
    X(snd_mixer_load)                               \
    X(snd_mixer_open)                               \
    X(snd_mixer_selem_get_capture_switch)           \
    X(snd_mixer_selem_get_capture_group)            \
    X(snd_mixer_selem_get_capture_volume)           \
    X(snd_mixer_selem_get_capture_volume_range)     \
    X(snd_mixer_selem_get_enum_item)                \
    X(snd_mixer_selem_get_enum_item_name)           \
    X(snd_mixer_selem_get_enum_items)               \
    X(snd_mixer_selem_get_index)                    \
    X(snd_mixer_selem_get_name)                     \
    X(snd_mixer_selem_get_playback_switch)          \
    X(snd_mixer_selem_get_playback_volume)          \
    X(snd_mixer_selem_get_playback_volume_range)    \
    X(snd_mixer_selem_has_capture_channel)          \
    X(snd_mixer_selem_has_capture_switch)           \
    X(snd_mixer_selem_has_capture_switch_exclusive) \
    X(snd_mixer_selem_has_capture_switch_joined)    \
    X(snd_mixer_selem_has_capture_volume)           \
    X(snd_mixer_selem_has_capture_volume_joined)    \
    X(snd_mixer_selem_has_playback_channel)         \
    X(snd_mixer_selem_has_playback_switch)          \
    X(snd_mixer_selem_has_playback_switch_joined)   \
    X(snd_mixer_selem_has_playback_volume)          \
    X(snd_mixer_selem_has_playback_volume_joined)   \
    X(snd_mixer_selem_is_enum_capture)              \
    X(snd_mixer_selem_is_enumerated)                \
    X(snd_mixer_selem_register)                     \
    X(snd_mixer_selem_set_capture_switch)           \
    X(snd_mixer_selem_set_capture_switch_all)       \
    X(snd_mixer_selem_set_capture_volume)           \
    X(snd_mixer_selem_set_enum_item)                \
    X(snd_mixer_selem_set_playback_switch)          \
    X(snd_mixer_selem_set_playback_volume)          \
    X(snd_pcm_close)                                \
    X(snd_pcm_delay)                                \
    X(snd_pcm_drop)                                 \
    X(snd_pcm_hw_params)                            \
    X(snd_pcm_hw_free)                              \
    X(snd_pcm_hw_params_any)                        \
    X(snd_pcm_hw_params_free)                       \
    X(snd_pcm_hw_params_get_buffer_size)            \
    X(snd_pcm_hw_params_malloc)                     \
    X(snd_pcm_hw_params_set_access)                 \
    X(snd_pcm_hw_params_set_buffer_time_near)       \
    X(snd_pcm_hw_params_set_channels)               \
    X(snd_pcm_hw_params_set_format)                 \
    X(snd_pcm_hw_params_set_period_time_near)       \
    X(snd_pcm_hw_params_set_rate)                   \
    X(snd_pcm_hw_params_test_rate)                  \
    X(snd_pcm_open)                                 \
    X(snd_pcm_prepare)                              \
    X(snd_pcm_readi)                                \
    X(snd_pcm_start)                                \
    X(snd_pcm_state)                                \
    X(snd_pcm_sw_params)                            \
    X(snd_pcm_sw_params_current)                    \
    X(snd_pcm_sw_params_free)                       \
    X(snd_pcm_sw_params_malloc)                     \
    X(snd_pcm_sw_params_set_start_threshold)        \
    X(snd_pcm_writei)                               \
    X(snd_strerror)

namespace mmdrv::alsa {

// One pointer per function, null until load_libasound succeeds.
namespace libasound {
// The type is taken from the prototype in asoundlib.h, so a call through the pointer is checked
// like a direct one. For instance snd_pcm_open gives `extern decltype(&::snd_pcm_open)
// snd_pcm_open_fn;`. The leading :: names the global function from inside this namespace. A load
// that fails partway leaves the pointers before the missing name set, so the answer of
// load_libasound, not a non-null pointer, tells whether the table is usable.
#define MM_LIBASOUND_DECLARE(name) extern decltype(&::name) name##_fn;
// This expansion has to stay above the redirecting macros at the end of the file. DECLARE uses its
// argument once without ##, in `&::name`, so with those macros already defined the name would be
// replaced there and the declaration would not compile. The macros in libasound.cpp run after them
// and still work, because they use the argument only with # or ##, which keep the plain name:
// dlsym is given "snd_pcm_open", not the replacement text.
MM_LIBASOUND_FUNCTIONS(MM_LIBASOUND_DECLARE)
#undef MM_LIBASOUND_DECLARE
}  // namespace libasound

// Loads libasound and resolves every listed function, once per process; later calls
// answer the first call's result. On failure *reason says what is missing, for instance
// "libasound is missing (libasound.so.2: cannot open shared object file: ...)".
bool load_libasound(std::string* reason);

// Tests: the library name load_libasound opens (before its first call).
void set_libasound_name_for_tests(const char* name);

}  // namespace mmdrv::alsa

// Makes snd_pcm_close(pcm) read (*::mmdrv::alsa::libasound::snd_pcm_close_fn)(pcm). The outer
// parentheses are needed because a call binds tighter than *, and the leading :: lets the call
// site be in any namespace. Pasting _fn onto the argument also keeps it from being expanded first.
// The pointer is read each time the expression runs, so code that runs before a successful load,
// such as the initializer of a global, would go through null.
#define MM_LIBASOUND_CALL(name) (*::mmdrv::alsa::libasound::name##_fn)

#define snd_name MM_LIBASOUND_CALL(snd_name)
// From here on these names are macros in each file that includes this header. They take no
// parameters, so a name used without a call, say as a deleter or a callback, is redirected too and
// yields the address found by dlsym. A variable or member with the same name would be rewritten as
// well. They must come after the include of asoundlib.h, whose prototypes they would otherwise
// garble.
#define snd_card_next MM_LIBASOUND_CALL(snd_card_next)
#define snd_ctl_card_info MM_LIBASOUND_CALL(snd_ctl_card_info)
#define snd_ctl_card_info_free MM_LIBASOUND_CALL(snd_ctl_card_info_free)
#define snd_ctl_card_info_get_name MM_LIBASOUND_CALL(snd_ctl_card_info_get_name)
#define snd_ctl_card_info_malloc MM_LIBASOUND_CALL(snd_ctl_card_info_malloc)
#define snd_ctl_close MM_LIBASOUND_CALL(snd_ctl_close)
#define snd_ctl_open MM_LIBASOUND_CALL(snd_ctl_open)
// Releases the array that snd_device_name_hint fills. The strings snd_device_name_get_hint returns
// are separate allocations that the caller releases with free().
#define snd_device_name_free_hint MM_LIBASOUND_CALL(snd_device_name_free_hint)
#define snd_device_name_get_hint MM_LIBASOUND_CALL(snd_device_name_get_hint)
#define snd_device_name_hint MM_LIBASOUND_CALL(snd_device_name_hint)
// load() itself calls this one through the table, after the last name is resolved and before
// `loaded` becomes true.
#define snd_lib_error_set_handler MM_LIBASOUND_CALL(snd_lib_error_set_handler)
// A mixer is opened, attached to a card, registered and loaded, in that order, before
// snd_mixer_first_elem has elements to give.
#define snd_mixer_attach MM_LIBASOUND_CALL(snd_mixer_attach)
#define snd_mixer_close MM_LIBASOUND_CALL(snd_mixer_close)
#define snd_mixer_elem_next MM_LIBASOUND_CALL(snd_mixer_elem_next)
#define snd_mixer_first_elem MM_LIBASOUND_CALL(snd_mixer_first_elem)
#define snd_mixer_handle_events MM_LIBASOUND_CALL(snd_mixer_handle_events)
#define snd_mixer_load MM_LIBASOUND_CALL(snd_mixer_load)
#define snd_mixer_open MM_LIBASOUND_CALL(snd_mixer_open)
#define snd_mixer_selem_get_capture_switch MM_LIBASOUND_CALL(snd_mixer_selem_get_capture_switch)
#define snd_mixer_selem_get_capture_volume MM_LIBASOUND_CALL(snd_mixer_selem_get_capture_volume)
#define snd_mixer_selem_get_capture_volume_range \
    MM_LIBASOUND_CALL(snd_mixer_selem_get_capture_volume_range)
// The group number matters for elements whose capture switch is exclusive: within one group,
// switching one on switches the others off.
#define snd_mixer_selem_get_capture_group MM_LIBASOUND_CALL(snd_mixer_selem_get_capture_group)
#define snd_mixer_selem_get_enum_item MM_LIBASOUND_CALL(snd_mixer_selem_get_enum_item)
#define snd_mixer_selem_get_enum_item_name MM_LIBASOUND_CALL(snd_mixer_selem_get_enum_item_name)
#define snd_mixer_selem_get_enum_items MM_LIBASOUND_CALL(snd_mixer_selem_get_enum_items)
#define snd_mixer_selem_has_capture_switch_exclusive \
    MM_LIBASOUND_CALL(snd_mixer_selem_has_capture_switch_exclusive)
#define snd_mixer_selem_is_enum_capture MM_LIBASOUND_CALL(snd_mixer_selem_is_enum_capture)
#define snd_mixer_selem_is_enumerated MM_LIBASOUND_CALL(snd_mixer_selem_is_enumerated)
#define snd_mixer_selem_set_enum_item MM_LIBASOUND_CALL(snd_mixer_selem_set_enum_item)
#define snd_mixer_selem_set_capture_switch_all \
    MM_LIBASOUND_CALL(snd_mixer_selem_set_capture_switch_all)
#define snd_mixer_selem_get_index MM_LIBASOUND_CALL(snd_mixer_selem_get_index)
#define snd_mixer_selem_get_name MM_LIBASOUND_CALL(snd_mixer_selem_get_name)
#define snd_mixer_selem_get_playback_switch MM_LIBASOUND_CALL(snd_mixer_selem_get_playback_switch)
#define snd_mixer_selem_get_playback_volume MM_LIBASOUND_CALL(snd_mixer_selem_get_playback_volume)
#define snd_mixer_selem_get_playback_volume_range \
    MM_LIBASOUND_CALL(snd_mixer_selem_get_playback_volume_range)
#define snd_mixer_selem_has_capture_channel MM_LIBASOUND_CALL(snd_mixer_selem_has_capture_channel)
#define snd_mixer_selem_has_capture_switch MM_LIBASOUND_CALL(snd_mixer_selem_has_capture_switch)
#define snd_mixer_selem_has_capture_switch_joined \
    MM_LIBASOUND_CALL(snd_mixer_selem_has_capture_switch_joined)
#define snd_mixer_selem_has_capture_volume MM_LIBASOUND_CALL(snd_mixer_selem_has_capture_volume)
#define snd_mixer_selem_has_capture_volume_joined \
    MM_LIBASOUND_CALL(snd_mixer_selem_has_capture_volume_joined)
#define snd_mixer_selem_has_playback_channel MM_LIBASOUND_CALL(snd_mixer_selem_has_playback_channel)
#define snd_mixer_selem_has_playback_switch MM_LIBASOUND_CALL(snd_mixer_selem_has_playback_switch)
#define snd_mixer_selem_has_playback_switch_joined \
    MM_LIBASOUND_CALL(snd_mixer_selem_has_playback_switch_joined)
#define snd_mixer_selem_has_playback_volume MM_LIBASOUND_CALL(snd_mixer_selem_has_playback_volume)
#define snd_mixer_selem_has_playback_volume_joined \
    MM_LIBASOUND_CALL(snd_mixer_selem_has_playback_volume_joined)
#define snd_mixer_selem_register MM_LIBASOUND_CALL(snd_mixer_selem_register)
#define snd_mixer_selem_set_capture_switch MM_LIBASOUND_CALL(snd_mixer_selem_set_capture_switch)
#define snd_mixer_selem_set_capture_volume MM_LIBASOUND_CALL(snd_mixer_selem_set_capture_volume)
#define snd_mixer_selem_set_playback_switch MM_LIBASOUND_CALL(snd_mixer_selem_set_playback_switch)
#define snd_mixer_selem_set_playback_volume MM_LIBASOUND_CALL(snd_mixer_selem_set_playback_volume)
#define snd_pcm_close MM_LIBASOUND_CALL(snd_pcm_close)
#define snd_pcm_delay MM_LIBASOUND_CALL(snd_pcm_delay)
#define snd_pcm_drop MM_LIBASOUND_CALL(snd_pcm_drop)
// The preprocessor matches whole identifiers, so this line leaves snd_pcm_hw_params_any and the
// type snd_pcm_hw_params_t alone. Each longer name needs a line of its own.
#define snd_pcm_hw_params MM_LIBASOUND_CALL(snd_pcm_hw_params)
#define snd_pcm_hw_free MM_LIBASOUND_CALL(snd_pcm_hw_free)
#define snd_pcm_hw_params_any MM_LIBASOUND_CALL(snd_pcm_hw_params_any)
#define snd_pcm_hw_params_free MM_LIBASOUND_CALL(snd_pcm_hw_params_free)
#define snd_pcm_hw_params_get_buffer_size MM_LIBASOUND_CALL(snd_pcm_hw_params_get_buffer_size)
#define snd_pcm_hw_params_malloc MM_LIBASOUND_CALL(snd_pcm_hw_params_malloc)
#define snd_pcm_hw_params_set_access MM_LIBASOUND_CALL(snd_pcm_hw_params_set_access)
// The time is passed by pointer and overwritten with what the device grants, which may differ from
// the request. At 48000 Hz, 100000 microseconds come to 4800 frames;
// snd_pcm_hw_params_get_buffer_size answers the real size, in frames.
#define snd_pcm_hw_params_set_buffer_time_near \
    MM_LIBASOUND_CALL(snd_pcm_hw_params_set_buffer_time_near)
#define snd_pcm_hw_params_set_channels MM_LIBASOUND_CALL(snd_pcm_hw_params_set_channels)
#define snd_pcm_hw_params_set_format MM_LIBASOUND_CALL(snd_pcm_hw_params_set_format)
#define snd_pcm_hw_params_set_period_time_near \
    MM_LIBASOUND_CALL(snd_pcm_hw_params_set_period_time_near)
#define snd_pcm_hw_params_set_rate MM_LIBASOUND_CALL(snd_pcm_hw_params_set_rate)
#define snd_pcm_hw_params_test_rate MM_LIBASOUND_CALL(snd_pcm_hw_params_test_rate)
#define snd_pcm_open MM_LIBASOUND_CALL(snd_pcm_open)
// Also the way out of an underrun or overrun: reads and writes answer -EPIPE until the PCM is
// prepared again.
#define snd_pcm_prepare MM_LIBASOUND_CALL(snd_pcm_prepare)
#define snd_pcm_readi MM_LIBASOUND_CALL(snd_pcm_readi)
#define snd_pcm_start MM_LIBASOUND_CALL(snd_pcm_start)
#define snd_pcm_state MM_LIBASOUND_CALL(snd_pcm_state)
#define snd_pcm_sw_params MM_LIBASOUND_CALL(snd_pcm_sw_params)
#define snd_pcm_sw_params_current MM_LIBASOUND_CALL(snd_pcm_sw_params_current)
#define snd_pcm_sw_params_free MM_LIBASOUND_CALL(snd_pcm_sw_params_free)
#define snd_pcm_sw_params_malloc MM_LIBASOUND_CALL(snd_pcm_sw_params_malloc)
#define snd_pcm_sw_params_set_start_threshold \
    MM_LIBASOUND_CALL(snd_pcm_sw_params_set_start_threshold)
// Counts in frames, not bytes, and may take fewer than asked; a negative result is an error code.
#define snd_pcm_writei MM_LIBASOUND_CALL(snd_pcm_writei)
// Goes through the table like the rest, so it cannot describe a failure to load the library;
// load() takes that text from dlerror instead.
#define snd_strerror MM_LIBASOUND_CALL(snd_strerror)
