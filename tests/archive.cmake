# The pieces recconv uses for whole archives, each tested alone: compact outputs and the check
# that an output is whole (encode/), shards, manifests, the report and durable outputs (cli/).
add_executable(archive_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/archive/encode_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/archive/shard_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/archive/report_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/archive/durable_output_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/archive/tar_shard_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/archive/skip_done_test.cpp
)
target_include_directories(archive_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(archive_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
target_link_libraries(archive_tests PRIVATE recplay_cli PkgConfig::SNDFILE GTest::gtest_main)
gtest_discover_tests(archive_tests DISCOVERY_TIMEOUT 60)

# The same, end to end through the real recconv and independent decoders (flac, opusdec, mpg123)
# and GNU parallel.
add_executable(archive_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/cli/archive_cli_test.cpp)
target_link_libraries(archive_cli_test PRIVATE GTest::gtest_main)
target_compile_definitions(archive_cli_test PRIVATE
  RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
  RECPLAY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  RECCONV_PATH="$<TARGET_FILE:recconv>"
)
add_dependencies(archive_cli_test recconv)
gtest_discover_tests(archive_cli_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
