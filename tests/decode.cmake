add_executable(decode_tests
  decode/adpcm_test.cpp
  decode/wav_test.cpp
)
target_link_libraries(decode_tests PRIVATE recplay_decode recplay_test_converters GTest::gtest_main)
target_compile_definitions(decode_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(decode_tests DISCOVERY_TIMEOUT 60)
