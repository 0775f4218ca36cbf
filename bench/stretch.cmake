# CPU cost of the speech time stretch: an hour of the bundled calls, repeated, played at each speed.
if(TARGET recplay_stretch)
  add_executable(bench_stretch ${CMAKE_CURRENT_SOURCE_DIR}/stretch/time_stretch_bench.cpp)
  target_link_libraries(bench_stretch PRIVATE recplay_stretch benchmark::benchmark_main)
  target_include_directories(bench_stretch PRIVATE ${PROJECT_SOURCE_DIR}/tests/stretch)
  target_compile_definitions(bench_stretch PRIVATE RECPLAY_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
endif()
