# recconv end to end: the real binary, run in fresh folders of real files.
add_executable(cli_test ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.cpp)
target_link_libraries(cli_test PRIVATE recplay_marks recplay_decode PkgConfig::SQLITE3 GTest::gtest_main)
target_compile_definitions(cli_test PRIVATE
  RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
  RECCONV_PATH="$<TARGET_FILE:recconv>"
)
add_dependencies(cli_test recconv)
gtest_discover_tests(cli_test DISCOVERY_TIMEOUT 60)

# recconv's library, piece by piece.
add_executable(recconv_logic_test ${CMAKE_CURRENT_SOURCE_DIR}/cli/recconv_logic_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cli/options_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cli/conversion_kinds_test.cpp)
target_link_libraries(recconv_logic_test PRIVATE recplay_cli GTest::gtest_main)
target_compile_definitions(recconv_logic_test PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
gtest_discover_tests(recconv_logic_test)

# Passages, redacted copies and their manifests through the real binary.
add_executable(evidence_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/cli/evidence_cli_test.cpp)
target_link_libraries(evidence_cli_test PRIVATE recplay_marks GTest::gtest_main)
target_compile_definitions(evidence_cli_test PRIVATE
  RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
  RECCONV_PATH="$<TARGET_FILE:recconv>"
)
add_dependencies(evidence_cli_test recconv)
gtest_discover_tests(evidence_cli_test DISCOVERY_TIMEOUT 60)
