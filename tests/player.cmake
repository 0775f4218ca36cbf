# Playback: the engine's logic on a test sink (no sound server), and the engine against real sound
# through a PulseAudio null sink that each sound server test process starts for itself.
if(TARGET recplay_playback)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  function(recplay_player_test name)
    cmake_parse_arguments(arg "" "" "LIBS;RUNS" ${ARGN})
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/player/${name}.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/player/player_test_support.h
                           ${CMAKE_CURRENT_SOURCE_DIR}/player/test_sink.h)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} recplay_conversion Qt6::Test GTest::gtest)
    target_compile_definitions(${name} PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
    if(NOT arg_RUNS)
      set(arg_RUNS "*")
    endif()
    # One process per run: its sound server is started once, and its tests never overlap in time.
    foreach(filter IN LISTS arg_RUNS)
      string(REGEX REPLACE "[^A-Za-z0-9]+" "" suffix "${filter}")
      set(test_name ${name})
      if(suffix)
        set(test_name ${name}.${suffix})
      endif()
      add_test(NAME ${test_name} COMMAND ${name} --gtest_filter=${filter})
      set_tests_properties(${test_name} PROPERTIES TIMEOUT 180 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endforeach()
  endfunction()
  recplay_player_test(playback_engine_test LIBS recplay_playback)
  # The sound server tests kill, stop and restart the server each process starts for itself.
  recplay_player_test(sound_server_test LIBS recplay_playback
    RUNS "SoundServerTest.*" "Outage/LostServerTest.*BackAtOnce" "Outage/LostServerTest.*AwayLongerThanAnyWait")
endif()
