// Feeds arbitrary bytes to the saved settings' reader, as Load reads a
// host's stream, both as they come and with their checksum made right (so
// that the fields behind it are reached), and checks what Load relies on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/SettingsRecord.h"

using namespace tams;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The limit of a record Load takes, typed in.
constexpr std::size_t kLargestLoaded = 4096;

// Load's reading: measure, read up to what is needed, measure again. The
// record's size, or 0 when it is refused or the bytes end inside it.
std::size_t Measured(const std::uint8_t* data, std::size_t size) {
  std::size_t have = 0, needed = kSettingsLeadBytes;
  for (int step = 0;; ++step) {
    Check(step < 4);  // the header tells the size in at most three
    if (needed > size) return 0;
    have = needed;
    if (MeasureSettings(data, have, &needed) != S_OK) return 0;
    Check(needed >= have && needed <= kLargestLoaded);
    if (needed == have) return have;
  }
}

bool SameSettings(const CSettings& a, const CSettings& b) {
  if (a.flags != b.flags || a.mode != b.mode || a.segmentKB != b.segmentKB ||
      a.pathLength != b.pathLength) {
    return false;
  }
  return std::memcmp(a.path, b.path, sizeof(WCHAR) * (a.pathLength + 1)) == 0;
}

void Decode(const std::uint8_t* data, std::size_t size) {
  CSettings settings;
  if (DecodeSettings(data, size, &settings) != S_OK) return;
  // Taken whole: what Load would have read is exactly these bytes.
  Check(Measured(data, size) == size);
  Check(settings.pathLength <= kMaxPath && settings.path[settings.pathLength] == 0);
  for (std::uint32_t i = 0; i < settings.pathLength; ++i) Check(settings.path[i] != 0);
  Check((settings.mode & ~1u) == 0);
  // What Save writes of them reads back as the same settings.
  CSettingsRecord again;
  EncodeSettings(settings, &again);
  Check(again.size <= LargestSettingsRecord());
  CSettings decoded;
  Check(DecodeSettings(again.bytes, again.size, &decoded) == S_OK);
  Check(SameSettings(decoded, settings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size: a read past the record is a read
  // past the allocation.
  const auto bytes = std::make_unique<std::uint8_t[]>(size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  Measured(bytes.get(), size);
  Decode(bytes.get(), size);
  if (size >= 4) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i + 4 < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    for (int i = 0; i < 4; ++i) bytes[size - 4 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
    Decode(bytes.get(), size);
  }
  return 0;
}
