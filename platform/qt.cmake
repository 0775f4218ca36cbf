# Qt stand-ins for the platform's controls: the media player and the application's error handling.
find_package(Qt6 REQUIRED COMPONENTS Widgets Multimedia)
file(GLOB recplay_platform_qt_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/media_player*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/application*.cpp)
file(GLOB recplay_platform_qt_headers CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/media_player*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/application*.h)
add_library(recplay_platform_qt STATIC ${recplay_platform_qt_sources} ${recplay_platform_qt_headers})
set_target_properties(recplay_platform_qt PROPERTIES AUTOMOC ON)
target_include_directories(recplay_platform_qt PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(recplay_platform_qt PUBLIC QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
target_link_libraries(recplay_platform_qt PUBLIC Qt6::Widgets Qt6::Multimedia)
