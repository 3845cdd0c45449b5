# The property page under Wine: driven by a site of the tests' own against
# the real filter from the registered module, and shown in Wine's property
# frame on Xvfb for a screenshot (artifacts/property-page.png).

# The module registered with the prefix's regsvr32, as a host installs it.
add_test(NAME page_register_module
  COMMAND ${TAMS_WINE_RUN}
          regsvr32 /s "Z:$<TARGET_FILE:TamsFileWrite>")
set_tests_properties(page_register_module PROPERTIES
  FIXTURES_SETUP page_module FIXTURES_REQUIRED wine_prefix)

add_executable(page_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/PropertyPageTest.cpp
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.cpp
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.rc
  ${PROJECT_SOURCE_DIR}/tests/support/PublishedIds.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/StaTestMain.cpp)
target_include_directories(page_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(page_tests PRIVATE tams_base GTest::gtest
  ole32 oleaut32 uuid strmiids comdlg32 user32 gdi32)
target_link_libraries(page_tests PRIVATE tams_test_helpers)
add_dependencies(page_tests TamsFileWrite)
tams_wine_test(page_tests)
set_tests_properties(page_tests PROPERTIES FIXTURES_REQUIRED "wine_prefix;page_module")

add_executable(page_frame_shot ${CMAKE_CURRENT_SOURCE_DIR}/PropertyFrameShot.cpp)
target_include_directories(page_frame_shot PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(page_frame_shot PRIVATE -municode)
target_link_libraries(page_frame_shot PRIVATE ole32 oleaut32 uuid strmiids user32)
target_link_libraries(page_frame_shot PRIVATE tams_test_helpers)
add_dependencies(page_frame_shot TamsFileWrite)
add_test(NAME page_frame_shot
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/page-frame-shot.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:page_frame_shot>)
# It restarts the prefix's server with another graphics driver.
set_tests_properties(page_frame_shot PROPERTIES
  FIXTURES_REQUIRED "wine_prefix;page_module" RUN_SERIAL TRUE TIMEOUT 300)

# The callback fed by the real engine in Wine's graph, with the test
# source.
add_executable(page_stream_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/PageStreamTest.cpp
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.cpp
  ${PROJECT_SOURCE_DIR}/page/TamsProperty.rc
  ${PROJECT_SOURCE_DIR}/tests/support/StaTestMain.cpp)
target_include_directories(page_stream_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(page_stream_tests PRIVATE tams_graph_support GTest::gtest
  ole32 oleaut32 uuid strmiids comdlg32 user32 gdi32)
add_dependencies(page_stream_tests TamsFileWrite)
tams_wine_test(page_stream_tests)
set_tests_properties(page_stream_tests PROPERTIES FIXTURES_REQUIRED "wine_prefix;page_module")

# Keys pressed on the X server (Xvfb, xdotool) walk from the frame's
# buttons into the page and out again: in Wine's property frame, and in a
# frame of the test's own that hands keys to the page's TranslateAccelerator.
add_executable(page_keys ${CMAKE_CURRENT_SOURCE_DIR}/PropertyPageKeys.cpp)
target_include_directories(page_keys PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(page_keys PRIVATE -municode)
target_link_libraries(page_keys PRIVATE ole32 oleaut32 uuid strmiids user32)
target_link_libraries(page_keys PRIVATE tams_test_helpers)
add_dependencies(page_keys TamsFileWrite)
foreach(frame wine own)
  add_test(NAME page_keys_${frame}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/page-keys.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:page_keys> ${frame})
  # Each restarts the prefix's server with another graphics driver.
  set_tests_properties(page_keys_${frame} PROPERTIES
    FIXTURES_REQUIRED "wine_prefix;page_module" RUN_SERIAL TRUE TIMEOUT 300)
endforeach()
