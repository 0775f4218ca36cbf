# The media player: real WAV files played through the sound server the tests run under.
if(TARGET recplay_platform_qt)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(player_tests ${CMAKE_CURRENT_SOURCE_DIR}/player/media_player_test.cpp)
  target_link_libraries(player_tests PRIVATE recplay_platform_qt recplay_decode Qt6::Test GTest::gtest)
  # One process for all: the sound server connection is made once, and tests never overlap in time.
  add_test(NAME player_tests COMMAND player_tests)
  set_tests_properties(player_tests PROPERTIES TIMEOUT 120 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
