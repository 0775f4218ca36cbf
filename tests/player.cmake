# Playback: the engine and the media player against real WAV files and real sound, through the
# sound server the tests run under (scripts/with-desktop.sh gives a PulseAudio null sink).
if(TARGET recplay_player)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  function(recplay_player_test name)
    cmake_parse_arguments(arg "" "" "LIBS" ${ARGN})
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/player/${name}.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/player/player_test_support.h)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} recplay_decode Qt6::Test GTest::gtest)
    # One process per program: the sound server connection is made once, and tests never overlap in time.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 180 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endfunction()
  recplay_player_test(playback_engine_test LIBS recplay_playback)
  recplay_player_test(media_player_test LIBS recplay_player)
endif()
