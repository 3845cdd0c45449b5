#include "engine/PathSplit.h"

#include "engine/Allocation.h"

namespace tams {

namespace {

bool CopyPart(const WCHAR* from, std::size_t length, WCHAR* to) {
  if (length >= kPartCapacity) return false;
  for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  to[length] = 0;
  return true;
}

}  // namespace

void SplitPath(const WCHAR* path, PathParts* parts) {
  *parts = PathParts{};
  const WCHAR* p = path;
  if (p[0] == '\\' && p[1] == '\\' && p[2] == '?' && p[3] == '\\') p += 4;

  if (p[0] != 0 && p[1] == ':') {
    parts->drive[0] = p[0];
    parts->drive[1] = p[1];
    p += 2;
  }

  const std::size_t length = StringLength(p);
  std::size_t dirEnd = 0;  // one past the last separator
  std::size_t lastDot = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (p[i] == '\\' || p[i] == '/') {
      dirEnd = i + 1;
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

}  // namespace tams
