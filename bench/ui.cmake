# From a double-click to the first sound, for a 10-minute GSM recording (needs a sound server: run
# it under scripts/with-desktop.sh).
if(TARGET recplay_ui)
  add_executable(bench_ui ${CMAKE_CURRENT_SOURCE_DIR}/ui/double_click_bench.cpp)
  target_link_libraries(bench_ui PRIVATE recplay_ui benchmark::benchmark)
  target_compile_definitions(bench_ui PRIVATE RECPLAY_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
endif()
# The longest freeze of the window while it lists a folder of 20,000 recordings.
if(TARGET recplay_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(bench_list_freeze ${CMAKE_CURRENT_SOURCE_DIR}/ui/list_freeze_bench.cpp)
  target_link_libraries(bench_list_freeze PRIVATE recplay_ui Qt6::Test)
endif()
# The longest freeze of the window for a recording with 200,000 marks: opened, and M pressed on it.
if(TARGET recplay_ui)
  find_package(SQLite3 REQUIRED)
  add_executable(bench_marks_freeze ${CMAKE_CURRENT_SOURCE_DIR}/ui/marks_freeze_bench.cpp)
  target_link_libraries(bench_marks_freeze PRIVATE recplay_ui Qt6::Test SQLite::SQLite3)
  target_compile_definitions(bench_marks_freeze PRIVATE RECPLAY_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
endif()
# How long a folder's figures take to fill, and the longest freeze meanwhile (5,000 one-minute calls).
if(TARGET recplay_ui)
  add_executable(bench_figures_fill ${CMAKE_CURRENT_SOURCE_DIR}/ui/figures_fill_bench.cpp)
  target_link_libraries(bench_figures_fill PRIVATE recplay_ui Qt6::Test)
  target_compile_definitions(bench_figures_fill PRIVATE RECPLAY_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
endif()
