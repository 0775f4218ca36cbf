# The marks and resume store: SQLite on a real file, recordings known by their content.
add_executable(marks_tests ${CMAKE_CURRENT_SOURCE_DIR}/marks/marks_store_test.cpp)
target_include_directories(marks_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(marks_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
target_link_libraries(marks_tests PRIVATE recplay_marks PkgConfig::SQLITE3 GTest::gtest_main)
gtest_discover_tests(marks_tests DISCOVERY_TIMEOUT 60)
