// The saved settings' record: version 2 as written, version 1 as read, and
// every damaged, cut or lying record refused. The layouts, tags and checksum
// are typed in from the host guide, so a record that drifts from them fails.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/SettingsRecord.h"
#include "tests/support/SavedRecord.h"

namespace tams::test {
namespace {

using namespace record;

// ---- Through the codec ----

CSettings ToSettings(const Saved& s) {
  CSettings settings;
  settings.flags = s.flags;
  settings.mode = s.mode;
  settings.segmentKB = s.segmentKB;
  settings.pathLength = static_cast<std::uint32_t>(s.path.size());
  for (std::size_t i = 0; i < s.path.size(); ++i) settings.path[i] = s.path[i];
  return settings;
}

Saved FromSettings(const CSettings& settings) {
  Saved s{settings.flags, settings.mode, settings.segmentKB, {}};
  for (std::uint32_t i = 0; i < settings.pathLength; ++i) s.path.push_back(settings.path[i]);
  EXPECT_EQ(settings.path[settings.pathLength], 0);
  return s;
}

Bytes Encoded(const Saved& s) {
  CSettingsRecord record;
  EncodeSettings(ToSettings(s), &record);
  return Bytes(record.bytes, record.bytes + record.size);
}

// Decoded from a copy of exactly its size, so that a read past the record
// is a read past the allocation (the sanitizers' builds report it).
HRESULT Decode(const Bytes& record, Saved* s) {
  const auto copy = std::make_unique<std::uint8_t[]>(record.size());
  if (!record.empty()) std::memcpy(copy.get(), record.data(), record.size());
  CSettings settings;
  settings.flags = 0xBAD;  // untouched unless the record is taken
  const HRESULT hr = DecodeSettings(copy.get(), record.size(), &settings);
  EXPECT_TRUE(hr == S_OK || settings.flags == 0xBAD) << "a refused record changed the settings";
  if (hr == S_OK) *s = FromSettings(settings);
  return hr;
}

// Load's reading of a stream that holds `available` bytes of `record`:
// measure, read up to what is needed, measure again. The record's size, or 0
// when the start is refused or the bytes end inside the record.
std::size_t MeasuredSize(const Bytes& record, std::size_t available) {
  std::size_t have = 0, needed = kSettingsLeadBytes;
  for (int step = 0; step < 4; ++step) {
    have = std::min(needed, available);
    if (have < needed) return 0;
    if (MeasureSettings(record.data(), have, &needed) != S_OK) return 0;
    EXPECT_GE(needed, have);
    EXPECT_LE(needed, kSettingsMaxBytes);
    if (needed == have) return have;
  }
  ADD_FAILURE() << "more than three measures";
  return 0;
}

std::u16string Repeat(char16_t unit, std::size_t count) { return std::u16string(count, unit); }

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// kSample with a field of a later filter that fills the fields to their
// limit, 4080 bytes.
Bytes LargestLoadable(std::size_t more = 0) {
  std::vector<Bytes> fields = Fields(kSample);
  fields.push_back(Field(0x7777, Bytes(4080 - 60 - 4 + more, 0xAB)));
  return Version2(fields);
}

// ---- What Save writes ----

TEST(SettingsRecord, Version2IsWrittenAsDocumented) {
  EXPECT_EQ(Version2(kSample), kSampleVersion2) << "the test's layout";
  EXPECT_EQ(Version1(kSample), kSampleVersion1) << "the test's layout";
  EXPECT_EQ(Encoded(kSample), kSampleVersion2);
  const Saved noPath{7, 1, 99, u""};
  EXPECT_EQ(Encoded(noPath), Version2(noPath)) << "the path's tag with no units";
  EXPECT_EQ(Encoded(noPath).size(), 12u + 8 + 8 + 12 + 4 + 4);
  // Header, the four fields with their longest values, the ring (tag 5) and
  // the segment duration (tag 6), checksum.
  EXPECT_EQ(LargestSettingsRecord(), 12u + 8 + 8 + 12 + (4 + 520) + (4 + 16) + (4 + 12) + 4);
  EXPECT_EQ(kSettingsMaxBytes, 4096u);
}

TEST(SettingsRecord, RoundTrips) {
  const Saved cases[] = {
      kSample,
      {0, 0, 0, u""},
      {~0u, 1, ~0ull, u"x"},
      {0x80000000u, 1, 1ull << 32, u"c:\\" + Repeat(u'p', 256)},  // 259 units
      {1, 0, 4096, u"c:\\" + Repeat(u'q', 257)},                  // 260 units
      {2, 1, 3, u"\\\\server\\share\\\xD800\xFFFF\x00E9.ts"},
  };
  for (const Saved& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    const Bytes record = Encoded(c);
    EXPECT_EQ(record, Version2(c));
    EXPECT_LE(record.size(), LargestSettingsRecord());
    Saved decoded;
    ASSERT_EQ(Decode(record, &decoded), S_OK);
    EXPECT_EQ(decoded, c);
    EXPECT_EQ(MeasuredSize(record, record.size()), record.size());
  }
}

// ---- What Load takes ----

TEST(SettingsRecord, BothVersionsLoad) {
  for (const Bytes* record : {&kSampleVersion1, &kSampleVersion2}) {
    Saved decoded;
    ASSERT_EQ(Decode(*record, &decoded), S_OK);
    EXPECT_EQ(decoded, kSample);
  }
  const Saved longest{1, 1, 5, u"c:\\" + Repeat(u'v', 257)};
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    Saved decoded;
    ASSERT_EQ(Decode(Build(version, longest), &decoded), S_OK);
    EXPECT_EQ(decoded, longest);
    ASSERT_EQ(Decode(Build(version, Saved{3, 0, 8, u""}), &decoded), S_OK);
    EXPECT_EQ(decoded, (Saved{3, 0, 8, u""})) << "no path stored";
  }
}

TEST(SettingsRecord, DamagedRecordsOfBothVersionsAreRefused) {
  for (int version : {1, 2}) {
    for (const Damaged& c : DamagedRecords(version)) {
      SCOPED_TRACE(c.name + ", version " + std::to_string(version));
      Saved decoded;
      EXPECT_EQ(Decode(c.record, &decoded), E_FAIL);
    }
  }
}

// Every length field that says more or less than the record holds; however
// it lies, the record's start never asks past the limit.
TEST(SettingsRecord, LengthsThatLieAreRefused) {
  for (const Damaged& c : LyingLengths()) {
    SCOPED_TRACE(c.name);
    Saved decoded;
    EXPECT_EQ(Decode(c.record, &decoded), E_FAIL);
    std::size_t needed = 0;
    if (c.record.size() >= 28 && MeasureSettings(c.record.data(), 28, &needed) == S_OK) {
      EXPECT_LE(needed, kSettingsMaxBytes);
    }
  }
  // At the limits themselves: a path of 260 units, fields of 4080 bytes.
  Saved decoded;
  EXPECT_EQ(Decode(Version1(Saved{1, 0, 2, Repeat(u'l', 260)}), &decoded), S_OK);
  ASSERT_EQ(LargestLoadable().size(), 4096u);
  EXPECT_EQ(Decode(LargestLoadable(), &decoded), S_OK);
  EXPECT_EQ(decoded, kSample);
  EXPECT_EQ(Decode(LargestLoadable(1), &decoded), E_FAIL) << "a byte past the limit";
}

// The fields of version 2: each of the four once, of its own width; a tag
// this filter does not know is skipped wherever it stands.
TEST(SettingsRecord, Version2Fields) {
  const std::vector<Bytes> four = Fields(kSample);
  const Bytes unknown = Field(0x0100, Integer(0x55AA, 5));
  const auto without = [&](std::size_t i) {
    std::vector<Bytes> f = four;
    f.erase(f.begin() + static_cast<std::ptrdiff_t>(i));
    return f;
  };
  const auto with = [&](std::size_t at, const Bytes& field) {
    std::vector<Bytes> f = four;
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), field);
    return f;
  };
  const auto replaced = [&](std::size_t i, const Bytes& field) {
    std::vector<Bytes> f = four;
    f[i] = field;
    return f;
  };
  Saved longest = kSample;
  longest.path = Repeat(u'a', 260);
  const Saved* refused = nullptr;
  const struct {
    const char* name;
    std::vector<Bytes> fields;
    const Saved* loads;
  } cases[] = {
      {"another order", {four[3], four[1], four[0], four[2]}, &kSample},
      {"an unknown tag first", with(0, unknown), &kSample},
      {"an unknown tag between", with(2, unknown), &kSample},
      {"an unknown tag last", with(4, unknown), &kSample},
      {"an unknown tag with no value", with(4, Field(0xFFFF, {})), &kSample},
      {"tag 0, unknown", with(1, Field(0, Integer(1, 2))), &kSample},
      {"no flags", without(0), refused},
      {"no mode", without(1), refused},
      {"no length", without(2), refused},
      {"no path", without(3), refused},
      {"the flags twice, the same", with(1, four[0]), refused},
      {"the path twice", with(4, four[3]), refused},
      {"the flags in 8 bytes", replaced(0, Field(1, Integer(0x49, 8))), refused},
      {"the mode in 2 bytes", replaced(1, Field(2, Integer(0, 2))), refused},
      {"the length in 4 bytes", replaced(2, Field(3, Integer(12345, 4))), refused},
      {"the path in an odd number of bytes", replaced(3, Field(4, Bytes(27, 'a'))), refused},
      {"a path of 261 units", replaced(3, Field(4, Units(Repeat(u'a', 261)))), refused},
      {"a path of 260 units", replaced(3, Field(4, Units(longest.path))), &longest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Saved decoded;
    EXPECT_EQ(Decode(Version2(c.fields), &decoded), c.loads != nullptr ? S_OK : E_FAIL);
    if (c.loads != nullptr) EXPECT_EQ(decoded, *c.loads);
  }
}

