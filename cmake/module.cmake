# The Windows module TamsFileWrite.ax and the base layer it is built on.

# The project's own DirectShow base layer; the test source filter uses it too.
add_library(tams_base STATIC ${TAMS_BASE_SOURCES})
target_include_directories(tams_base PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tams_base PUBLIC tams_platform strmiids uuid ole32 oleaut32 advapi32 user32)

# The base layer's output pin: the module has none, only the tests' source
# filter and the graph benchmark push samples.
add_library(tams_base_output STATIC ${TAMS_BASE_OUTPUT_SOURCES})
target_link_libraries(tams_base_output PUBLIC tams_base)

# The object, its filter and its pin: in the module, and built into the
# tests that make the object on a storage of their own.
add_library(tams_dump_objects OBJECT ${TAMS_DUMP_OBJECTS_SOURCES})
target_include_directories(tams_dump_objects PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tams_dump_objects PUBLIC tams_base tams_engine tams_platform)

add_library(TamsFileWrite SHARED
  $<TARGET_OBJECTS:tams_dump_objects>
  ${TAMS_MODULE_SOURCES}
  module/TamsFileWrite.def
  module/TamsFileWrite.rc
  ${TAMS_PAGE_SOURCES})
set_target_properties(TamsFileWrite PROPERTIES
  PREFIX ""
  SUFFIX ".ax"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(TamsFileWrite PRIVATE ${PROJECT_SOURCE_DIR})
# No mingw runtime DLL beside the module: C++ runtime and winpthread inside.
target_link_options(TamsFileWrite PRIVATE -static -static-libgcc -static-libstdc++)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def names the entry points plainly; on i686 the __stdcall symbols
  # behind them carry an @n suffix, which the export drops.
  target_link_options(TamsFileWrite PRIVATE -Wl,--enable-stdcall-fixup)
endif()
target_link_libraries(TamsFileWrite PRIVATE tams_base tams_engine tams_platform
  strmiids uuid ole32 oleaut32 advapi32 user32 comdlg32)
