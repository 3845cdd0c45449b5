// The byte counters that hosts read without a lock while the writer counts:
// both forms (one 64-bit atomic, and two halves under a sequence count, the
// form of 32-bit builds) give back what was stored, and a reader on another
// thread never sees a value that was not stored, also across the 2^32 carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "engine/ByteCount.h"

namespace tams::test {
namespace {

template <typename T>
class ByteCountTest : public testing::Test {};

using Forms = testing::Types<CByteCountOf<false>, CByteCountOf<true>>;
TYPED_TEST_SUITE(ByteCountTest, Forms);

TYPED_TEST(ByteCountTest, GivesBackWhatWasStored) {
  const std::uint64_t values[] = {0,
                                  1,
                                  0xFFFFFFFFull,
                                  0x100000000ull,
                                  0x1FFFFFFFFull,
                                  0xFFFFFFFFFFFFFFFFull,
                                  0x123456789ABCDEF0ull};
  TypeParam count;
  EXPECT_EQ(0u, count.load(std::memory_order_relaxed));
  for (const std::uint64_t value : values) {
    count.store(value, std::memory_order_relaxed);
    EXPECT_EQ(value, count.load(std::memory_order_relaxed)) << std::hex << value;
  }
  const TypeParam initial(0x100000005ull);
  EXPECT_EQ(0x100000005ull, initial.load(std::memory_order_relaxed));
}

// The writer stores values whose halves are equal, counting up through the
// carry of the low half; a torn read would show two halves that differ, and
// a stale one a value below one read before it.
TYPED_TEST(ByteCountTest, AReaderSeesOnlyStoredValuesInOrder) {
  constexpr std::uint32_t kFirst = 0xFFFFFFFFu - 20000, kLast = kFirst + 40000;  // wraps
  auto pattern = [](std::uint32_t n) { return (std::uint64_t{n} << 32) | n; };
  TypeParam count(pattern(kFirst));
  std::thread writer([&] {
    for (std::uint32_t n = kFirst; n != kLast;)
      count.store(pattern(++n), std::memory_order_relaxed);
  });
  std::uint64_t previous = pattern(kFirst), reads = 0;
  bool ordered = true, whole = true;
  for (std::uint64_t seen = previous; seen != pattern(kLast); ++reads) {
    seen = count.load(std::memory_order_relaxed);
    whole = whole && (seen >> 32) == (seen & 0xFFFFFFFFu);
    // Counting by n, the value wraps once with it: compare by distance.
    ordered = ordered && static_cast<std::uint32_t>(seen) - kFirst >=
                             static_cast<std::uint32_t>(previous) - kFirst;
    previous = seen;
    if (!whole || !ordered) break;
  }
  writer.join();
  EXPECT_TRUE(whole) << "torn: " << std::hex << previous;
  EXPECT_TRUE(ordered) << "went back to " << std::hex << previous;
  EXPECT_GT(reads, 0u);
}

}  // namespace
}  // namespace tams::test
