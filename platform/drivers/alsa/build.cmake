# The ALSA driver, built when alsa-lib's development files are there; it loads libasound
# itself (platform/drivers/alsa/libasound.h), as the sound-server driver loads libpulse.
mm_driver_loads(ALSA alsa)
if(NOT driver_built)
  return()
endif()
# Its tests run on the tests' own ALSA configuration over a private PulseAudio, so they are
# left out where the sound server's files are missing.
if(PkgConfig_FOUND)
  pkg_check_modules(PULSE libpulse)
endif()
if(NOT PULSE_FOUND)
  set(driver_tested OFF)
  return()
endif()
set(alsa_server_dir ${sound_server_base}-alsa)
set(alsa_environment "PULSE_SERVER=unix:${alsa_server_dir}/native"
    "ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/tests/alsa/asound.conf")
set(alsa_test_properties FIXTURES_REQUIRED alsa_server RESOURCE_LOCK alsa_server)
# GoogleTest cases name the configuration themselves (tests/unit/alsa_live.h): a list does
# not pass through gtest_discover_tests' properties.
set(driver_test_variants_alsa alsa)
set(driver_test_properties_alsa_alsa ${alsa_test_properties}
    ENVIRONMENT "PULSE_SERVER=unix:${alsa_server_dir}/native")
