/*
 * Turns CSettings into a self-contained byte record and back, with every number little-endian. A
 * record starts with four fixed bytes and a version and ends with a checksum over all that
 * precedes it. EncodeSettings writes tagged fields, and the table kFields drives both their
 * writing and their reading; the older version 1, with fixed offsets, is only read.
 * MeasureSettings tells from the first bytes how long a record is, so a reader can fetch it in
 * steps before DecodeSettings takes it whole.
 */
#include "engine/SettingsRecord.h"

#include <cstring>
#include <type_traits>

#include "engine/DumpEngine.h"

namespace tams {

namespace {

constexpr std::uint8_t kTag[4] = {'T', 'F', 'W', 'S'};
// Four fixed bytes, version, flags and mode at 4 bytes each, segmentKB at 8 and the path length at
// 4.
constexpr std::size_t kV1HeaderBytes = 28;
constexpr std::size_t kV2HeaderBytes = 12;
constexpr std::size_t kFieldHeadBytes = 4;  // tag and length, 16 bits each
constexpr std::size_t kChecksumBytes = 4;

// This is 32-bit FNV-1a, which relies on unsigned wraparound. Any change to it makes records
// already saved fail to decode.
std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

template <typename T>
void Put(std::uint8_t* at, T value) {
  // Shifting rather than copying memory keeps the record the same whatever the byte order of the
  // machine.
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <typename T>
T Get(const std::uint8_t* at) {
  T value = 0;
  // Runs from the highest byte down, so the bytes 34 12 (hex) give 0x1234.
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | at[i]);
  return value;
}

// ---- The fields of version 2 ----

using EncodeProc = std::size_t (*)(const CSettings&, std::uint8_t*);
using DecodeProc = bool (*)(const std::uint8_t*, std::size_t, CSettings*);

struct CField {
  std::uint16_t tag;
  // In every record since version 2 began; a setting added later is not,
  // and a record without it gives the member's starting value.
  bool required;
  // LargestSettingsRecord adds these up, so `encode` must not write more than this.
  std::size_t maxBytes;  // of the value
  EncodeProc encode;
  DecodeProc decode;
};

// The width of a member in the record is that of its type; changing the type of a stored member
// changes the format.
template <auto Member>
using MemberType = std::remove_reference_t<decltype(std::declval<CSettings&>().*Member)>;

// A value of integer members, each little-endian at its own width, in order.
template <auto... Members>
std::size_t EncodeIntegers(const CSettings& settings, std::uint8_t* at) {
  std::size_t size = 0;
  ((Put(at + size, settings.*Members), size += sizeof(MemberType<Members>)), ...);
  return size;
}

template <auto... Members>
bool DecodeIntegers(const std::uint8_t* value, std::size_t length, CSettings* settings) {
  // The length must match exactly, so new members cannot be appended to an existing tag: older
  // records would be refused. They need a tag of their own.
  if (length != (sizeof(MemberType<Members>) + ...)) return false;
  std::size_t at = 0;
  ((settings->*Members = Get<MemberType<Members>>(value + at), at += sizeof(MemberType<Members>)),
   ...);
  return true;
}

template <auto... Members>
constexpr CField IntegerField(std::uint16_t tag, bool required) {
  return {tag, required, (sizeof(MemberType<Members>) + ...), &EncodeIntegers<Members...>,
          &DecodeIntegers<Members...>};
}

std::size_t EncodePath(const CSettings& settings, std::uint8_t* at) {
  // Keeps the value within the 2 * kMaxPath bytes that the table states for this field.
  const std::uint32_t length =
      settings.pathLength <= kMaxPath ? settings.pathLength : static_cast<std::uint32_t>(kMaxPath);
  for (std::uint32_t i = 0; i < length; ++i) Put<std::uint16_t>(at + 2 * i, settings.path[i]);
  return 2 * length;
}

bool DecodePath(const std::uint8_t* value, std::size_t length, CSettings* settings) {
  // An odd length would leave half a UTF-16 unit.
  if (length % 2 != 0 || length / 2 > kMaxPath) return false;
  settings->pathLength = static_cast<std::uint32_t>(length / 2);
  for (std::uint32_t i = 0; i < settings->pathLength; ++i) {
    settings->path[i] = static_cast<WCHAR>(Get<std::uint16_t>(value + 2 * i));
    if (settings->path[i] == 0) return false;  // a path cut short inside the record
  }
  settings->path[settings->pathLength] = 0;
  return true;
}

constexpr bool kRequired = true;

// Written in this order; the tags are published and never reused.
constexpr CField kFields[] = {
    IntegerField<&CSettings::flags>(1, kRequired),
    IntegerField<&CSettings::mode>(2, kRequired),
    IntegerField<&CSettings::segmentKB>(3, kRequired),
    {4, kRequired, 2 * kMaxPath, &EncodePath, &DecodePath},
    IntegerField<&CSettings::retainFiles, &CSettings::retainKB, &CSettings::retainFlags>(5, false),
    IntegerField<&CSettings::duration, &CSettings::cutFlags>(6, false),
};
constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

// What a decoded record must hold as a whole, whatever its version.
// The ring's and the duration's as their setters take them.
bool Valid(const CSettings& settings) {
  return (settings.mode & ~kFileModeOverwrite) == 0 &&
         CheckRetention(settings.retainFlags) == S_OK &&
         CheckSegmentDuration(settings.duration, settings.cutFlags) == S_OK;
}

// Walks the fields from `at` and must land exactly on `end`. It writes to `settings` as it goes,
// so after a failure the contents are partial and the caller must drop them.
bool DecodeFields(const std::uint8_t* at, const std::uint8_t* end, CSettings* settings) {
  bool seen[kFieldCount] = {};
  while (at != end) {
    if (static_cast<std::size_t>(end - at) < kFieldHeadBytes) return false;
    const std::uint16_t tag = Get<std::uint16_t>(at);
    const std::size_t length = Get<std::uint16_t>(at + 2);
    at += kFieldHeadBytes;
    // Compares with the bytes that are left, before `at` moves, so the pointer cannot pass `end`.
    if (length > static_cast<std::size_t>(end - at)) return false;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kFields[i].tag != tag) continue;
      // A second field with the same tag is refused rather than allowed to replace the first.
      if (seen[i] || !kFields[i].decode(at, length, settings)) return false;
      seen[i] = true;
    }
    at += length;  // a tag of a later filter, skipped
  }
  // An absent optional field is accepted and leaves its members as they were on entry.
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFields[i].required && !seen[i]) return false;
  }
  return true;
}

