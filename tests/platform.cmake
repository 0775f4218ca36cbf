# The operating-system layer: private temporaries.
add_executable(platform_tests platform/temporaries_test.cpp platform/file_io_test.cpp)
target_link_libraries(platform_tests PRIVATE recplay_conversion GTest::gtest_main)
target_compile_definitions(platform_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60)

# The log below the window: silent until a sink is installed; what the marks store tells it.
add_executable(log_tests platform/log_test.cpp)
target_link_libraries(log_tests PRIVATE recplay_marks GTest::gtest_main)
target_compile_definitions(log_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(log_tests DISCOVERY_TIMEOUT 60)
