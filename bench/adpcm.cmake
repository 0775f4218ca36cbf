# Nibble (P-) and IMA (V-) ADPCM decoding speed: the block decoders alone and the whole converter
# frame. The whole-process comparison with SoX is scripts/bench-adpcm.sh.
add_executable(bench_adpcm ${CMAKE_CURRENT_SOURCE_DIR}/adpcm/adpcm_bench.cpp)
target_link_libraries(bench_adpcm PRIVATE recplay_decode benchmark::benchmark_main)
