# The lock rules as build errors (the tsa preset): clang's thread-safety
# analysis of the annotations in platform/ThreadSafety.h. The native tree
# builds with it; the Windows sources, which only mingw-w64's gcc builds
# (it ignores the annotations), are checked by clang against the mingw-w64
# headers without generating code, for both widths.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TAMS_THREAD_SAFETY needs clang")
endif()

# -beta adds the lock order (ACQUIRED_AFTER).
set(TAMS_TSA_WARNINGS -Wthread-safety -Wthread-safety-beta)
# The product's own sources: every warning an error. The targets made after
# this (tests and benchmarks) are held to the lock rules alone.
target_compile_options(tams_engine PRIVATE ${TAMS_TSA_WARNINGS} -Werror)
add_compile_options(${TAMS_TSA_WARNINGS} -Werror=thread-safety -Werror=thread-safety-beta)

set(TAMS_TSA_WINDOWS_SOURCES
  base/BaseFilter.cpp base/BasePin.cpp base/ClassFactory.cpp base/DllEntry.cpp
  base/Enumerators.cpp base/InputPin.cpp base/MediaSample.cpp base/MediaType.cpp
  base/MemAllocator.cpp base/OutputPin.cpp base/PropertyPage.cpp base/Registration.cpp
  base/Unknown.cpp
  control/Dump.cpp filter/DumpFilter.cpp filter/DumpInputPin.cpp
  module/Guids.cpp module/Module.cpp page/TamsProperty.cpp
  platform/Win32Storage.cpp
  engine/Allocation.cpp engine/DumpEngine.cpp engine/PathSplit.cpp engine/SegmentNames.cpp
  engine/Ledger.cpp engine/RingSettings.cpp engine/TimeCut.cpp)

set(TAMS_TSA_STAMPS)
foreach(triple x86_64-w64-mingw32 i686-w64-mingw32)
  # mingw-w64's C++ library headers, which clang does not find by itself.
  file(GLOB cxx_dirs LIST_DIRECTORIES true /usr/lib/gcc/${triple}/*-posix/include/c++)
  list(GET cxx_dirs 0 cxx)
  if(NOT cxx OR NOT EXISTS ${cxx}/${triple})
    message(FATAL_ERROR "no mingw-w64 C++ headers for ${triple} (g++-mingw-w64-*-posix)")
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tsa-windows/${triple})
  foreach(source ${TAMS_TSA_WINDOWS_SOURCES})
    string(MAKE_C_IDENTIFIER ${source} name)
    set(stamp ${CMAKE_BINARY_DIR}/tsa-windows/${triple}/${name}.checked)
    set(depfile ${CMAKE_BINARY_DIR}/tsa-windows/${triple}/${name}.d)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} --target=${triple} -std=c++20 -fsyntax-only
        -nostdinc++ -isystem ${cxx} -isystem ${cxx}/${triple}
        -I${PROJECT_SOURCE_DIR} -Wall -Wextra ${TAMS_TSA_WARNINGS} -Werror
        -MD -MF ${depfile} -MT ${stamp}
        ${PROJECT_SOURCE_DIR}/${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      DEPFILE ${depfile}
      COMMENT "Thread-safety check of ${source} for ${triple}"
      VERBATIM)
    list(APPEND TAMS_TSA_STAMPS ${stamp})
  endforeach()
endforeach()
add_custom_target(tsa_windows ALL DEPENDS ${TAMS_TSA_STAMPS})
