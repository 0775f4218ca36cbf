# From Play to the first sound the server reports played, at the recording's speed and faster, and from
# Pause to silence at the sink (needs a sound server: run it under scripts/with-desktop.sh).
if(TARGET recplay_playback)
  add_executable(bench_first_sound ${CMAKE_CURRENT_SOURCE_DIR}/player/first_sound_bench.cpp)
  # The pause case records the sink's monitor through libpulse's simple API.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
  target_link_libraries(bench_first_sound PRIVATE recplay_playback benchmark::benchmark PkgConfig::PULSE_SIMPLE)
  target_compile_definitions(bench_first_sound PRIVATE RECPLAY_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
endif()
# The engine's own CPU while a call plays, Reduce hiss off and on side by side (no sound server).
if(TARGET recplay_playback)
  add_executable(bench_playback_cpu ${CMAKE_CURRENT_SOURCE_DIR}/player/playback_cpu_bench.cpp)
  target_link_libraries(bench_playback_cpu PRIVATE recplay_playback benchmark::benchmark)
  target_compile_definitions(bench_playback_cpu PRIVATE RECPLAY_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
endif()
