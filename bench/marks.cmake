# The marks store: identifying a recording of one and ten hours (cached and from the disk), the
# operations a paged view of 200,000 marks needs, and the figures of a 20,000-call folder.
add_executable(bench_marks ${CMAKE_CURRENT_SOURCE_DIR}/marks/marks_store_bench.cpp)
target_link_libraries(bench_marks PRIVATE recplay_marks PkgConfig::SQLITE3 benchmark::benchmark_main)
