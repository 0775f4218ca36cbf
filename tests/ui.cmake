# The player window's tests: Qt Test programs run under the application object, offscreen unless a
# test needs a real display.
if(NOT RECPLAY_BUILD_UI)
  return()  # no window to test (e.g. the sanitizer build)
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)

# An offscreen screen of the given size, as the platform argument that selects it. The tests' own
# screen is as large as the virtual display's, so that the window opens at its designed size.
function(recplay_offscreen_screen var width height)
  set(file "${CMAKE_BINARY_DIR}/test-screens/${width}x${height}.json")
  file(WRITE "${file}" "{ \"screens\": [ { \"name\": \"${width}x${height}\", \"x\": 0, \"y\": 0, \"width\": ${width}, \"height\": ${height}, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n")
  set(${var} "offscreen:configfile=${file}" PARENT_SCOPE)
endfunction()
recplay_offscreen_screen(recplay_test_screen 1280 1024)

function(recplay_ui_test name)
  cmake_parse_arguments(arg "" "PLATFORM" "LIBS" ${ARGN})
  add_executable(${name} ui/${name}.cpp ui/ui_test_support.h)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
    RECPLAY_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
  if(NOT arg_PLATFORM)
    set(arg_PLATFORM ${recplay_test_screen})
  endif()
  add_test(NAME ui.${name} COMMAND ${name})
  set_tests_properties(ui.${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${arg_PLATFORM}" TIMEOUT 300)
endfunction()

recplay_ui_test(avo_track_bar_test LIBS recplay_ui)
recplay_ui_test(main_window_test LIBS recplay_ui)
recplay_ui_test(playback_test LIBS recplay_ui)
recplay_ui_test(media_player_test LIBS recplay_ui)
# The window converts into the temporary files beside the executable: one test at a time there.
set_tests_properties(ui.playback_test PROPERTIES RESOURCE_LOCK recplay_bin_temporaries)
recplay_ui_test(review_controls_test LIBS recplay_ui)
recplay_ui_test(skip_silence_test LIBS recplay_ui)
recplay_ui_test(keys_test LIBS recplay_ui)
recplay_ui_test(marks_test LIBS recplay_ui PkgConfig::SQLITE3)
# The export runs recconv beside the test program.
recplay_ui_test(evidence_test LIBS recplay_ui)
add_dependencies(evidence_test recconv)
recplay_ui_test(list_test LIBS recplay_ui)
recplay_ui_test(window_fit_test LIBS recplay_ui)
foreach(size IN ITEMS 640x480 800x600)
  string(REPLACE "x" ";" sides ${size})
  recplay_offscreen_screen(screen ${sides})
  add_test(NAME ui.window_fit_test.${size} COMMAND window_fit_test)
  set_tests_properties(ui.window_fit_test.${size} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${screen}" TIMEOUT 60)
endforeach()
recplay_ui_test(screenshot_test LIBS recplay_ui PLATFORM xcb)
set_tests_properties(ui.screenshot_test PROPERTIES SKIP_RETURN_CODE 77)
# The player as a process, ended by the signals of a logout, Ctrl+C and a closed terminal.
add_executable(quit_signals_test ui/quit_signals_test.cpp)
set_target_properties(quit_signals_test PROPERTIES AUTOMOC ON)
target_link_libraries(quit_signals_test PRIVATE Qt6::Test)
target_include_directories(quit_signals_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(quit_signals_test PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
                           RECPLAY_PROGRAM="$<TARGET_FILE:recplay>")
add_test(NAME ui.quit_signals_test COMMAND quit_signals_test)
set_tests_properties(ui.quit_signals_test PROPERTIES TIMEOUT 300 RESOURCE_LOCK recplay_bin_temporaries)
# Once in each language the interface speaks. The window's tests run in Chinese whatever the caller's
# locale; these runs name their language (RECPLAY_UI_TEST_MAIN sets the locale to it).
recplay_ui_test(language_test LIBS recplay_ui)
set_property(TEST ui.language_test APPEND PROPERTY ENVIRONMENT "RECPLAY_TEST_LANGUAGE=zh_CN")
add_test(NAME ui.language_test.en COMMAND language_test)
set_tests_properties(ui.language_test.en PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${recplay_test_screen};RECPLAY_TEST_LANGUAGE=en_US" TIMEOUT 60)
# At 800x600 under a window manager with a title bar (openbox), on an X screen of its own.
add_test(NAME ui.window_fit_test.openbox800x600 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ui/window_fit_wm.sh
                                                        $<TARGET_FILE:window_fit_test>)
set_tests_properties(ui.window_fit_test.openbox800x600 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
