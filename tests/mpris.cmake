# The player on a private session bus, driven by playerctl and dbus-send as the desktop would.
if(NOT RECPLAY_BUILD_UI)
  return()
endif()
add_executable(mpris_test ${CMAKE_CURRENT_SOURCE_DIR}/mpris/mpris_test.cpp)
target_link_libraries(mpris_test PRIVATE recplay_mpris GTest::gtest)
gtest_discover_tests(mpris_test DISCOVERY_TIMEOUT 60)
