# ConvertRecording and the WAV that grows while a player reads it.
add_executable(conversion_tests
  conversion/pipeline_test.cpp
  conversion/streaming_test.cpp
  conversion/passage_test.cpp
)
target_link_libraries(conversion_tests PRIVATE recplay_conversion recplay_test_converters GTest::gtest_main)
target_compile_definitions(conversion_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(conversion_tests DISCOVERY_TIMEOUT 60)
