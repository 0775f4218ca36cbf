# The filter's conditions: what they pick, and the texts they refuse.
add_executable(call_filter_test ${CMAKE_CURRENT_SOURCE_DIR}/filter/call_filter_test.cpp)
target_link_libraries(call_filter_test PRIVATE recplay_filter GTest::gtest_main)
gtest_discover_tests(call_filter_test DISCOVERY_TIMEOUT 60)
