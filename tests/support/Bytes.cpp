/*
 * Builds deterministic test bytes and .wav images in memory, and compares byte strings with a
 * short report.
 */
#include "tests/support/Bytes.h"

#include <cstdint>

namespace tams::test {

std::string Pattern(std::size_t length, unsigned seed) {
  std::string data(length, '\0');
  // The + 1 keeps seed 0 from starting at state 0: its first step gives 1103527590, whose top byte
  // is 65, 'A'.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return data;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // When one string is a prefix of the other, the offset is the shorter length.
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at offset " << at;
}

std::string Wave(const std::string& pcm) {
  auto le32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // 36 is the 44-byte header less its first 8 bytes: 8 bytes of pcm give sizes 44 and 8.
  return "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
         le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(pcm.size()) + pcm;
}

}  // namespace tams::test
