# The published contract from outside: identifiers, registration, names,
# the page's resources, flag bits, the reserve, the marker, status texts and
# the ceiling table, each typed in from the documentation.

add_executable(contract_tests ${CMAKE_CURRENT_SOURCE_DIR}/ContractTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/DocumentedHost.cpp)
target_include_directories(contract_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(contract_tests PRIVATE GTest::gtest strmiids uuid ole32 oleaut32 advapi32)
target_link_libraries(contract_tests PRIVATE tams_test_helpers)
add_dependencies(contract_tests TamsFileWrite)
tams_wine_test(contract_tests $<TARGET_FILE:TamsFileWrite>)
set_tests_properties(contract_tests PROPERTIES RESOURCE_LOCK tams_module_registration)

# The ceiling row of every version record: the same program under the names
# to which prefix.sh gives those records.
foreach(version win98 nt40 win2k winxp winxp64)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/contract_tests_${version}.exe)
  add_custom_command(TARGET contract_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:contract_tests> ${copy})
  add_test(NAME contract_tests_${version}
    COMMAND ${TAMS_WINE_RUN}
      ${copy} $<TARGET_FILE:TamsFileWrite> --version=${version} --gtest_filter=ContractCeiling.*)
  set_tests_properties(contract_tests_${version} PROPERTIES FIXTURES_REQUIRED wine_prefix
    TIMEOUT 600 ENVIRONMENT "TAMS_DRIVES=${CMAKE_BINARY_DIR}/drives")
endforeach()

# The public header as a host compiles it, in C++ and in C, with a host in C
# steering the object of the module loaded by path.
add_executable(header_contract_tests ${CMAKE_CURRENT_SOURCE_DIR}/HeaderContractTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/HeaderContractC.c)
target_include_directories(header_contract_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(header_contract_tests PRIVATE GTest::gtest strmiids ole32 uuid)
target_link_libraries(header_contract_tests PRIVATE tams_test_helpers)
add_dependencies(header_contract_tests TamsFileWrite)
tams_wine_test(header_contract_tests $<TARGET_FILE:TamsFileWrite>)

# The platform's file-sink interface, from a host that knows only the
# platform's headers; the graph test feeds the filter from the test source.
add_executable(file_sink_tests ${CMAKE_CURRENT_SOURCE_DIR}/FileSinkTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/DocumentedHost.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/DocumentedTestMain.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/HostGraph.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSource.cpp)
target_include_directories(file_sink_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(file_sink_tests PRIVATE GTest::gtest tams_base_output strmiids uuid ole32 oleaut32)
target_link_libraries(file_sink_tests PRIVATE tams_test_helpers)
add_dependencies(file_sink_tests TamsFileWrite)
tams_wine_test(file_sink_tests $<TARGET_FILE:TamsFileWrite>)

# The settings saved with a graph (IPersistStream), from the same kind of
# host: memory streams, OleSaveToStream/OleLoadFromStream, Wine's graph.
add_executable(persist_stream_tests ${CMAKE_CURRENT_SOURCE_DIR}/PersistStreamTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/DocumentedHost.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/DocumentedTestMain.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/HostGraph.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TestSource.cpp)
target_include_directories(persist_stream_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(persist_stream_tests PRIVATE GTest::gtest tams_base_output strmiids uuid ole32
  oleaut32)
target_link_libraries(persist_stream_tests PRIVATE tams_test_helpers)
add_dependencies(persist_stream_tests TamsFileWrite)
tams_wine_test(persist_stream_tests $<TARGET_FILE:TamsFileWrite>)
