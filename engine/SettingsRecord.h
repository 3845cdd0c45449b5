// The filter's settings as IPersistStream saves them: a small versioned
// record of the stored path, the write flags, the requested segment length
// and the sink mode. Nothing else (no callbacks, no counters). It is the one
// parser of bytes that come from files, so it is portable, tested natively
// and fuzzed.
//
// Little-endian. Version 2, what Save writes:
//   0  "TFWS"    4  version (2)    8  N, the bytes of the fields (at most
//   kSettingsMaxFieldBytes)    12  the fields    12 + N  FNV-1a (32 bits) of
//   every byte before it
// Each field is a tag (16 bits), its value's length in bytes (16 bits) and
// the value. Tags: 1 write flags (4 bytes), 2 sink mode (4), 3 requested
// segment KB (8), 4 the path in UTF-16 units without a terminator (0 to 520
// bytes; none: no path stored), 5 the ring (16: most files 4, most KB 8,
// flags 4), 6 the segment duration (12: 100 ns units 8, signed, and flags
// 4). Each comes once, the first four in every record; a record without 5
// or 6 (saved before they were) keeps no ring and no duration. A tag this
// filter does not know is skipped, so a record that a later filter saved
// with a setting of its own still loads here.
//
// Version 1, loaded as before: "TFWS", 1, flags, mode, requested KB (64
// bits), the path's length in units (0 to 260) at 24, the path at 28, the
// checksum.
//
// A setting is one member here, one row of kFields in SettingsRecord.cpp
// (an optional tag, so that records saved before it still load) and its
// line in CDump's CurrentSettings and ApplySettings; a flag is a bit of the
// write flags, which need no tag of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/PathSplit.h"
#include "platform/WinTypes.h"

namespace tams {

constexpr std::uint32_t kSettingsVersion = 2;
// The record's start, before its length is known.
constexpr std::size_t kSettingsLeadBytes = 8;
// The fields a record may hold: what this filter writes and room for tags of
// later ones.
constexpr std::size_t kSettingsMaxFieldBytes = 4080;
// The largest record Load takes.
constexpr std::size_t kSettingsMaxBytes = 12 + kSettingsMaxFieldBytes + 4;

struct CSettings {
  DWORD flags = 0;
  DWORD mode = 0;
  std::uint64_t segmentKB = 0;
  std::uint32_t pathLength = 0;  // 0: no path stored
  WCHAR path[kMaxPath + 1] = {};
  // The ring (SetRetention) and the cuts by time (SetSegmentDuration).
  DWORD retainFiles = 0;
  std::uint64_t retainKB = 0;
  DWORD retainFlags = 0;
  std::int64_t duration = 0;
  DWORD cutFlags = 0;
};

// The largest record Save writes (GetSizeMax).
std::size_t LargestSettingsRecord();

struct CSettingsRecord {
  std::uint8_t bytes[kSettingsMaxBytes] = {};
  std::size_t size = 0;
  bool operator==(const CSettingsRecord& other) const;
};

void EncodeSettings(const CSettings& settings, CSettingsRecord* record);

// How long the record is that starts with the `size` bytes read so far:
// more than `size` while they do not tell yet (read up to that and ask
// again), the whole record's size once they do. E_FAIL when they are no
// start of a record: another tag, an unknown version, a length past the
// limits.
HRESULT MeasureSettings(const std::uint8_t* bytes, std::size_t size, std::size_t* needed);
// A whole record and nothing more: its length, checksum and fields, mode
// bits, no NUL in the path. E_FAIL, and *settings untouched, otherwise.
HRESULT DecodeSettings(const std::uint8_t* bytes, std::size_t size, CSettings* settings);

}  // namespace tams
