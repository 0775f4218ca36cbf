# Hostile inputs for recconv (the real binary) and ConvertRecording: one table each.
add_executable(hostile_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/hostile/recconv_hostile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostile/pipeline_hostile_test.cpp
)
target_include_directories(hostile_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(hostile_tests PRIVATE recplay_conversion GTest::gtest_main)
target_compile_definitions(hostile_tests PRIVATE
  RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
  RECCONV_PATH="$<TARGET_FILE:recconv>"
)
# Cases are designated initialisers that leave the rest of a case at its defaults on purpose.
target_compile_options(hostile_tests PRIVATE -Wno-missing-field-initializers)
add_dependencies(hostile_tests recconv)
gtest_discover_tests(hostile_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
