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
