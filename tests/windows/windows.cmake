# recconv for Windows, tested where it is built: every test program is cross-built and run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR; scripts/test-windows.sh gives Wine a prefix of its own per run).
# GoogleTest comes from Debian's sources (/usr/src/googletest), built with the same compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(RECPLAY_SAMPLES_DIR ${PROJECT_SOURCE_DIR}/samples)
include_directories(${PROJECT_SOURCE_DIR})
# Wine starts a process in about a second: each program runs all its cases at once rather than one
# process per case.
function(recplay_windows_test name)
  add_test(NAME windows.${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(windows.${name} PROPERTIES TIMEOUT 900)
endfunction()

# recconv's library on Windows: shards and manifests, the report file, planning and texts, the
# marks store over SQLite (the same sources as on Linux).
add_executable(windows_library_tests
  ${CMAKE_CURRENT_LIST_DIR}/../archive/shard_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../archive/report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../cli/recconv_logic_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../marks/marks_store_test.cpp
)
target_compile_definitions(windows_library_tests PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")
target_link_libraries(windows_library_tests PRIVATE recplay_cli PkgConfig::SQLITE3 gtest_main)
recplay_windows_test(windows_library_tests)

# recconv.exe end to end: started with CreateProcessW in folders with Chinese names.
add_executable(recconv_windows_test ${CMAKE_CURRENT_LIST_DIR}/recconv_windows_test.cpp)
set(case_folder ${CMAKE_CURRENT_BINARY_DIR}/case-names)
target_compile_definitions(recconv_windows_test PRIVATE
  RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
  RECCONV_PATH="$<TARGET_FILE:recconv>"
  RECPLAY_CASE_FOLDER="${case_folder}"
)
target_link_libraries(recconv_windows_test PRIVATE recplay_encode recplay_marks gtest_main)
add_dependencies(recconv_windows_test recconv)
recplay_windows_test(recconv_windows_test)
# Two recordings whose names differ only in case, made on Linux: under Wine, as on Windows, a
# program cannot make the second beside the first.
add_test(NAME windows.case_names
  COMMAND sh -c "rm -rf '${case_folder}' && mkdir -p '${case_folder}/in' &&
                 cp '${RECPLAY_SAMPLES_DIR}/0001.DAT' '${case_folder}/in/X.DAT' &&
                 cp '${RECPLAY_SAMPLES_DIR}/V-0002.DAT' '${case_folder}/in/x.DAT'")
set_tests_properties(windows.case_names PROPERTIES FIXTURES_SETUP case_names)
set_tests_properties(windows.recconv_windows_test PROPERTIES FIXTURES_REQUIRED case_names)

# Run on this machine, not under the emulator: the executable is one static file under 10 MB that
# needs no DLL but Windows' own, and its outputs are those of the Linux build (RECPLAY_LINUX_RECCONV)
# on the samples and the fuzz corpus's recordings.
find_program(BASH_EXECUTABLE bash REQUIRED)
add_test(NAME windows.executable_is_one_static_file
  COMMAND ${BASH_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_executable.sh $<TARGET_FILE:recconv>)
set(RECPLAY_LINUX_RECCONV "" CACHE FILEPATH "The Linux build's recconv, whose outputs recconv.exe's must equal")
if(RECPLAY_LINUX_RECCONV)
  add_test(NAME windows.outputs_equal_the_linux_builds
    COMMAND ${BASH_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/compare_with_linux.sh $<TARGET_FILE:recconv>
            ${RECPLAY_LINUX_RECCONV} ${PROJECT_SOURCE_DIR})
  set_tests_properties(windows.outputs_equal_the_linux_builds PROPERTIES TIMEOUT 1800)
else()
  message(WARNING "RECPLAY_LINUX_RECCONV is not set: recconv.exe's outputs are not compared with Linux's")
endif()
