# Installation and documentation: the installed recconv converts the samples from any prefix, and its
# manual page tells the same options as its --help.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(RECPLAY_BUILD_UI)
  set(recplay_with_player 1)
else()
  set(recplay_with_player 0)
endif()
add_test(NAME packaging.installed_recconv
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/packaging/installed_recconv_test.py
          ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${RECPLAY_SAMPLES_DIR} ${recplay_with_player})
add_test(NAME packaging.recconv_manual_matches_help
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/packaging/recconv_manual_test.py
          $<TARGET_FILE:recconv> ${PROJECT_SOURCE_DIR}/packaging/recconv.1.scd)
