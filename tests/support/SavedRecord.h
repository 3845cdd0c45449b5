// The saved settings' record as the host guide documents it, written by the
// tests themselves: both versions, their fields, the sample record typed in
// as bytes, and the damage a record can suffer. Neither platform nor product
// headers, so the native tests of the codec and the hosts' tests under Wine
// hold the filter to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tams::test::record {

using Bytes = std::vector<std::uint8_t>;

// A record's settings.
struct Saved {
  std::uint32_t flags = 0;
  std::uint32_t mode = 0;
  std::uint64_t segmentKB = 0;
  std::u16string path;  // empty: no path stored
  bool operator==(const Saved&) const = default;
};
void PrintTo(const Saved& s, std::ostream* out);

// {0x49, 0, 12345, c:\rec\show.ts}, and it in each version, checksums
// included, as bytes.
extern const Saved kSample;
extern const Bytes kSampleVersion1;
extern const Bytes kSampleVersion2;

// Version 2's size for a path of `units`: header 12, the four fields 32 and
// the path's units, checksum 4.
constexpr std::size_t Version2Size(std::size_t units) { return 12 + 32 + 2 * units + 4; }
// The largest: the longest path, and the ring's (tag 5, 4 + 16 bytes) and
// the segment duration's (tag 6, 4 + 12) fields, written only when set.
constexpr std::size_t kLargestVersion2 = Version2Size(260) + 20 + 16;

// Little-endian pieces.
void Add(Bytes* b, std::uint64_t value, int width);
void Put32(Bytes* b, std::size_t at, std::uint32_t value);
Bytes Integer(std::uint64_t value, int width);
Bytes Units(const std::u16string& path);
// FNV-1a, 32 bits, of every byte before the last four, into them.
void Reseal(Bytes* b);

Bytes Version1(const Saved& s);
// A tag (16 bits), the value's length (16 bits), the value.
Bytes Field(std::uint16_t tag, const Bytes& value);
// Tags 1 to 4 (flags, mode, requested KB, path), in the order Save writes.
std::vector<Bytes> Fields(const Saved& s);
Bytes Version2(const std::vector<Bytes>& fields);
Bytes Version2(const Saved& s);
Bytes Build(int version, const Saved& s);

struct Damaged {
  std::string name;
  Bytes record;
};
// kSample in `version` (1 or 2), damaged in every way both versions can be:
// cut, a byte inside it, another tag or version, flipped bits, a mode or
// path no record holds. Each is refused.
std::vector<Damaged> DamagedRecords(int version);
// kSample with a length field of either version that says more or less than
// the record holds. Each is refused.
std::vector<Damaged> LyingLengths();

}  // namespace tams::test::record
