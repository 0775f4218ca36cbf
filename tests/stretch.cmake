# The speech time stretch, the volume and its limiter, and the hiss reduction, on their own.
if(TARGET recplay_stretch)
  add_executable(stretch_test
    ${CMAKE_CURRENT_SOURCE_DIR}/stretch/time_stretch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/stretch/gain_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/stretch/denoise_test.cpp
  )
  target_link_libraries(stretch_test PRIVATE recplay_stretch recplay_denoise GTest::gtest_main)
  target_compile_definitions(stretch_test PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
  gtest_discover_tests(stretch_test)
endif()