// Tags 5 (the ring: files 4 bytes, KB 8, flags 4) and 6 (the duration in
// 100 ns units 8 bytes, flags 4): written only when set, so that a host that
// sets neither saves the record it always did; absent, they load as unset.
TEST(SettingsRecord, TheRingAndTheDurationAsTags) {
  const Bytes ring = Field(5, Concat({Integer(30, 4), Integer(20971520, 8), Integer(1, 4)}));
  const Bytes duration = Field(6, Concat({Integer(600000000, 8), Integer(1, 4)}));
  CSettings set = ToSettings(kSample);
  set.retainFiles = 30;
  set.retainKB = 20971520;
  set.retainFlags = 0x1;
  set.duration = 600000000;
  set.cutFlags = 0x1;
  std::vector<Bytes> fields = Fields(kSample);
  fields.push_back(ring);
  fields.push_back(duration);
  CSettingsRecord record;
  EncodeSettings(set, &record);
  EXPECT_EQ(Bytes(record.bytes, record.bytes + record.size), Version2(fields));

  CSettings onlyRing = ToSettings(kSample);
  onlyRing.retainFiles = 30;
  onlyRing.retainKB = 20971520;
  onlyRing.retainFlags = 0x1;
  std::vector<Bytes> withRing = Fields(kSample);
  withRing.push_back(ring);
  EncodeSettings(onlyRing, &record);
  EXPECT_EQ(Bytes(record.bytes, record.bytes + record.size), Version2(withRing));

  const struct {
    const char* name;
    Bytes extra;
    bool loads;
    DWORD files, flags, cutFlags;
    std::uint64_t kb;
    std::int64_t duration;
  } cases[] = {
      {"none", {}, true, 0, 0, 0, 0, 0},
      {"the ring", ring, true, 30, 1, 0, 20971520, 0},
      {"the duration", duration, true, 0, 0, 1, 0, 600000000},
      {"a count and no flag",
       Field(5, Concat({Integer(0xFFFFFFFFu, 4), Integer(~0ull, 8), Integer(0, 4)})), true,
       0xFFFFFFFFu, 0, 0, ~0ull, 0},
      {"an unknown ring flag", Field(5, Concat({Integer(1, 4), Integer(1, 8), Integer(2, 4)})),
       false, 0, 0, 0, 0, 0},
      {"a ring of 12 bytes", Field(5, Concat({Integer(1, 4), Integer(1, 8)})), false, 0, 0, 0, 0,
       0},
      {"a negative duration", Field(6, Concat({Integer(~0ull, 8), Integer(0, 4)})), false, 0, 0, 0,
       0, 0},
      {"an unknown cut flag", Field(6, Concat({Integer(10, 8), Integer(2, 4)})), false, 0, 0, 0, 0,
       0},
      {"a duration of 8 bytes", Field(6, Integer(10, 8)), false, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> f = Fields(kSample);
    if (!c.extra.empty()) f.push_back(c.extra);
    const Bytes bytes = Version2(f);
    CSettings decoded;
    const HRESULT hr = DecodeSettings(bytes.data(), bytes.size(), &decoded);
    EXPECT_EQ(hr, c.loads ? S_OK : E_FAIL);
    if (!c.loads) continue;
    EXPECT_EQ(decoded.retainFiles, c.files);
    EXPECT_EQ(decoded.retainKB, c.kb);
    EXPECT_EQ(decoded.retainFlags, c.flags);
    EXPECT_EQ(decoded.duration, c.duration);
    EXPECT_EQ(decoded.cutFlags, c.cutFlags);
  }
}

// Cut anywhere, a record is refused; its start tells Load how much more to
// read, never more than the record holds.
TEST(SettingsRecord, TruncatedAtEveryByte) {
  for (const Bytes& whole : {kSampleVersion1, kSampleVersion2, Version1(Saved{}), Version2(Saved{}),
                             LargestLoadable()}) {
    SCOPED_TRACE(testing::PrintToString(whole.size()));
    for (std::size_t size = 0; size < whole.size(); ++size) {
      SCOPED_TRACE(size);
      Saved decoded;
      EXPECT_EQ(Decode(Bytes(whole.begin(), whole.begin() + size), &decoded), E_FAIL);
      std::size_t needed = 0;
      ASSERT_EQ(MeasureSettings(whole.data(), size, &needed), S_OK);
      EXPECT_GT(needed, size);
      EXPECT_LE(needed, whole.size());
      EXPECT_EQ(MeasuredSize(whole, size), 0u) << "the bytes end inside the record";
    }
    EXPECT_EQ(MeasuredSize(whole, whole.size()), whole.size());
    Bytes longer = whole;
    longer.push_back(0);
    Saved decoded;
    EXPECT_EQ(Decode(longer, &decoded), E_FAIL) << "a byte more";
    EXPECT_EQ(MeasuredSize(whole, whole.size() + 100), whole.size()) << "nothing past it read";
  }
}

}  // namespace
}  // namespace tams::test
