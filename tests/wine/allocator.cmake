# The base layer's memory allocator and its samples, against Wine's own.
add_executable(allocator_tests AllocatorTest.cpp)
target_link_libraries(allocator_tests PRIVATE tams_base GTest::gtest_main)
tams_wine_test(allocator_tests)