// Sets only what version 1 has at fixed offsets; the path is decoded separately, and the ring and
// duration members keep their starting values.
void DecodeVersion1(const std::uint8_t* bytes, CSettings* settings) {
  settings->flags = Get<std::uint32_t>(bytes + 8);
  settings->mode = Get<std::uint32_t>(bytes + 12);
  settings->segmentKB = Get<std::uint64_t>(bytes + 16);
}

bool IsAllZero(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

// Counts every field at its longest; a shorter path or an omitted optional field only makes a
// record smaller.
std::size_t LargestSettingsRecord() {
  std::size_t size = kV2HeaderBytes + kChecksumBytes;
  for (const CField& field : kFields) size += kFieldHeadBytes + field.maxBytes;
  return size;
}

bool CSettingsRecord::operator==(const CSettingsRecord& other) const {
  // Compares only the bytes in use, since what lies beyond `size` is not part of the record.
  return size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
}

void EncodeSettings(const CSettings& settings, CSettingsRecord* record) {
  std::uint8_t* bytes = record->bytes;
  std::memcpy(bytes, kTag, 4);
  Put<std::uint32_t>(bytes + 4, kSettingsVersion);
  std::size_t size = kV2HeaderBytes;
  for (const CField& field : kFields) {
    // The value goes in first, behind room for its head, because its length is not known until
    // then. When the field is skipped, `size` stays put and the next field or the checksum goes
    // over these bytes.
    const std::size_t length = field.encode(settings, bytes + size + kFieldHeadBytes);
    // A setting added later, at its starting value, is not written: what a
    // host saved that never set it stays the record it was.
    if (!field.required && IsAllZero(bytes + size + kFieldHeadBytes, length)) continue;
    Put<std::uint16_t>(bytes + size, field.tag);
    Put<std::uint16_t>(bytes + size + 2, static_cast<std::uint16_t>(length));
    size += kFieldHeadBytes + length;
  }
  // Must be filled in before the checksum, which covers the header too.
  Put<std::uint32_t>(bytes + 8, static_cast<std::uint32_t>(size - kV2HeaderBytes));
  Put<std::uint32_t>(bytes + size, Checksum(bytes, size));
  record->size = size + kChecksumBytes;
}

// S_OK with `needed` above `size` means that more bytes must be read before asking again. A
// version 1 record with a path of 10 units asks for its 28-byte header and then for 28 + 20 + 4 =
// 52 bytes.
HRESULT MeasureSettings(const std::uint8_t* bytes, std::size_t size, std::size_t* needed) {
  if (size < kSettingsLeadBytes) {
    *needed = kSettingsLeadBytes;
    return S_OK;
  }
  if (std::memcmp(bytes, kTag, 4) != 0) return E_FAIL;
  switch (Get<std::uint32_t>(bytes + 4)) {
    case 1: {
      if (size < kV1HeaderBytes) {
        *needed = kV1HeaderBytes;
        return S_OK;
      }
      const std::uint32_t length = Get<std::uint32_t>(bytes + 24);
      if (length > kMaxPath) return E_FAIL;  // longer than any path a record holds
      *needed = kV1HeaderBytes + 2 * static_cast<std::size_t>(length) + kChecksumBytes;
      return S_OK;
    }
    case 2: {
      if (size < kV2HeaderBytes) {
        *needed = kV2HeaderBytes;
        return S_OK;
      }
      const std::uint32_t fieldBytes = Get<std::uint32_t>(bytes + 8);
      // Bounds the size a caller is asked to read, as the checksum cannot be tested until the
      // whole record is there.
      if (fieldBytes > kSettingsMaxFieldBytes) return E_FAIL;
      *needed = kV2HeaderBytes + fieldBytes + kChecksumBytes;
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

HRESULT DecodeSettings(const std::uint8_t* bytes, std::size_t size, CSettings* settings) {
  std::size_t needed = 0;
  // The size must match exactly, so extra bytes at the end are refused just as a short record is.
  if (size < kSettingsLeadBytes || MeasureSettings(bytes, size, &needed) != S_OK ||
      needed != size) {
    return E_FAIL;
  }
  // The measure above saw the whole header: needed > size otherwise.
  const std::size_t checked = size - kChecksumBytes;
  if (Get<std::uint32_t>(bytes + checked) != Checksum(bytes, checked)) return E_FAIL;
  // Decoding fills a local copy, so the caller's settings stay untouched unless every check
  // passes.
  CSettings decoded;
  // MeasureSettings accepts versions 1 and 2 only, so the other branch is version 2.
  if (Get<std::uint32_t>(bytes + 4) == 1) {
    DecodeVersion1(bytes, &decoded);
    // The path takes all the bytes between header and checksum; the exact size match has already
    // tied that to the stored length.
    if (!DecodePath(bytes + kV1HeaderBytes, checked - kV1HeaderBytes, &decoded)) return E_FAIL;
  } else if (!DecodeFields(bytes + kV2HeaderBytes, bytes + checked, &decoded)) {
    return E_FAIL;
  }
  if (!Valid(decoded)) return E_FAIL;
  *settings = decoded;
  return S_OK;
}

}  // namespace tams
