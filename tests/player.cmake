# Playback: the engine and the media player against real WAV files and real sound, through the
# sound server the tests run under (scripts/with-desktop.sh gives a PulseAudio null sink).
if(TARGET recplay_player)
  find_package(Qt6 REQUIRED COMPONENTS Test Multimedia)
  function(recplay_player_test name)
    cmake_parse_arguments(arg "" "" "LIBS;RUNS" ${ARGN})
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/player/${name}.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/player/player_test_support.h)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} recplay_decode Qt6::Test Qt6::Multimedia GTest::gtest)
    target_compile_definitions(${name} PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
    if(NOT arg_RUNS)
      set(arg_RUNS "*")
    endif()
    # One process per run: its sound server connection is made once, and its tests never overlap in time.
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
  # The sound server tests kill and restart the server each process starts for itself.
  recplay_player_test(playback_engine_test LIBS recplay_playback
    RUNS "PlaybackEngineTest.*" "Outage/LostServerTest.*Away0ms" "Outage/LostServerTest.*Away6000ms"
         "SoundServerTest.ASoundOutput*" "SoundServerTest.AHung*" "SoundServerTest.WithNo*")
  recplay_player_test(media_player_test LIBS recplay_player)
endif()
