// Test data and its comparison, for the tests of every level and platform:
// neither platform nor product headers.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace tams::test {

// Deterministic bytes that differ from one seed and one position to the
// next: the top byte of a 32-bit linear congruential generator, which
// repeats only after 4 GiB.
std::string Pattern(std::size_t length, unsigned seed);

// Equal bytes, or the sizes and where they first differ (binary content
// prints badly).
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// A 44.1 kHz 16-bit stereo PCM .wav file around `pcm` (whole frames).
std::string Wave(const std::string& pcm);

}  // namespace tams::test
