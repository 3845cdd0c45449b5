// The filter's settings as IPersistStream saves them: a small versioned
// record of the stored path, the write flags, the requested segment length
// and the sink mode. Nothing else (no callbacks, no counters).
//
// Layout, little-endian, 28 bytes and the path, then a checksum:
//   0  "TFWS"                 4  version (1)
//   8  write flags           12  sink mode (0 or AM_FILE_OVERWRITE)
//  16  requested segment KB (64 bits)
//  24  path length in UTF-16 units, 0 (no path stored) to 260
//  28  the path, without a terminator
//   .. FNV-1a (32 bits) of every byte before it
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "engine/PathSplit.h"

namespace tams {

constexpr std::uint32_t kSettingsVersion = 1;
constexpr std::size_t kSettingsHeaderBytes = 28;
constexpr std::size_t kSettingsMaxBytes = kSettingsHeaderBytes + 2 * kMaxPath + 4;

struct CSettings {
  DWORD flags = 0;
  DWORD mode = 0;
  std::uint64_t segmentKB = 0;
  std::uint32_t pathLength = 0;  // 0: no path stored
  WCHAR path[kMaxPath + 1] = {};
};

struct CSettingsRecord {
  std::uint8_t bytes[kSettingsMaxBytes] = {};
  std::size_t size = 0;
  bool operator==(const CSettingsRecord& other) const;
};

void EncodeSettings(const CSettings& settings, CSettingsRecord* record);

// The header's own checks: the tag, the version and a path length within
// the limit. S_OK, with the bytes still to read for the whole record in *rest.
HRESULT CheckSettingsHeader(const std::uint8_t* header, std::size_t* rest);
// The whole record (header and rest): checksum, mode bits, no NUL in the path.
HRESULT DecodeSettings(const std::uint8_t* bytes, std::size_t size, CSettings* settings);

}  // namespace tams
