# Speech time stretch, volume and its limiter: Qt-free, fed 8 kHz mono samples by the playback engine.
find_path(SONIC_INCLUDE_DIR sonic.h REQUIRED)
find_library(SONIC_LIBRARY sonic REQUIRED)
add_library(recplay_stretch STATIC ${CMAKE_CURRENT_LIST_DIR}/time_stretch.cpp ${CMAKE_CURRENT_LIST_DIR}/gain.cpp)
target_include_directories(recplay_stretch PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(recplay_stretch PRIVATE ${SONIC_INCLUDE_DIR})
# The limiter holds the true peak as the analysis measures it.
target_link_libraries(recplay_stretch PUBLIC recplay_analysis PRIVATE ${SONIC_LIBRARY})
