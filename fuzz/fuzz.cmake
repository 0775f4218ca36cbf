# libFuzzer targets (RECPLAY_BUILD_FUZZ=ON, clang only). scripts/fuzz.sh builds and runs them with
# seed corpora cut from the samples; scripts/ci-fuzz.sh does so briefly on CI.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(WARNING "RECPLAY_BUILD_FUZZ needs clang (libFuzzer); skipping the fuzz targets with "
                  "${CMAKE_CXX_COMPILER_ID}. Configure with -DCMAKE_CXX_COMPILER=clang++.")
  return()
endif()

set(recplay_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# The code under test gets coverage feedback and the same sanitizers; whatever else links it in this
# build tree (tests, recconv) gets the sanitizer runtimes.
foreach(lib IN ITEMS recplay_fileio recplay_decode recplay_analysis recplay_conversion recplay_encode recplay_cli)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${recplay_fuzz_sanitizers})
  target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
endforeach()

function(recplay_add_fuzzer name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE recplay_decode)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${recplay_fuzz_sanitizers})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_property(GLOBAL APPEND PROPERTY RECPLAY_FUZZERS ${name})
endfunction()

# One source, one target per recording format.
foreach(format IN ITEMS Oki Ima Gsm)
  string(TOLOWER ${format} lower)
  recplay_add_fuzzer(fuzz_${lower}_recording ${CMAKE_CURRENT_LIST_DIR}/decode_recording_fuzzer.cpp)
  target_compile_definitions(fuzz_${lower}_recording PRIVATE RECPLAY_FUZZ_FORMAT=${format})
endforeach()
recplay_add_fuzzer(fuzz_gsm_frames ${CMAKE_CURRENT_LIST_DIR}/gsm_frames_fuzzer.cpp)
recplay_add_fuzzer(fuzz_wav ${CMAKE_CURRENT_LIST_DIR}/wav_fuzzer.cpp ${PROJECT_SOURCE_DIR}/tests/support/converters.cpp)
recplay_add_fuzzer(fuzz_archive_names ${CMAKE_CURRENT_LIST_DIR}/archive_names_fuzzer.cpp)
target_link_libraries(fuzz_archive_names PRIVATE recplay_cli)

get_property(recplay_fuzzers GLOBAL PROPERTY RECPLAY_FUZZERS)
add_custom_target(fuzzers DEPENDS ${recplay_fuzzers})
