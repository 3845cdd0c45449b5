# The storage seam and the recording engine on real Wine volumes.
add_library(win32_storage_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/WineFiles.cpp)
target_link_libraries(win32_storage_support PUBLIC tams_engine tams_platform GTest::gtest)
target_link_libraries(win32_storage_support PUBLIC tams_test_helpers)

add_executable(win32_storage_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/Win32StorageTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Win32RecordingTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Win32FullVolumeTest.cpp)
target_link_libraries(win32_storage_tests PRIVATE win32_storage_support GTest::gtest_main)
tams_wine_test(win32_storage_tests)

# The volume and version cases again, as the program name that prefix.sh gives
# the winxp version record.
add_executable(win32_storage_tests_xp ${CMAKE_CURRENT_SOURCE_DIR}/Win32StorageTest.cpp)
target_compile_definitions(win32_storage_tests_xp PRIVATE TAMS_EXPECT_WINXP=1)
target_link_libraries(win32_storage_tests_xp PRIVATE win32_storage_support GTest::gtest_main)
tams_wine_test(win32_storage_tests_xp)
