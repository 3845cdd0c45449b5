// The name of the next segment file: composed from the destination's parts
// and the segment's number, with a collision number when the name is taken,
// and within the path limit. No state of its own and no storage: whether a
// name is free is the caller's to say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Allocation.h"
#include "platform/WinTypes.h"

namespace tams {

// What a rollover came to.
enum SegmentResult : std::int32_t {
  kSegmentOpened = 0,        // the next file is open and announced
  kSegmentNoRoomNoMove = 2,  // no room, and the flags keep the recording on its volume
  kSegmentNoDrive = 3,       // no removable, fixed or RAM drive from c: to z: has room
  kSegmentNameNoMemory = 4,  // no memory for the base name with a collision suffix
  kSegmentFailed = -1,       // nothing to name it from, no memory, or the file was not created
};

// What trying a name came to.
enum class NameClaim {
  kClaimed,  // the name was free and is now the caller's (its file made)
  kTaken,    // a file or a directory of that name exists
  kFailed,   // neither: the name cannot be used, and no other is tried
};

// Tries one name after another, in the order they are composed.
class CNameClaimer {
 public:
  virtual NameClaim Claim(const WCHAR* path) = 0;

 protected:
  ~CNameClaimer() = default;
};

struct SegmentNameParts {
  const WCHAR* head = nullptr;            // "c:", "\\?\c:", or nothing before a share's directory
  const WCHAR* directory = nullptr;       // with its separators, "\rec\"
  const WCHAR* baseName = nullptr;        // with the collision numbers taken so far, "show(1)"
  std::size_t destinationBaseLength = 0;  // how much of baseName the destination gave
  const WCHAR* extension = nullptr;       // with its dot, ".mpg"
  std::int32_t index = 0;                 // the segment's number
};

struct SegmentName {
  OwnedString path;
  OwnedString baseName;  // with the collision number it took; null when it took none
};

// Head, directory, base name, "_", number, extension ("c:\rec\show_1.mpg");
// when that is taken, the first free collision number j in parentheses
// before the "_" ("c:\rec\show(1)_1.mpg"), which the base name then keeps.
// A name over kMaxPath characters is not tried: the base name falls back to
// the destination's own, once, and collision numbers start again at 1.
// kSegmentOpened with the claimed name in *name; kSegmentNameNoMemory when
// a name was taken, or the base name fell back, and the longer base name has
// no memory; kSegmentFailed
// when no name fits, the claim failed or the path has no memory.
SegmentResult NameNextSegment(const SegmentNameParts& parts, CNameClaimer* claimer,
                              SegmentName* name);

}  // namespace tams
