/*
 * Turns a CSettings into the byte record that CDump saves, and back again. Equal settings encode
 * to equal bytes, so CDump also compares two records to see whether a call changed a setting.
 * Loading takes two steps: CheckSettingsHeader tells from the first 28 bytes how many follow, then
 * DecodeSettings checks the whole record before it hands out a field.
 */
#include "control/SettingsRecord.h"

#include <cstring>

#include "engine/DumpEngine.h"

namespace tams {

namespace {

constexpr std::uint8_t kTag[4] = {'T', 'F', 'W', 'S'};

std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

// Bytes past size take no part, as they belong to no record.
bool CSettingsRecord::operator==(const CSettingsRecord& other) const {
  return size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
}

void EncodeSettings(const CSettings& settings, CSettingsRecord* record) {
  std::uint8_t* at = record->bytes;
  std::memcpy(at, kTag, 4);
  Put32(at + 4, kSettingsVersion);
  Put32(at + 8, settings.flags);
  Put32(at + 12, settings.mode);
  Put32(at + 16, static_cast<std::uint32_t>(settings.segmentKB));
  Put32(at + 20, static_cast<std::uint32_t>(settings.segmentKB >> 32));
  // A 3-unit path fills bytes 28 to 33, the checksum goes at 34 and the size is 38.
  const std::uint32_t length =
      settings.pathLength <= kMaxPath ? settings.pathLength : static_cast<std::uint32_t>(kMaxPath);
  Put32(at + 24, length);
  std::size_t size = kSettingsHeaderBytes;
  for (std::uint32_t i = 0; i < length; ++i) {
    at[size++] = static_cast<std::uint8_t>(settings.path[i]);
    at[size++] = static_cast<std::uint8_t>(settings.path[i] >> 8);
  }
  Put32(at + size, Checksum(at, size));
  record->size = size + 4;
}

HRESULT CheckSettingsHeader(const std::uint8_t* header, std::size_t* rest) {
  if (std::memcmp(header, kTag, 4) != 0) return E_FAIL;
  if (Get32(header + 4) != kSettingsVersion) return E_FAIL;
  // Load reads *rest bytes into a buffer of kSettingsMaxBytes, so this limit is what keeps that
  // read inside it.
  const std::uint32_t length = Get32(header + 24);
  if (length > kMaxPath) return E_FAIL;  // longer than any record this filter writes
  *rest = 2 * static_cast<std::size_t>(length) + 4;
  return S_OK;
}

HRESULT DecodeSettings(const std::uint8_t* bytes, std::size_t size, CSettings* settings) {
  std::size_t rest = 0;
  // The size is tested first because the header check reads 28 bytes without knowing how many
  // there are.
  if (size < kSettingsHeaderBytes || CheckSettingsHeader(bytes, &rest) != S_OK ||
      size != kSettingsHeaderBytes + rest) {
    return E_FAIL;
  }
  if (Get32(bytes + size - 4) != Checksum(bytes, size - 4)) return E_FAIL;
  // Filled aside, so a record refused halfway leaves the caller's settings untouched.
  CSettings decoded;
  decoded.flags = Get32(bytes + 8);
  decoded.mode = Get32(bytes + 12);
  if ((decoded.mode & ~kFileModeOverwrite) != 0) return E_FAIL;
  decoded.segmentKB = Get32(bytes + 16) | (static_cast<std::uint64_t>(Get32(bytes + 20)) << 32);
  decoded.pathLength = Get32(bytes + 24);
  for (std::uint32_t i = 0; i < decoded.pathLength; ++i) {
    const std::uint8_t* unit = bytes + kSettingsHeaderBytes + 2 * i;
    decoded.path[i] = static_cast<WCHAR>(unit[0] | (unit[1] << 8));
    if (decoded.path[i] == 0) return E_FAIL;  // a path cut short inside the record
  }
  decoded.path[decoded.pathLength] = 0;
  *settings = decoded;
  return S_OK;
}

}  // namespace tams
