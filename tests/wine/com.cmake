# Tests of the COM object, the filter, its pin and the module, run under
# Wine against the built TamsFileWrite.ax and Wine's own graph, registry and
# regsvr32.

add_library(tams_graph_support STATIC
  ${PROJECT_SOURCE_DIR}/tests/support/GraphHelpers.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/ModuleLocks.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/Guids.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/PublishedIds.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSource.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/WineTestMain.cpp)
target_include_directories(tams_graph_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tams_graph_support PUBLIC tams_base_output GTest::gtest
  strmiids uuid ole32 oleaut32 advapi32)
target_link_libraries(tams_graph_support PUBLIC tams_test_helpers)

# tams_com_test(NAME SOURCE... [ARGS ARG...]): ARGS go to the program after
# the module's path.
function(tams_com_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ARGS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tams_graph_support GTest::gtest)
  add_dependencies(${name} TamsFileWrite)
  tams_wine_test(${name} $<TARGET_FILE:TamsFileWrite> ${arg_ARGS})
endfunction()

# The narrow code page's cases mean something only in their own entry below.
tams_com_test(dump_object_tests DumpObjectTest.cpp ARGS --gtest_filter=-DumpNarrowCodePage.*)
tams_com_test(filter_tests FilterTest.cpp)
tams_com_test(pin_tests PinTest.cpp)
tams_com_test(module_tests ModuleTest.cpp)
target_link_libraries(module_tests PRIVATE version)
tams_com_test(graph_stress_tests GraphStressTest.cpp)
tams_com_test(events_tests EventsTest.cpp)
tams_com_test(ring_tests RingTest.cpp)
# The object built from the module's sources, made on the fault injector
# over kernel32: the full-volume cases without root.
tams_com_test(dump_storage_tests DumpOnStorageTest.cpp)
target_link_libraries(dump_storage_tests PRIVATE tams_dump_objects tams_storage_doubles)

# Registration changes the prefix's registry, which other tests read.
set_tests_properties(module_tests PROPERTIES RESOURCE_LOCK tams_module_registration)

# The narrow methods under a double-byte ANSI code page (Wine takes it from
# the locale), where byte sequences can be invalid: only here.
add_test(NAME dump_object_tests_cp932
  COMMAND dump_object_tests $<TARGET_FILE:TamsFileWrite> --gtest_filter=DumpNarrowCodePage.*)
set_tests_properties(dump_object_tests_cp932 PROPERTIES FIXTURES_REQUIRED wine_prefix
  TIMEOUT 600 ENVIRONMENT "LC_ALL=ja_JP.UTF-8")

# The module is a PE file of the tree's bitness, exports its four entry
# points by their plain names (no stdcall decoration in the 32-bit one) and
# imports system DLLs only: no mingw runtime beside it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(tams_pe_format pei-i386)
else()
  set(tams_pe_format pei-x86-64)
endif()
add_test(NAME module_imports
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/module-imports.sh ${CMAKE_OBJDUMP} ${tams_pe_format}
    $<TARGET_FILE:TamsFileWrite>)

# A host of this tree's bitness for the side-by-side test.
add_executable(side_by_side_host SideBySideHost.cpp)
target_link_libraries(side_by_side_host PRIVATE tams_graph_support)

# Both modules registered in one prefix, each in its own registry view; it
# runs in the 32-bit tree with the 64-bit tree's module and host beside it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TAMS_WIN64_TREE ${PROJECT_SOURCE_DIR}/build/win64 CACHE PATH
    "The 64-bit build tree whose module the side-by-side test registers beside this one")
  add_test(NAME side_by_side
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/side-by-side.sh ${CMAKE_BINARY_DIR}/side-by-side
      ${TAMS_WIN64_TREE}/TamsFileWrite.ax ${TAMS_WIN64_TREE}/tests/wine/side_by_side_host.exe
      $<TARGET_FILE:TamsFileWrite> $<TARGET_FILE:side_by_side_host>)
  set_tests_properties(side_by_side PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
