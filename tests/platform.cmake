# The operating-system layer: private temporaries.
add_executable(platform_tests platform/temporaries_test.cpp)
target_link_libraries(platform_tests PRIVATE recplay_conversion GTest::gtest_main)
target_compile_definitions(platform_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60)
