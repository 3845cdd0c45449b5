// The cases of a volume that fills under a recording of 64 KiB buffers: the
// same table runs over the fault injector and over a real full volume.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "include/TamsFileWriteFlags.h"

namespace tams::test {

constexpr std::size_t kFullCaseBuffer = 65536;

struct FullCase {
  const char* name;
  DWORD flags;
  std::size_t before;  // bytes recorded before the volume fills
  std::uint64_t room;  // bytes that still fit when it does
  HRESULT expected;
  bool moves;  // the buffer goes on in a new segment on another drive
};

inline const FullCase kFullCases[] = {
    {"move_when_full", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, 4 * kFullCaseBuffer, 0, S_OK,
     true},
    {"move_after_short_write", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK,
     3 * kFullCaseBuffer + 100, 12288, S_OK, true},
    {"no_auto_change", FW_FLAG_SEGMENT, 4 * kFullCaseBuffer, 0, E_FAIL, false},
    {"no_auto_change_short_write", FW_FLAG_SEGMENT, 3 * kFullCaseBuffer + 100, 12288, E_FAIL,
     false},
    {"no_segments", FW_FLAG_AUTO_CHANGE_DISK, 4 * kFullCaseBuffer, 0,
     static_cast<HRESULT>(0x80070070u), false},
    {"no_segments_short_write", 0, 3 * kFullCaseBuffer + 100, 12288,
     static_cast<HRESULT>(0x80070070u), false},
};

inline void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

}  // namespace tams::test
