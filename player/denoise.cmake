# Less line hiss (WebRTC's noise suppressor): Qt-free, so that recconv links it as the player does.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBRTC_AP REQUIRED IMPORTED_TARGET webrtc-audio-processing)
add_library(recplay_denoise STATIC ${CMAKE_CURRENT_LIST_DIR}/denoise.cpp ${CMAKE_CURRENT_LIST_DIR}/denoise.h)
target_include_directories(recplay_denoise PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(recplay_denoise PRIVATE PkgConfig::WEBRTC_AP)
