# Speech segments and loudness: how many times real time the analysis of a decoded call runs, each
# part alone and together.
add_executable(bench_analysis ${CMAKE_CURRENT_SOURCE_DIR}/analysis/analysis_bench.cpp)
target_link_libraries(bench_analysis PRIVATE recplay_conversion PkgConfig::EBUR128 benchmark::benchmark_main)
target_compile_definitions(bench_analysis PRIVATE RECPLAY_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
