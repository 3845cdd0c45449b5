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

// Either divides the components of a path.
constexpr bool IsSeparator(WCHAR c) { return c == '\\' || c == '/'; }

// A leading "\\?\" is skipped; "x:" is the drive; the directory runs to the
// last "\" or "/" inclusive; the extension from the last dot after it. Any
// part of 256 characters or more empties all four.
void SplitPath(const WCHAR* path, PathParts* parts);

// A path with neither a drive ("c:") nor two leading separators: relative
// ("rec\x.ts") or rooted ("\rec\x.ts"), so only the current directory says
// where it is. The empty path is neither.
bool IsRelativeOrRooted(const WCHAR* path);

// The characters SplitPath takes before the directory: "\\?\" and a drive
// ("c:"). Segment names start with them.
constexpr std::size_t kHeadCapacity = 7;  // "\\?\c:" and the terminator
std::size_t HeadLength(const WCHAR* path);

// The characters at the start of a full path that name its volume, which no
// directory walk creates: "c:" (after "\\?\" too), a share root with its
// separator ("\\server\share\", "\\?\UNC\server\share\"), or "\\?\" and the
// component after it; 0 for a path that names no volume.
std::size_t VolumeRootLength(const WCHAR* path);

struct PathVolume {
  WCHAR drive[3] = {};            // "c:" when the volume is a drive; empty on a share
  WCHAR root[kMaxPath + 2] = {};  // what the volume queries take: "c:", "\\server\share\"
};

// The volume of a full path. A path that names none keeps its first two
// characters as its drive.
void FindVolume(const WCHAR* path, PathVolume* volume);

// True when a component of `path` (a directory or the file's own name) is one
// that Windows takes as a device: CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to
// LPT9 in any case, whatever follows a dot or a colon, with trailing spaces.
// Bytes written there would reach the device, not a file.
bool NamesDevice(const WCHAR* path);

// True when `path` cannot name a file: it is empty, a drive ("c:"), a volume
// or a share root, ends in a separator, or has "." or ".." as its last part.
// Opening it would name a directory or nothing.
bool NamesNoFile(const WCHAR* path);

}  // namespace tams
