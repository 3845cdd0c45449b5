# The base layer's memory allocator and its samples, against Wine's own.
add_executable(allocator_tests
  AllocatorTest.cpp
  ${PROJECT_SOURCE_DIR}/base/MemAllocator.cpp
  ${PROJECT_SOURCE_DIR}/base/MediaSample.cpp)
target_include_directories(allocator_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(allocator_tests PRIVATE GTest::gtest_main ole32 oleaut32 strmiids uuid)
tams_wine_test(allocator_tests)
