# Tests of the COM object, the filter, its pin and the module, run under
# Wine against the built TamsFileWrite.ax and Wine's own graph, registry and
# regsvr32.
if(NOT TARGET TamsFileWrite)
  return()
endif()

add_library(tams_graph_support STATIC
  ${PROJECT_SOURCE_DIR}/tests/support/GraphHelpers.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/Guids.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSource.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/WineTestMain.cpp)
target_include_directories(tams_graph_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tams_graph_support PUBLIC tams_base GTest::gtest
  strmiids uuid ole32 oleaut32 advapi32)

function(tams_com_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tams_graph_support GTest::gtest)
  add_dependencies(${name} TamsFileWrite)
  tams_wine_test(${name} $<TARGET_FILE:TamsFileWrite>)
endfunction()

tams_com_test(dump_object_tests DumpObjectTest.cpp)
tams_com_test(filter_tests FilterTest.cpp)
tams_com_test(pin_tests PinTest.cpp)
tams_com_test(module_tests ModuleTest.cpp)
target_link_libraries(module_tests PRIVATE version)
tams_com_test(graph_stress_tests GraphStressTest.cpp)
