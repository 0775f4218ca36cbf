# The GSM 06.10 decoder: word operations, stages, frames, the speech sample, and a differential test
# against the reference library (libgsm, a black-box oracle, linked into the test only).
add_executable(gsm_test
  ${CMAKE_CURRENT_SOURCE_DIR}/gsm/gsm_operations_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gsm/gsm_stages_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gsm/gsm_frame_test.cpp
)
target_link_libraries(gsm_test PRIVATE recplay_decode recplay_test_converters GTest::gtest_main)
target_compile_definitions(gsm_test PRIVATE RECPLAY_SAMPLES_DIR="${RECPLAY_SAMPLES_DIR}")

find_library(GSM_LIBRARY gsm)
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm)
if(GSM_LIBRARY AND GSM_INCLUDE_DIR)
  target_sources(gsm_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gsm/gsm_libgsm_test.cpp)
  target_include_directories(gsm_test PRIVATE ${GSM_INCLUDE_DIR})
  target_link_libraries(gsm_test PRIVATE ${GSM_LIBRARY})
else()
  message(WARNING "libgsm (libgsm1-dev) not found: the GSM decoder is built without its differential test")
endif()

gtest_discover_tests(gsm_test)
