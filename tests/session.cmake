# The review session on the test sink: conversion, play, resume, rewind, loop, skip silence, the
# automatic volume, marks, next and previous, and the settings they read.
if(TARGET recplay_session)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(review_session_test session/review_session_test.cpp player/test_sink.h
                                     player/player_test_support.h)
  set_target_properties(review_session_test PROPERTIES AUTOMOC ON)
  target_link_libraries(review_session_test PRIVATE recplay_session PkgConfig::SQLITE3 Qt6::Test GTest::gtest)
  target_compile_definitions(review_session_test PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
  gtest_discover_tests(review_session_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
# Reviewed calls and the list's figures: played to the end or said, kept across a restart and a copy;
# measured once, as recconv measures them.
if(TARGET recplay_session)
  add_executable(reviewed_test session/reviewed_test.cpp player/test_sink.h player/player_test_support.h
                               support/call_table.h)
  set_target_properties(reviewed_test PROPERTIES AUTOMOC ON)
  target_link_libraries(reviewed_test PRIVATE recplay_session Qt6::Test GTest::gtest)
  target_compile_definitions(reviewed_test PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
  gtest_discover_tests(reviewed_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
