# The sources of the Windows targets, each list once: cmake/module.cmake
# and the top CMakeLists.txt build them, and the thread-safety check
# (cmake/thread-safety.cmake) checks every C++ source among them.

# tams_platform: the storage on kernel32.
set(TAMS_PLATFORM_SOURCES platform/Win32Storage.cpp)

# tams_base: the project's own DirectShow base layer.
set(TAMS_BASE_SOURCES
  base/BaseFilter.cpp
  base/BasePin.cpp
  base/ClassFactory.cpp
  base/DllEntry.cpp
  base/Enumerators.cpp
  base/InputPin.cpp
  base/MediaSample.cpp
  base/MediaType.cpp
  base/MemAllocator.cpp
  base/PropertyPage.cpp
  base/Registration.cpp
  base/Unknown.cpp)

# tams_base_output: the base layer's output pin.
set(TAMS_BASE_OUTPUT_SOURCES base/OutputPin.cpp)

# tams_dump_objects: the object, its filter and its pin.
set(TAMS_DUMP_OBJECTS_SOURCES
  control/Dump.cpp
  filter/DumpFilter.cpp
  filter/DumpInputPin.cpp)

# TamsFileWrite: its own C++ sources, beside the objects and the page
# (TAMS_PAGE_SOURCES, page/page.cmake).
set(TAMS_MODULE_SOURCES module/Guids.cpp module/Module.cpp)
include(${PROJECT_SOURCE_DIR}/page/page.cmake)
