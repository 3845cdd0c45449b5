// Cuts by time on their own: timed samples, untimed ones on the clock, time
// going back, length and duration together, and sync points with the limits
// that never wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/TimeCut.h"

namespace tams::test {
namespace {

using R = CutReason;
constexpr std::int64_t kSecond = 10000000;  // 100 ns units

// The two flags go straight into Decide as the answers of the size tests, so a row can combine
// them with any time without writing bytes. `clock` matters for a timed step too: when that step
// cuts, Play opens the next file at it.
struct Step {
  bool timed;
  std::int64_t start;
  bool sync;
  std::uint64_t clock;  // the storage's clock when the sample arrives
  R expected;
  bool length = false;  // the segment length's test says the limit is reached
  bool limit = false;   // the ceiling's or the room's
};

// The clock stays 0, so a file opened after a cut at a timed sample counts as opened at 0.
constexpr Step T(std::int64_t start, R expected, bool sync = true) {
  return {true, start, sync, 0, expected};
}
constexpr Step U(std::uint64_t clock, R expected, bool sync = true) {
  return {false, 0, sync, clock, expected};
}
// Works on a copy, so it can wrap T or U inside a table row. `expected` is left as given, because
// a length reached away from a sync point may have to yield kNone.
constexpr Step Length(Step s) {
  s.length = true;
  return s;
}
constexpr Step Limit(Step s) {
  s.limit = true;
  return s;
}

// `clockReads` counts the calls Decide makes to its clock callback, not the samples played.
struct Run {
  std::vector<R> reasons;
  int clockReads = 0;
};

// The samples of `steps` in turn, as the engine meets them: a file opened at
// clock `openedAt`, and after each cut a new file opened at the sample's
// clock and started with that sample.
Run Play(const CutSettings& settings, std::uint64_t openedAt, const std::vector<Step>& steps) {
  Run run;
  CTimeCut cut;
  cut.OnFileOpened(openedAt);
  for (const Step& s : steps) {
    // The order here is timed, sync, start, while Step has the start before the sync flag; the
    // initialiser is positional.
    const SampleTimes marks = {s.timed, s.sync, s.start};
    // The clock goes in as a callable, so that Decide chooses whether to read it and each read can
    // be counted.
    const R reason = cut.Decide(settings, marks, s.length, s.limit, [&] {
      ++run.clockReads;
      return s.clock;
    });
    run.reasons.push_back(reason);
    // After kNone nothing more is called: Decide has to take note of the sample itself. After a
    // cut the sample belongs to the next file, so the opening comes first and Admit then makes it
    // that file's first sample. With ten seconds and a cut at 10 s, the next cut is therefore due
    // at 20 s.
    if (reason != R::kNone) {
      cut.OnFileOpened(s.clock);
      cut.Admit(marks);
    }
  }
  return run;
}

std::vector<R> Expected(const std::vector<Step>& steps) {
  std::vector<R> reasons;
  for (const Step& s : steps) reasons.push_back(s.expected);
  return reasons;
}

TEST(TimeCut, Table) {
  // The distance from kMin to kMax does not fit in a signed 64-bit integer; the row that uses both
  // still expects a duration cut.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const CutSettings tenSeconds = {10 * kSecond, 0};
  const CutSettings tenAtSync = {10 * kSecond, 0x1};
  // With no duration, the sync flag can only hold back a cut by length.
  const CutSettings syncOnly = {0, 0x1};
  const CutSettings none = {0, 0};
  struct Case {
    const char* what;
    CutSettings settings;
    // Applies to the first file only; later ones open at the clock of the sample that cut.
    std::uint64_t openedAt;
    std::vector<Step> steps;
  };
  // The first sample settles how a file is measured: by sample times if it is timed, else by the
  // clock since the opening. Going back moves the base: 100 s, 108 s, then 3 s puts the cut at 13
  // s. A cut already waiting for a sync point survives that: from 5 s, 15 s calls for it, 1 s goes
  // back, and the sync point at 2 s cuts. A waiting cut also keeps its reason, so kLength comes at
  // a later sample whose own length flag is false. In the last row the clock is below the opening,
  // where a plain unsigned subtraction would wrap to a huge age.
  const Case cases[] = {
      {"from the first sample's start, reached exactly",
       tenSeconds,
       0,
       {T(0, R::kNone), T(5 * kSecond, R::kNone), T(10 * kSecond - 1, R::kNone),
        T(10 * kSecond, R::kDuration), T(20 * kSecond - 1, R::kNone),
        T(20 * kSecond, R::kDuration)}},
      {"a stream that starts late measures from its own first time",
       tenSeconds,
       0,
       {T(1000 * kSecond, R::kNone), T(1009 * kSecond, R::kNone), T(1010 * kSecond, R::kDuration)}},
      {"a jump forward past the duration cuts",
       tenSeconds,
       0,
       {T(0, R::kNone), T(3600 * kSecond, R::kDuration), T(3601 * kSecond, R::kNone)}},
      {"time going back re-bases without a cut",
       tenSeconds,
       0,
       {T(100 * kSecond, R::kNone), T(108 * kSecond, R::kNone), T(3 * kSecond, R::kNone),
        T(12 * kSecond, R::kNone), T(13 * kSecond - 1, R::kNone), T(13 * kSecond, R::kDuration)}},
      {"untimed samples in a timed file never cut by time",
       tenSeconds,
       0,
       {T(0, R::kNone), U(99 * kSecond, R::kNone), T(10 * kSecond, R::kDuration)}},
      {"untimed: the clock from the opening",
       tenSeconds,
       100,
       {U(100, R::kNone), U(100 + 10 * kSecond - 1, R::kNone), U(100 + 10 * kSecond, R::kDuration),
        U(100 + 20 * kSecond - 1, R::kNone), U(100 + 20 * kSecond, R::kDuration)}},
      {"untimed first sample: later times do not count",
       tenSeconds,
       0,
       {U(0, R::kNone), T(500 * kSecond, R::kNone), U(10 * kSecond, R::kDuration)}},
      {"a first sample never cuts by time, however long the file was open",
       tenSeconds,
       0,
       {U(60 * kSecond, R::kNone), U(60 * kSecond + 1, R::kDuration)}},
      {"the length first",
       tenSeconds,
       0,
       {T(0, R::kNone), Length(T(kSecond, R::kLength)), T(2 * kSecond, R::kNone),
        T(11 * kSecond - 1, R::kNone), T(11 * kSecond, R::kDuration)}},
      {"the length at the first sample cuts before it",
       tenSeconds,
       0,
       {Length(T(0, R::kLength)), T(kSecond, R::kNone)}},
      {"no duration: the length alone",
       none,
       0,
       {T(0, R::kNone), T(kMax, R::kNone), Length(U(0, R::kLength))}},
      {"at sync: the duration waits for a sync point",
       tenAtSync,
       0,
       {T(0, R::kNone), T(10 * kSecond, R::kNone, false), T(11 * kSecond, R::kNone, false),
        T(12 * kSecond, R::kDuration, true), T(13 * kSecond, R::kNone, true),
        T(22 * kSecond - 1, R::kNone, true), T(22 * kSecond, R::kDuration, true)}},
      {"at sync: so does the length",
       syncOnly,
       0,
       {T(0, R::kNone, false), Length(T(1, R::kNone, false)), T(2, R::kNone, false),
        T(3, R::kLength, true), T(4, R::kNone, false)}},
      {"at sync: a pending cut stays called for after time goes back",
       tenAtSync,
       0,
       {T(5 * kSecond, R::kNone), T(15 * kSecond, R::kNone, false), T(1, R::kNone, false),
        T(2, R::kDuration, true)}},
      {"at sync: the ceiling or the room cut at once",
       tenAtSync,
       0,
       {T(0, R::kNone), T(10 * kSecond, R::kNone, false), Limit(T(11 * kSecond, R::kLimit, false)),
        T(12 * kSecond, R::kNone, false)}},
      {"the limits cut whatever else, also a first sample",
       none,
       0,
       {Limit(T(0, R::kLimit, false)), Limit(U(0, R::kLimit, false))}},
      {"times at the ends of their range",
       tenSeconds,
       0,
       {T(kMin, R::kNone), T(kMax, R::kDuration), T(kMin, R::kNone),
        T(kMin + 10 * kSecond - 1, R::kNone), T(kMin + 10 * kSecond, R::kDuration)}},
      {"an untimed file whose clock reads before its opening does not cut",
       tenSeconds,
       50 * kSecond,
       {U(50 * kSecond, R::kNone), U(0, R::kNone), U(60 * kSecond, R::kDuration)}},
  };
  // Play builds a new CTimeCut for each row, so no base or waiting cut carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Play(c.settings, c.openedAt, c.steps).reasons, Expected(c.steps));
  }
}

TEST(TimeCut, TheClockIsReadOnlyForAnUntimedFileWithADuration) {
  const CutSettings tenSeconds = {10 * kSecond, 0};
  // The last sample is untimed, but the file began with a timed one, so the clock is still not
  // needed.
  const std::vector<Step> timed = {T(0, R::kNone), T(kSecond, R::kNone), U(0, R::kNone)};
  EXPECT_EQ(Play(tenSeconds, 0, timed).clockReads, 0);
  const std::vector<Step> untimed = {U(0, R::kNone), U(1, R::kNone), U(2, R::kNone)};
  // Three samples give two reads, since a first sample cannot cut by time.
  EXPECT_EQ(Play(tenSeconds, 0, untimed).clockReads, 2);  // not for the first sample
  EXPECT_EQ(Play({0, 0x1}, 0, untimed).clockReads, 0);
}

TEST(TimeCut, SettingsOnlyAskedForWhenOneIsSet) {
  struct Case {
    CutSettings settings;
    bool any;
  };
  // A duration of one unit is enough to count as set, and so is the sync flag without a duration.
  const Case cases[] = {{{0, 0}, false}, {{1, 0}, true}, {{0, 0x1}, true}, {{kSecond, 0x1}, true}};
  for (const Case& c : cases) EXPECT_EQ(c.settings.Any(), c.any) << c.settings.duration;
}

// Calls Decide directly, because Play opens a new file only after a cut and here one opens without
// it.
TEST(TimeCut, ANewFileForgetsAPendingCut) {
  const CutSettings tenAtSync = {10 * kSecond, 0x1};
  CTimeCut cut;
  cut.OnFileOpened(0);
  auto never = [] { return std::uint64_t{0}; };
  EXPECT_EQ(cut.Decide(tenAtSync, {true, true, 0}, false, false, never), R::kNone);
  // Ten seconds are reached away from a sync point, so the cut is now waiting.
  EXPECT_EQ(cut.Decide(tenAtSync, {true, false, 10 * kSecond}, false, false, never), R::kNone);
  // A host switched files meanwhile: the new file measures from its own
  // first sample, and the cut called for in the old one is not made.
  cut.OnFileOpened(0);
  EXPECT_EQ(cut.Decide(tenAtSync, {true, true, 11 * kSecond}, false, false, never), R::kNone);
  // The sample before was the new file's first, which could not cut by time anyway. This one is a
  // sync point only 1 s in, so a cut left over from the old file would show here.
  EXPECT_EQ(cut.Decide(tenAtSync, {true, true, 12 * kSecond}, false, false, never), R::kNone);
  // 21 s less the new base of 11 s is exactly the duration.
  EXPECT_EQ(cut.Decide(tenAtSync, {true, true, 21 * kSecond}, false, false, never), R::kDuration);
}

}  // namespace
}  // namespace tams::test
