/*
 * Takes Windows paths apart by looking at their characters alone, without asking the file system.
 * Small tests for the long prefix, a drive and two leading separators decide how a path begins,
 * and the public functions build on them to split it, measure its volume root or refuse names that
 * are devices or no file. The tests read from left to right and stop at the first mismatch, so a
 * short string is not read past its terminator.
 */
#include "engine/PathSplit.h"

#include "engine/Allocation.h"

namespace tams {

namespace {

// The terminator needs a unit as well, so 255 characters is the longest part that fits; a longer
// one is refused before anything is written.
bool CopyPart(const WCHAR* from, std::size_t length, WCHAR* to) {
  if (length >= kPartCapacity) return false;
  for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  to[length] = 0;
  return true;
}

bool HasLongPrefix(const WCHAR* p) {
  return p[0] == '\\' && p[1] == '\\' && p[2] == '?' && p[3] == '\\';
}

bool HasDrive(const WCHAR* p) { return p[0] != 0 && p[1] == ':'; }

bool HasTwoSeparators(const WCHAR* p) { return IsSeparator(p[0]) && IsSeparator(p[1]); }

// One component and the separator after it, when there is one.
std::size_t ComponentLength(const WCHAR* p) {
  // Gives 0 at the end of the string, so a share root that is cut short ends there.
  std::size_t i = 0;
  while (p[i] != 0 && !IsSeparator(p[i])) ++i;
  return p[i] != 0 ? i + 1 : i;
}

std::size_t ShareRootLength(const WCHAR* path, std::size_t server) {
  // For "\\server\share\x" with `server` 2, "server\" brings the offset to 9 and "share\" to 15,
  // the length of "\\server\share\".
  const std::size_t share = server + ComponentLength(path + server);
  return share + ComponentLength(path + share);
}

WCHAR Upper(WCHAR c) { return c >= 'a' && c <= 'z' ? static_cast<WCHAR>(c - 'a' + 'A') : c; }

// The `length` units at `name` are a device's name: Windows drops what
// follows the first dot or colon and then the trailing spaces before it
// compares.
bool IsDeviceComponent(const WCHAR* name, std::size_t length) {
  // "nul .txt" is cut at the dot to "nul " and then to "nul", so it counts as a device.
  std::size_t stem = 0;
  while (stem < length && name[stem] != '.' && name[stem] != ':') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  // Also keeps the copy within `upper`, and lets "COM10" through as an ordinary name.
  if (stem != 3 && stem != 4) return false;
  WCHAR upper[4];
  for (std::size_t i = 0; i < stem; ++i) upper[i] = Upper(name[i]);
  const auto is = [&upper](const char* device) {
    return upper[0] == device[0] && upper[1] == device[1] && upper[2] == device[2];
  };
  if (stem == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
  return (is("COM") || is("LPT")) && upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

// "c:\rec\show.1.ts" gives "c:", "\rec\", "show.1" and ".ts".
void SplitPath(const WCHAR* path, PathParts* parts) {
  *parts = PathParts{};
  const WCHAR* p = path;
  if (HasLongPrefix(p)) p += 4;

  if (HasDrive(p)) {
    parts->drive[0] = p[0];
    parts->drive[1] = p[1];
    p += 2;
  }

  const std::size_t length = StringLength(p);
  std::size_t dirEnd = 0;  // one past the last separator
  std::size_t lastDot = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsSeparator(p[i])) {
      dirEnd = i + 1;
      // Forgets a dot seen in a directory, so "\rec.old\show" has an empty extension.
      lastDot = length;
    } else if (p[i] == '.') {
      lastDot = i;
    }
  }

  if (!CopyPart(p, dirEnd, parts->directory) ||
      !CopyPart(p + dirEnd, lastDot - dirEnd, parts->baseName) ||
      !CopyPart(p + lastDot, length - lastDot, parts->extension)) {
    *parts = PathParts{};
  }
}

bool IsRelativeOrRooted(const WCHAR* path) {
  return path[0] != 0 && !HasDrive(path) && !HasTwoSeparators(path);
}

std::size_t HeadLength(const WCHAR* path) {
  const std::size_t prefix = HasLongPrefix(path) ? 4 : 0;
  return prefix + (HasDrive(path + prefix) ? 2 : 0);
}

std::size_t VolumeRootLength(const WCHAR* path) {
  if (HasLongPrefix(path)) {
    const WCHAR* p = path + 4;
    if (HasDrive(p)) return 6;
    const bool share = (p[0] == 'U' || p[0] == 'u') && (p[1] == 'N' || p[1] == 'n') &&
                       (p[2] == 'C' || p[2] == 'c') && p[3] == '\\';
    // 8 is the length of "\\?\UNC\", after which the server name starts.
    return share ? ShareRootLength(path, 8) : 4 + ComponentLength(p);
  }
  if (HasDrive(path)) return 2;
  return HasTwoSeparators(path) ? ShareRootLength(path, 2) : 0;
}

void FindVolume(const WCHAR* path, PathVolume* volume) {
  *volume = PathVolume{};
  // With a drive the prefix is dropped, so "\\?\c:\rec" and "c:\rec" both give the root "c:".
  const WCHAR* drive = HasLongPrefix(path) ? path + 4 : path;
  if (HasDrive(drive)) {
    volume->drive[0] = volume->root[0] = drive[0];
    volume->drive[1] = volume->root[1] = drive[1];
    return;
  }
  if (HasTwoSeparators(path)) {
    // The volume queries want a share's root with its separator.
    std::size_t length = VolumeRootLength(path);
    // `root` has two units more than kMaxPath: one for a separator added below and one for the
    // terminator.
    if (length > kMaxPath) length = kMaxPath;
    for (std::size_t i = 0; i < length; ++i) volume->root[i] = path[i];
    if (length == 0 || !IsSeparator(volume->root[length - 1])) volume->root[length++] = '\\';
    volume->root[length] = 0;
    return;
  }
  volume->drive[0] = volume->root[0] = path[0];
  // Reads the second character only when there is a first, as an empty path ends at path[0].
  volume->drive[1] = volume->root[1] = path[0] != 0 ? path[1] : 0;
}

bool NamesDevice(const WCHAR* path) {
  const WCHAR* p = HasLongPrefix(path) ? path + 4 : path;
  if (HasDrive(p)) p += 2;  // "c:nul" names the device too
  // Checks directories as well as the last name; doubled separators only yield an empty component,
  // which is no device.
  while (*p != 0) {
    std::size_t length = 0;
    while (p[length] != 0 && !IsSeparator(p[length])) ++length;
    if (IsDeviceComponent(p, length)) return true;
    p += length;
    if (*p != 0) ++p;
  }
  return false;
}

bool NamesNoFile(const WCHAR* path) {
  const std::size_t length = StringLength(path);
  // An empty path has length 0 and root length 0, so it returns here before path[length - 1] is
  // read.
  if (length <= VolumeRootLength(path) || IsSeparator(path[length - 1])) return true;
  const std::size_t head = HeadLength(path);  // "c:." has no separator before its last part
  std::size_t last = length;
  while (last > head && !IsSeparator(path[last - 1])) --last;
  const WCHAR* name = path + last;
  return (name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0);
}

}  // namespace tams
