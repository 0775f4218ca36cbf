add_executable(decode_tests
  decode/adpcm_test.cpp
  decode/content_check_test.cpp
  decode/recording_analysis_test.cpp
  decode/true_peak_test.cpp
  decode/loudness_meter_test.cpp
  decode/analysis_thread_test.cpp
  decode/wav_test.cpp
  decode/pipeline_test.cpp
  decode/temporaries_test.cpp
  decode/streaming_test.cpp
)
target_link_libraries(decode_tests PRIVATE recplay_decode PkgConfig::EBUR128 GTest::gtest_main)
target_compile_definitions(decode_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(decode_tests DISCOVERY_TIMEOUT 60)
