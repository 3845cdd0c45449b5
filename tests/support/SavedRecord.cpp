/*
 * Builds saved-settings records byte by byte, sound ones and broken ones, to hold a codec against.
 * Add and Put32 write the integers, Version1 and Version2 lay the parts out and leave four bytes
 * for a checksum, and Reseal fills those in last. DamagedRecords and LyingLengths start from the
 * sample record, spoil one thing, and mostly reseal, so that the checksum does not hide the fault
 * under test.
 */
#include "tests/support/SavedRecord.h"

#include <functional>

namespace tams::test::record {

// googletest finds this by argument-dependent lookup when a comparison fails. The path is given by
// its length, since a char16_t string cannot be streamed to a narrow ostream.
void PrintTo(const Saved& s, std::ostream* out) {
  *out << "{flags " << s.flags << ", mode " << s.mode << ", " << s.segmentKB << " KB, "
       << s.path.size() << " units}";
}

const Saved kSample{0x49, 0, 12345, u"c:\\rec\\show.ts"};

// 60 bytes: a header of 28, the path's 14 units in 28 bytes, and the checksum. The 0x0E at offset
// 24 is the path's length in units, not bytes.
const Bytes kSampleVersion1 = {
    0x54, 0x46, 0x57, 0x53, 0x01, 0x00, 0x00, 0x00, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x39, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x63, 0x00,
    0x3A, 0x00, 0x5C, 0x00, 0x72, 0x00, 0x65, 0x00, 0x63, 0x00, 0x5C, 0x00, 0x73, 0x00, 0x68,
    0x00, 0x6F, 0x00, 0x77, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x73, 0x00, 0x39, 0x51, 0x03, 0x12};

// 76 bytes: a header of 12, fields of 8, 8, 12 and 32 bytes, and the checksum. The 0x3C at offset
// 8 is the sum of the fields, 60; the path's own length, 0x1C, counts bytes.
const Bytes kSampleVersion2 = {
    0x54, 0x46, 0x57, 0x53, 0x02, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00,
    0x49, 0x00, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00,
    0x39, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x1C, 0x00, 0x63, 0x00, 0x3A, 0x00,
    0x5C, 0x00, 0x72, 0x00, 0x65, 0x00, 0x63, 0x00, 0x5C, 0x00, 0x73, 0x00, 0x68, 0x00, 0x6F, 0x00,
    0x77, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x73, 0x00, 0xA8, 0x6D, 0x12, 0x0B};

// Appends the low `width` bytes, lowest first: 12345 in 4 bytes gives 39 30 00 00. Higher bytes of
// the value are dropped silently, and `width` may be 8 at most.
void Add(Bytes* b, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites in place and does not grow the record, so at + 3 must lie inside it.
void Put32(Bytes* b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes Integer(std::uint64_t value, int width) {
  Bytes b;
  Add(&b, value, width);
  return b;
}

Bytes Units(const std::u16string& path) {
  Bytes b;
  for (char16_t unit : path) Add(&b, unit, 2);
  return b;
}

// Needs the last four bytes to be there already, as they are overwritten. Call it after the last
// change to the record; a later change makes the checksum stale.
void Reseal(Bytes* b) {
  std::uint32_t hash = 2166136261u;
  // The xor comes before the multiplication, and 32-bit unsigned arithmetic wraps as the hash
  // requires.
  for (std::size_t i = 0; i + 4 < b->size(); ++i) hash = (hash ^ (*b)[i]) * 16777619u;
  Put32(b, b->size() - 4, hash);
}

Bytes Version1(const Saved& s) {
  Bytes b = {'T', 'F', 'W', 'S'};
  Add(&b, 1, 4);
  Add(&b, s.flags, 4);
  Add(&b, s.mode, 4);
  Add(&b, s.segmentKB, 8);
  Add(&b, s.path.size(), 4);
  const Bytes path = Units(s.path);
  b.insert(b.end(), path.begin(), path.end());
  // Room for the checksum, which Reseal leaves out of the hash.
  Add(&b, 0, 4);
  Reseal(&b);
  return b;
}

// The length counts the value alone, without the 4 bytes of tag and length: the flags' field says
// 4 and takes 8 bytes. It has 16 bits, so a value must stay below 65536 bytes.
Bytes Field(std::uint16_t tag, const Bytes& value) {
  Bytes b;
  Add(&b, tag, 2);
  Add(&b, value.size(), 2);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

std::vector<Bytes> Fields(const Saved& s) {
  return {Field(1, Integer(s.flags, 4)), Field(2, Integer(s.mode, 4)),
          Field(3, Integer(s.segmentKB, 8)), Field(4, Units(s.path))};
}

// Takes the fields as they come, in number, order and content, so a test can pass cut or unknown
// ones and still get a matching total length and checksum.
Bytes Version2(const std::vector<Bytes>& fields) {
  Bytes body;
  for (const Bytes& f : fields) body.insert(body.end(), f.begin(), f.end());
  Bytes b = {'T', 'F', 'W', 'S'};
  Add(&b, 2, 4);
  Add(&b, body.size(), 4);
  b.insert(b.end(), body.begin(), body.end());
  Add(&b, 0, 4);
  Reseal(&b);
  return b;
}

Bytes Version2(const Saved& s) { return Version2(Fields(s)); }

Bytes Build(int version, const Saved& s) { return version == 1 ? Version1(s) : Version2(s); }

std::vector<Damaged> DamagedRecords(int version) {
  // Where kSample's values stand in each version.
  struct Offsets {
    std::size_t header, flags, mode, segmentKB, path;
  };
  // In version 2 each value stands 4 past its field's start: the fields start at 12, 20, 28 and
  // 40, so the values are at 16, 24, 32 and 44. The path has no header after it in version 1,
  // hence 28 twice.
  const Offsets at = version == 1 ? Offsets{28, 8, 12, 16, 28} : Offsets{12, 16, 24, 32, 44};
  const Bytes sample = Build(version, kSample);
  // Each case works on its own copy of the sample. Without `reseal` the old checksum stays, so a
  // flipped bit is a mismatch; with it the checksum is right and the changed content itself must
  // be refused.
  const auto changed = [&](std::function<void(Bytes*)> change, bool reseal) {
    Bytes b = sample;
    change(&b);
    if (reseal) Reseal(&b);
    return b;
  };
  constexpr bool kReseal = true;
  // Clears both bytes of one UTF-16 unit and keeps the path's length. Unit 5 is the "c" that ends
  // "rec", at bytes 54 and 55 in version 2.
  const auto nul = [&](std::size_t unit) {
    return changed(
        [&](Bytes* b) {
          (*b)[at.path + 2 * unit] = 0;
          (*b)[at.path + 2 * unit + 1] = 0;
        },
        kReseal);
  };
  // The cases that cut the record are not resealed: the shortest are too small to hold a checksum.
  // The 261-unit path is built whole, so its length is its one defect.
  return {
      {"empty", {}},
      {"the tag alone", changed([](Bytes* b) { b->resize(4); }, false)},
      {"tag and version", changed([](Bytes* b) { b->resize(8); }, false)},
      {"header less a byte", changed([&](Bytes* b) { b->resize(at.header - 1); }, false)},
      {"header only", changed([&](Bytes* b) { b->resize(at.header); }, false)},
      {"checksum less a byte", changed([](Bytes* b) { b->pop_back(); }, false)},
      {"a byte more inside, resealed",
       changed([](Bytes* b) { b->insert(b->end() - 4, 0); }, kReseal)},
      {"another tag", changed([](Bytes* b) { (*b)[0] = 'X'; }, kReseal)},
      {"the tag in lower case", changed([](Bytes* b) { (*b)[3] = 's'; }, kReseal)},
      {"version 0", changed([](Bytes* b) { Put32(b, 4, 0); }, kReseal)},
      {"version 3", changed([](Bytes* b) { Put32(b, 4, 3); }, kReseal)},
      {"version 0x80000001", changed([](Bytes* b) { Put32(b, 4, 0x80000001u); }, kReseal)},
      {"the other version's number",
       changed([&](Bytes* b) { Put32(b, 4, version == 1 ? 2 : 1); }, kReseal)},
      {"a flipped flag bit", changed([&](Bytes* b) { (*b)[at.flags] ^= 0x10; }, false)},
      {"a flipped mode bit", changed([&](Bytes* b) { (*b)[at.mode] ^= 0x01; }, false)},
      {"a flipped length bit", changed([&](Bytes* b) { (*b)[at.segmentKB + 7] ^= 0x80; }, false)},
      {"a flipped path bit", changed([&](Bytes* b) { (*b)[at.path + 6] ^= 0x01; }, false)},
      {"a flipped checksum bit", changed([](Bytes* b) { b->back() ^= 0x80; }, false)},
      {"the checksum of FNV-1 (multiply, then xor)", changed(
                                                         [](Bytes* b) {
                                                           std::uint32_t hash = 2166136261u;
                                                           for (std::size_t i = 0;
                                                                i + 4 < b->size(); ++i) {
                                                             hash = (hash * 16777619u) ^ (*b)[i];
                                                           }
                                                           // Written here with resealing off, since Reseal
                                                           // would replace it with the right checksum.
                                                           Put32(b, b->size() - 4, hash);
                                                         },
                                                         false)},
      {"mode 2", changed([&](Bytes* b) { Put32(b, at.mode, 2); }, kReseal)},
      {"mode 0x80000001", changed([&](Bytes* b) { Put32(b, at.mode, 0x80000001u); }, kReseal)},
      {"a NUL inside the path", nul(5)},
      {"a NUL ending the path", nul(kSample.path.size() - 1)},
      {"a path of 261 units", Build(version, Saved{1, 0, 5, std::u16string(261, u'a')})},
  };
}

// The checksum is made right again after each lie, so a reader gets as far as the lengths. The
// cases sit just beside the true value and at the extremes, where adding or doubling a length
// could wrap.
std::vector<Damaged> LyingLengths() {
  const auto v1 = [](std::uint32_t units) {
    Bytes b = Version1(kSample);
    Put32(&b, 24, units);
    Reseal(&b);
    return b;
  };
  const auto v2 = [](std::uint32_t fieldBytes) {
    Bytes b = Version2(kSample);
    Put32(&b, 8, fieldBytes);
    Reseal(&b);
    return b;
  };
  // A field's own length, 16 bits at 2 past its start: the flags' field
  // starts at 12, the path's at 40.
  const auto field = [](std::size_t start, std::uint16_t length) {
    // With the flags' length at 3, the next field is read from offset 19: the bytes 00 02 00 04
    // give tag 0x0200 and length 0x0400, far past the fields.
    Bytes b = Version2(kSample);
    b[start + 2] = static_cast<std::uint8_t>(length);
    b[start + 3] = static_cast<std::uint8_t>(length >> 8);
    Reseal(&b);
    return b;
  };
  std::vector<Bytes> cut = Fields(kSample);
  // Three bytes cannot hold a tag and a length. Version2 still counts them, so the header's total
  // of 31 is true and the cut field alone is wrong.
  cut.back().resize(3);
  // A tag of a later filter after the four, its length past the fields.
  std::vector<Bytes> later = Fields(kSample);
  later.push_back(Field(0x100, Integer(0x0102030405, 5)));
  Bytes laterPast = Version2(later);
  // The low length byte of the added field, which starts after the header's 12 bytes and the first
  // four fields' 60. It holds 5 and becomes 6, one more than the bytes that follow.
  laterPast[12 + 60 + 2] = 6;
  Reseal(&laterPast);
  return {
      {"1: a path one unit longer", v1(15)},
      {"1: a path one unit shorter", v1(13)},
      {"1: no path, with its units there", v1(0)},
      {"1: a path of 261 units", v1(261)},
      {"1: a path of 0x80000000 units", v1(0x80000000u)},
      {"1: a path of 0xFFFFFFFF units", v1(0xFFFFFFFFu)},
      {"2: fields a byte longer", v2(61)},
      {"2: fields a byte shorter", v2(59)},
      {"2: no fields", v2(0)},
      {"2: fields past the limit of 4080 bytes", v2(4081)},
      {"2: fields of 0xFFFFFFFF bytes", v2(0xFFFFFFFFu)},
      {"2: the flags' value past the fields", field(12, 0x1000)},
      {"2: the flags in 3 bytes, the rest read as fields", field(12, 3)},
      {"2: the path's value a byte past the fields", field(40, 29)},
      {"2: the path's value 0xFFFF bytes", field(40, 0xFFFF)},
      {"2: a field's head cut by the end", Version2(cut)},
      {"2: a later filter's tag with its value a byte past the fields", laterPast},
  };
}

}  // namespace tams::test::record
