# Tests of the COM object, the filter, its pin and the module, run under
# Wine against the built TamsFileWrite.ax and Wine's own graph, registry and
# regsvr32.

add_library(tams_graph_support STATIC
  ${PROJECT_SOURCE_DIR}/tests/support/GraphHelpers.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/Guids.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/PublishedIds.cpp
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

# Registration changes the prefix's registry, which other tests read.
set_tests_properties(module_tests PROPERTIES RESOURCE_LOCK tams_module_registration)

# The narrow methods under a double-byte ANSI code page (Wine takes it from
# the locale), where byte sequences can be invalid.
add_test(NAME dump_object_tests_cp932
  COMMAND dump_object_tests $<TARGET_FILE:TamsFileWrite> --gtest_filter=DumpNarrowCodePage.*)
set_tests_properties(dump_object_tests_cp932 PROPERTIES FIXTURES_REQUIRED wine_prefix
  TIMEOUT 600 ENVIRONMENT "LC_ALL=ja_JP.UTF-8")

# The module exports its four entry points by name and imports system DLLs
# only: no mingw runtime beside it.
add_test(NAME module_imports
  COMMAND sh -c "objdump=x86_64-w64-mingw32-objdump; m=\"$1\"; \
    imports=$($objdump -p \"$m\" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr A-Z a-z | sort -u | tr '\\n' ' '); \
    echo \"imports: $imports\"; \
    for dll in $imports; do case $dll in kernel32.dll|advapi32.dll|ole32.dll|oleaut32.dll|user32.dll|gdi32.dll|comdlg32.dll|msvcrt.dll|shell32.dll|comctl32.dll|version.dll) ;; *) echo \"not a system DLL: $dll\"; exit 1;; esac; done; \
    exports=$($objdump -p \"$m\" | sed -n '/Ordinal\\/Name Pointer/,/^$/p' | sed -n 's/^[[:space:]]*\\[ *[0-9]*\\] //p' | sort | tr '\\n' ' '); \
    echo \"exports: $exports\"; \
    [ \"$exports\" = 'DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer ' ]"
    sh $<TARGET_FILE:TamsFileWrite>)
