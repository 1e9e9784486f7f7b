# The interactive runs on private sound servers (tests/pulse and tests/alsa).
#
# They play and record in real time, for minutes, and mostly wait: they are labelled realtime,
# so that make test runs them beside the other tests with a job count of their own (the
# realtime test preset) and make check leaves them out; they run in the plain build only. Each
# run has a server of its own, locked while it runs (RESOURCE_LOCK): no other stream meets its
# streams, and the stream volumes a server keeps for mmtest's next stream are its own.
#
# The long wave and capture runs are split per device with MMTEST_DEVICE: one run on the
# first device, one on the mapper, side by side on two servers. A run of some devices checks
# those devices exactly as a whole run does, and always runs the test's own checks before the
# first device (tests/reports/selection_test.py shows it), so together the two check what the
# whole run checks. The servers have one output and one input, so these are all the devices.

set(interactive_server_script ${CMAKE_CURRENT_LIST_DIR}/server.sh)
set(interactive_suite_script ${CMAKE_CURRENT_LIST_DIR}/run_suite.sh)

# add_interactive_server(NAME DIR START_ARGUMENTS...)
# Tests NAME.start and NAME.stop around fixture NAME: server.sh start DIR START_ARGUMENTS...
function(add_interactive_server name dir)
  add_test(NAME ${name}.start COMMAND bash ${interactive_server_script} start ${dir} ${ARGN})
  add_test(NAME ${name}.stop COMMAND bash ${interactive_server_script} stop ${dir})
  set_tests_properties(${name}.start PROPERTIES
    FIXTURES_SETUP ${name} SKIP_RETURN_CODE 77 TIMEOUT 30 LABELS realtime)
  set_tests_properties(${name}.stop PROPERTIES
    FIXTURES_CLEANUP ${name} TIMEOUT 30 LABELS realtime)
endfunction()

# add_interactive_run(PREFIX SUITE DIR START args... [ENVIRONMENT vars...])
# PREFIX.SUITE.interactive, or for wave and capture PREFIX.SUITE.interactive.device0 and
# .mapper: run_suite.sh SUITE interactive, each on a server of its own started with
# server.sh start DIR-SUITE[-PART] START args... (fixture PREFIX.single.SUITE[.PART]), with
# PULSE_SERVER naming it and the ENVIRONMENT given.
function(add_interactive_run prefix suite dir)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "START;ENVIRONMENT")
  if(suite STREQUAL mixer)
    set(parts whole)
  else()
    set(parts device0 mapper)
  endif()
  set(selection_device0 0)
  set(selection_mapper mapper)
  # Rough seconds of each run (measured on PulseAudio, 2027-01-02), so that ctest starts the
  # longest first even in a clone without its own timing records.
  set(cost_wave_device0 150)
  set(cost_wave_mapper 75)
  set(cost_capture_device0 200)
  set(cost_capture_mapper 135)
  set(cost_mixer_whole 5)
  foreach(part IN LISTS parts)
    if(part STREQUAL whole)
      set(server ${prefix}.single.${suite})
      set(server_dir ${dir}-${suite})
      set(test ${prefix}.${suite}.interactive)
      set(environment "PULSE_SERVER=unix:${server_dir}/native")
    else()
      set(server ${prefix}.single.${suite}.${part})
      set(server_dir ${dir}-${suite}-${part})
      set(test ${prefix}.${suite}.interactive.${part})
      set(environment "PULSE_SERVER=unix:${server_dir}/native" "MMTEST_DEVICE=${selection_${part}}")
    endif()
    list(APPEND environment ${arg_ENVIRONMENT})
    add_interactive_server(${server} ${server_dir} ${arg_START})
    add_test(NAME ${test}
             COMMAND bash ${interactive_suite_script} $<TARGET_FILE:mmtest> ${suite} interactive)
    set_tests_properties(${test} PROPERTIES
      FIXTURES_REQUIRED ${server} RESOURCE_LOCK ${server}
      ENVIRONMENT "${environment}"
      SKIP_RETURN_CODE 77 TIMEOUT 900 COST ${cost_${suite}_${part}} LABELS realtime)
  endforeach()
endfunction()
