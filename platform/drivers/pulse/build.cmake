# The sound-server driver, built when libpulse's development files are there; it loads
# libpulse itself (platform/drivers/pulse/libpulse.h).
mm_driver_loads(PULSE libpulse)
if(NOT driver_built)
  return()
endif()
# Tests of the driver run against private servers that fixtures start and stop: a
# PulseAudio and a PipeWire (pipewire-pulse with WirePlumber), each with its own directory.
set(pulse_server_kinds pulseaudio pipewire)
set(driver_test_variants_pulse ${pulse_server_kinds})
set(pulse_server_base ${sound_server_base})
foreach(kind IN LISTS pulse_server_kinds)
  set(pulse_server_dir_${kind} ${pulse_server_base}-${kind})
  set(pulse_test_properties_${kind}
      FIXTURES_REQUIRED ${kind}_server RESOURCE_LOCK ${kind}_server
      ENVIRONMENT "PULSE_SERVER=unix:${pulse_server_base}-${kind}/native")
  set(driver_test_properties_pulse_${kind} ${pulse_test_properties_${kind}})
endforeach()
# Tests that need one server of either kind take PulseAudio's.
set(pulse_test_properties ${pulse_test_properties_pulseaudio})
