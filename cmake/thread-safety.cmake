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

# Every C++ source of the Windows targets and of the engine, from the lists
# they are built from (cmake/windows-sources.cmake): a file added to a target
# is checked with no list of its own to keep.
get_target_property(engine_sources tams_engine SOURCES)
set(TAMS_TSA_WINDOWS_SOURCES)
foreach(source ${TAMS_PLATFORM_SOURCES} ${TAMS_BASE_SOURCES} ${TAMS_BASE_OUTPUT_SOURCES}
    ${TAMS_DUMP_OBJECTS_SOURCES} ${TAMS_MODULE_SOURCES} ${TAMS_PAGE_SOURCES} ${engine_sources})
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} NORMALIZE)
  if(source MATCHES "\\.cpp$")
    list(APPEND TAMS_TSA_WINDOWS_SOURCES ${source})
  endif()
endforeach()
list(REMOVE_DUPLICATES TAMS_TSA_WINDOWS_SOURCES)

set(TAMS_TSA_STAMPS)
foreach(triple x86_64-w64-mingw32 i686-w64-mingw32)
  # mingw-w64's C++ library headers, which clang does not find by itself.
  file(GLOB cxx_dirs LIST_DIRECTORIES true /usr/lib/gcc/${triple}/*-posix/include/c++)
  list(GET cxx_dirs 0 cxx)
  if(NOT cxx OR NOT EXISTS ${cxx}/${triple})
    message(FATAL_ERROR "no mingw-w64 C++ headers for ${triple} (g++-mingw-w64-*-posix)")
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tsa-windows/${triple})
  foreach(path ${TAMS_TSA_WINDOWS_SOURCES})
    file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${path})
    string(MAKE_C_IDENTIFIER ${source} name)
    set(stamp ${CMAKE_BINARY_DIR}/tsa-windows/${triple}/${name}.checked)
    set(depfile ${CMAKE_BINARY_DIR}/tsa-windows/${triple}/${name}.d)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} --target=${triple} -std=c++20 -fsyntax-only
        -nostdinc++ -isystem ${cxx} -isystem ${cxx}/${triple}
        -I${PROJECT_SOURCE_DIR} -Wall -Wextra ${TAMS_TSA_WARNINGS} -Werror
        -MD -MF ${depfile} -MT ${stamp}
        ${path}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${path}
      DEPFILE ${depfile}
      COMMENT "Thread-safety check of ${source} for ${triple}"
      VERBATIM)
    list(APPEND TAMS_TSA_STAMPS ${stamp})
  endforeach()
endforeach()
add_custom_target(tsa_windows ALL DEPENDS ${TAMS_TSA_STAMPS})
