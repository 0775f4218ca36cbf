# Speech segments, loudness and true peak (held against libebur128), the analysis thread, and the
# check that bytes look like their encoding.
add_executable(analysis_tests
  analysis/content_check_test.cpp
  analysis/recording_analysis_test.cpp
  analysis/true_peak_test.cpp
  analysis/loudness_meter_test.cpp
  analysis/analysis_thread_test.cpp
)
target_link_libraries(analysis_tests PRIVATE recplay_analysis recplay_conversion PkgConfig::EBUR128 GTest::gtest_main)
target_compile_definitions(analysis_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(analysis_tests DISCOVERY_TIMEOUT 60)
# The content check's table encodes its GSM rows with libgsm's encoder (a black-box tool, in the test only).
find_library(GSM_LIBRARY gsm REQUIRED)
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)
target_include_directories(analysis_tests PRIVATE ${GSM_INCLUDE_DIR})
target_link_libraries(analysis_tests PRIVATE ${GSM_LIBRARY})
