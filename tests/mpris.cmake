# The player on a private session bus, driven by playerctl and dbus-send as the desktop would.
if(NOT RECPLAY_BUILD_UI)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(mpris_test ${CMAKE_CURRENT_SOURCE_DIR}/mpris/mpris_test.cpp)
target_link_libraries(mpris_test PRIVATE recplay_mpris Qt6::Test GTest::gtest)
target_compile_definitions(mpris_test PRIVATE
  RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}"
  RECPLAY_PROGRAM="$<TARGET_FILE:recplay>")
add_dependencies(mpris_test recplay)
# The real window among them converts into the temporary files beside the executable, where the
# quit-signal test looks for the folder of the player it started: one test at a time there.
gtest_discover_tests(mpris_test DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK recplay_bin_temporaries)
