// Splitting a destination path into drive, directory, base name and extension.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

namespace tams {

constexpr std::size_t kMaxPath = 260;       // characters, terminator not counted
constexpr std::size_t kPartCapacity = 256;  // directory, base name, extension, terminator included

struct PathParts {
  WCHAR drive[3] = {};
  WCHAR directory[kPartCapacity] = {};
  WCHAR baseName[kPartCapacity] = {};
  WCHAR extension[kPartCapacity] = {};
};

// A leading "\\?\" is skipped; "x:" is the drive; the directory runs to the
// last "\" or "/" inclusive; the extension from the last dot after it. Any
// part of 256 characters or more empties all four.
void SplitPath(const WCHAR* path, PathParts* parts);

}  // namespace tams
