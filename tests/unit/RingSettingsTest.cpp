// The ring's and the time cuts' settings as a host meets them: the argument
// rules with the documented flag values typed in, the getters' null
// pointers, and a setting read whole while another thread changes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

#include "engine/RingSettings.h"

namespace tams::test {
namespace {

constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003u);

TEST(RingSettings, Retention) {
  struct Case {
    DWORD maxFiles;
    std::uint64_t maxKB;
    DWORD flags;
    HRESULT hr;
  };
  const Case cases[] = {
      {0, 0, 0, S_OK},
      {30, 0, 0, S_OK},
      {0, 20971520, 0, S_OK},
      {0, 0, 0x1, S_OK},  // keep what the disk holds
      {0xFFFFFFFFu, ~std::uint64_t{0}, 0x1, S_OK},
      {5, 5, 0x2, kInvalidArg},
      {5, 5, 0x3, kInvalidArg},
      {5, 5, 0x80000000u, kInvalidArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxFiles << " " << c.maxKB << " " << c.flags);
    CRingSettings settings;
    ASSERT_EQ(settings.SetRetention(7, 700, 0x1), S_OK);
    EXPECT_EQ(settings.SetRetention(c.maxFiles, c.maxKB, c.flags), c.hr);
    DWORD files = 1, flags = 1;
    std::uint64_t kb = 1;
    ASSERT_EQ(settings.GetRetention(&files, &kb, &flags), S_OK);
    const bool set = c.hr == S_OK;  // a refusal changes nothing
    EXPECT_EQ(files, set ? c.maxFiles : 7u);
    EXPECT_EQ(kb, set ? c.maxKB : 700u);
    EXPECT_EQ(flags, set ? c.flags : 0x1u);
  }
}

TEST(RingSettings, SegmentDuration) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t duration;
    DWORD flags;
    HRESULT hr;
  };
  const Case cases[] = {
      {0, 0, S_OK},           {1, 0, S_OK},
      {600000000, 0x1, S_OK}, {kMax, 0x1, S_OK},
      {0, 0x1, S_OK},         {-1, 0, kInvalidArg},
      {kMin, 0, kInvalidArg}, {-1, 0x1, kInvalidArg},
      {10, 0x2, kInvalidArg}, {10, 0xFFFFFFFFu, kInvalidArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duration << " " << c.flags);
    CRingSettings settings;
    ASSERT_EQ(settings.SetSegmentDuration(50, 0x1), S_OK);
    EXPECT_EQ(settings.SetSegmentDuration(c.duration, c.flags), c.hr);
    std::int64_t duration = 1;
    DWORD flags = 1;
    ASSERT_EQ(settings.GetSegmentDuration(&duration, &flags), S_OK);
    const bool set = c.hr == S_OK;
    EXPECT_EQ(duration, set ? c.duration : 50);
    EXPECT_EQ(flags, set ? c.flags : 0x1u);
  }
}

TEST(RingSettings, StartWithNothingSet) {
  CRingSettings settings;
  EXPECT_FALSE(settings.Retention().KeepsLedger());
  EXPECT_FALSE(settings.Cuts().Any());
}

TEST(RingSettings, NullPointersInTheGettersWriteNothing) {
  CRingSettings settings;
  ASSERT_EQ(settings.SetRetention(3, 4, 0x1), S_OK);
  ASSERT_EQ(settings.SetSegmentDuration(5, 0x1), S_OK);
  DWORD files = 99, flags = 99;
  std::uint64_t kb = 99;
  EXPECT_EQ(settings.GetRetention(nullptr, &kb, &flags), kPointer);
  EXPECT_EQ(settings.GetRetention(&files, nullptr, &flags), kPointer);
  EXPECT_EQ(settings.GetRetention(&files, &kb, nullptr), kPointer);
  EXPECT_EQ(settings.GetRetention(nullptr, nullptr, nullptr), kPointer);
  std::int64_t duration = 99;
  EXPECT_EQ(settings.GetSegmentDuration(nullptr, &flags), kPointer);
  EXPECT_EQ(settings.GetSegmentDuration(&duration, nullptr), kPointer);
  EXPECT_EQ(files, 99u);
  EXPECT_EQ(kb, 99u);
  EXPECT_EQ(flags, 99u);
  EXPECT_EQ(duration, 99);
}

// A rollover that meets a host's change sees the old ring or the new one,
// never the count of one and the size of the other: a mix could delete
// files that neither setting gives up.
TEST(RingSettings, ARetentionIsReadWhole) {
  CRingSettings settings;
  ASSERT_EQ(settings.SetRetention(5, 500, 0x1), S_OK);
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; i < 20000; ++i) {
      EXPECT_EQ(settings.SetRetention(7, 700, 0), S_OK);
      EXPECT_EQ(settings.SetRetention(5, 500, 0x1), S_OK);
    }
    done = true;
  });
  int mixed = 0;
  for (int reads = 0; !done || reads < 1000; ++reads) {
    const RetentionLimits limits = settings.Retention();
    const bool first = limits.maxFiles == 5 && limits.maxKB == 500 && limits.flags == 0x1;
    const bool second = limits.maxFiles == 7 && limits.maxKB == 700 && limits.flags == 0;
    if (!first && !second) ++mixed;
  }
  host.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace tams::test
