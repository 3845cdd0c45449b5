// The ring's ledger on its own: which files a round of deletions takes for a
// count or a size, oldest first and never the current one; what a refused,
// a missing and a later deletion come to; the oldest on a volume; its
// memory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/Ledger.h"
#include "tests/support/SimStorage.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

constexpr DWORD kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
// The HRESULT form of ERROR_FILE_NOT_FOUND. The rounds below expect it for ERROR_PATH_NOT_FOUND as
// well, so one code stands for a file that was already gone.
constexpr HRESULT kGone = static_cast<HRESULT>(0x80070002u);

struct Deletion {
  std::string path;
  DeletionOutcome outcome;
  HRESULT hr;
  std::uint64_t bytes;
  // EXPECT_EQ compares whole vectors of these, so a round matches only if paths, outcomes, codes,
  // bytes and order all agree.
  bool operator==(const Deletion& o) const {
    return path == o.path && outcome == o.outcome && hr == o.hr && bytes == o.bytes;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Deletion. std::dec undoes std::hex, or the byte count after the code would print in hex too.
void PrintTo(const Deletion& d, std::ostream* os) {
  *os << "{" << d.path << ", " << static_cast<int>(d.outcome) << ", 0x" << std::hex
      << static_cast<std::uint32_t>(d.hr) << std::dec << ", " << d.bytes << "}";
}

// Files "f1", "f2"... on c:, each closed with its bytes; the last one stays
// current.
void Fill(CFileLedger* ledger, const std::vector<std::uint64_t>& closedBytes) {
  // Runs one step past the sizes, so there is one more file than there are sizes. {100, 200} gives
  // Append(f1, 0), Append(f2, 100), Append(f3, 200): the size passed with a file belongs to the
  // one before it, and f3 is left current.
  for (std::size_t i = 0; i <= closedBytes.size(); ++i) {
    const std::uint64_t previous = i == 0 ? 0 : closedBytes[i - 1];
    ASSERT_TRUE(ledger->Append(Wide("c:\\rec\\f" + std::to_string(i + 1)).c_str(), previous));
  }
}

// One round as the engine runs it after a new file opened: the next file,
// its deletion answered from `errors` (success for any other), until the
// ledger says none.
std::vector<Deletion> Round(CFileLedger* ledger, const RetentionLimits& limits,
                            std::uint64_t currentBytes,
                            const std::map<std::string, DWORD>& errors) {
  std::vector<Deletion> done;
  std::uint64_t after = 0;
  // `after` moves past each file tried, so one that was refused and is still in the ledger is not
  // offered twice in a round. A new call starts at 0 again and so gives that file another try.
  while (const LedgerFile* file = ledger->NextToDelete(limits, currentBytes, after)) {
    // Copied out before the result is recorded, because a successful deletion takes the entry out
    // of the ledger and `file` must not be read after that.
    const std::string path = Narrow(file->path.get());
    after = file->serial;
    const auto error = errors.find(path);
    const DeletionReport report =
        ledger->RecordDeletion(after, error == errors.end() ? ERROR_SUCCESS : error->second);
    done.push_back({path, report.outcome, report.hr, report.bytes});
    // No case expects as many as 101 deletions, so a list cut off here cannot equal the expected
    // one.
    if (done.size() > 100) break;  // a loop that never ends fails below
  }
  return done;
}

// Index 0 is the oldest file, so the list reads in the order in which the files were appended.
std::vector<std::string> Paths(const CFileLedger& ledger) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < ledger.Count(); ++i) paths.push_back(Narrow(ledger.At(i).path.get()));
  return paths;
}

TEST(Ledger, RoundsByCountAndSize) {
  using D = DeletionOutcome;
  struct Case {
    const char* what;
    // In the order files, KB, flags, where 0 sets no limit. A KB is 1024 bytes: with a limit of 2,
    // closed files of 1000 and 1000 and a current one of 48 make exactly 2048 and all stay, while
    // 49 makes 2049 and f1 goes.
    RetentionLimits limits;
    std::vector<std::uint64_t> closed;  // bytes of f1, f2, ...; one more file is current
    // Handed over with each question, since the ledger learns a file's size only when that file is
    // closed.
    std::uint64_t currentBytes;
    // A refused file still fills a place. With a limit of two and f1 to f4, a refusal of f1 costs
    // both f2 and f3, and f1 and f4 are left.
    std::map<std::string, DWORD> errors;
    std::vector<Deletion> deletions;
    std::vector<std::string> left;
  };
  const std::string f = "c:\\rec\\f";
  // The two size cases at the edge of 64 bits: 2^54 KB would be 2^64 bytes, which does not fit, so
  // it limits nothing. One KB less is 2^64 - 1024 bytes, and there f1 with 2^64 - 1 bytes has to
  // go. The sum with the two files of 1 byte would wrap round to 1, so a plain 64-bit addition
  // would wrongly keep f1.
  const Case cases[] = {
      {"no limit", {0, 0, 0}, {100, 100, 100}, 5, {}, {}, {f + "1", f + "2", f + "3", f + "4"}},
      {"exactly the count", {3, 0, 0}, {100, 100}, 5, {}, {}, {f + "1", f + "2", f + "3"}},
      {"one over the count",
       {3, 0, 0},
       {100, 200, 300},
       5,
       {},
       {{f + "1", D::kDeleted, S_OK, 100}},
       {f + "2", f + "3", f + "4"}},
      {"several over: oldest first",
       {2, 0, 0},
       {100, 200, 300, 400},
       5,
       {},
       {{f + "1", D::kDeleted, S_OK, 100},
        {f + "2", D::kDeleted, S_OK, 200},
        {f + "3", D::kDeleted, S_OK, 300}},
       {f + "4", f + "5"}},
      {"a ring of one keeps the current file",
       {1, 0, 0},
       {100},
       5,
       {},
       {{f + "1", D::kDeleted, S_OK, 100}},
       {f + "2"}},
      {"exactly the size", {0, 2, 0}, {1000, 1000}, 48, {}, {}, {f + "1", f + "2", f + "3"}},
      {"one byte over the size",
       {0, 2, 0},
       {1000, 1000},
       49,
       {},
       {{f + "1", D::kDeleted, S_OK, 1000}},
       {f + "2", f + "3"}},
      {"the current file alone past the size",
       {0, 1, 0},
       {10, 10},
       5000,
       {},
       {{f + "1", D::kDeleted, S_OK, 10}, {f + "2", D::kDeleted, S_OK, 10}},
       {f + "3"}},
      {"within the count, past the size",
       {10, 1, 0},
       {600, 600},
       0,
       {},
       {{f + "1", D::kDeleted, S_OK, 600}},
       {f + "2", f + "3"}},
      {"within the size, past the count",
       {2, 1000000, 0},
       {600, 600},
       0,
       {},
       {{f + "1", D::kDeleted, S_OK, 600}},
       {f + "2", f + "3"}},
      {"a size past 64 bits of bytes is no limit",
       {0, ~std::uint64_t{0} / 1024 + 1, 0},
       {~std::uint64_t{0}, ~std::uint64_t{0}},
       1,
       {},
       {},
       {f + "1", f + "2", f + "3"}},
      {"the largest size 64 bits count",
       {0, ~std::uint64_t{0} / 1024, 0},
       {~std::uint64_t{0}, 1},
       1,
       {},
       {{f + "1", D::kDeleted, S_OK, ~std::uint64_t{0}}},
       {f + "2", f + "3"}},
      {"the free-space flag alone deletes nothing here",
       {0, 0, 0x1},
       {100, 100},
       5,
       {},
       {},
       {f + "1", f + "2", f + "3"}},
      {"refused: kept, counted, and the next oldest goes",
       {2, 0, 0},
       {100, 200, 300},
       5,
       {{f + "1", kSharingViolation}},
       {{f + "1", D::kFailed, static_cast<HRESULT>(0x80070020u), 100},
        {f + "2", D::kDeleted, S_OK, 200},
        {f + "3", D::kDeleted, S_OK, 300}},
       {f + "1", f + "4"}},
      {"already gone",
       {2, 0, 0},
       {100, 200},
       5,
       {{f + "1", ERROR_FILE_NOT_FOUND}},
       {{f + "1", D::kDeleted, kGone, 100}},
       {f + "2", f + "3"}},
      {"its folder gone: gone too, with the same code",
       {2, 0, 0},
       {100, 200},
       5,
       {{f + "1", ERROR_PATH_NOT_FOUND}},
       {{f + "1", D::kDeleted, kGone, 100}},
       {f + "2", f + "3"}},
      {"every one refused: each tried once",
       {1, 0, 0},
       {100, 200},
       5,
       {{f + "1", ERROR_ACCESS_DENIED}, {f + "2", ERROR_ACCESS_DENIED}},
       {{f + "1", D::kFailed, static_cast<HRESULT>(0x80070005u), 100},
        {f + "2", D::kFailed, static_cast<HRESULT>(0x80070005u), 200}},
       {f + "1", f + "2", f + "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new ledger for each case, so that no refusal remembered from one case turns a kFailed of
    // the next into kFailedAgain.
    CFileLedger ledger;
    Fill(&ledger, c.closed);
    // Has to come before the look at the paths, since the round is what changes the ledger.
    EXPECT_EQ(Round(&ledger, c.limits, c.currentBytes, c.errors), c.deletions);
    EXPECT_EQ(Paths(ledger), c.left);
  }
}

TEST(Ledger, ARefusedFileIsReportedOnceAndRetriedAtEachLaterRound) {
  using D = DeletionOutcome;
  CFileLedger ledger;
  const RetentionLimits ring = {2, 0, 0};
  const std::string f = "c:\\rec\\f";
  const HRESULT sharing = static_cast<HRESULT>(0x80070020u);
  Fill(&ledger, {100});  // f1, f2 current
  // The 200 closes f2. Three files against a limit of two means that one has to go, and the oldest
  // is the one held.
  ASSERT_TRUE(ledger.Append(Wide(f + "3").c_str(), 200));
  const std::map<std::string, DWORD> held = {{f + "1", kSharingViolation}};
  // Held by a reader: reported, kept and counted, so f2 goes in its place.
  EXPECT_EQ(Round(&ledger, ring, 5, held),
            (std::vector<Deletion>{{f + "1", D::kFailed, sharing, 100},
                                   {f + "2", D::kDeleted, S_OK, 200}}));
  // The next rollover: still held, not reported again.
  ASSERT_TRUE(ledger.Append(Wide(f + "4").c_str(), 300));
  // Now f1, f3 and f4 are there, one too many again. f1 is asked for first because the new round
  // starts from the oldest, and kFailedAgain is how a caller can tell a repeated refusal from a
  // first one.
  EXPECT_EQ(Round(&ledger, ring, 5, held),
            (std::vector<Deletion>{{f + "1", D::kFailedAgain, sharing, 100},
                                   {f + "3", D::kDeleted, S_OK, 300}}));
  // The reader let go: f1 goes at the rollover after, and the ring is whole.
  ASSERT_TRUE(ledger.Append(Wide(f + "5").c_str(), 400));
  // Of f1, f4 and f5 only f1 has to go. Once it is deleted the count is two, so the round stops
  // there and f4 stays.
  EXPECT_EQ(Round(&ledger, ring, 5, {}),
            (std::vector<Deletion>{{f + "1", D::kDeleted, S_OK, 100}}));
  EXPECT_EQ(Paths(ledger), (std::vector<std::string>{f + "4", f + "5"}));
}

TEST(Ledger, AnAnswerAfterAClearFindsNothing) {
  CFileLedger ledger;
  Fill(&ledger, {100, 200});
  const LedgerFile* oldest = ledger.NextToDelete({1, 0, 0}, 0, 0);
  ASSERT_NE(oldest, nullptr);
  // The number is taken before Clear, as `oldest` points at an entry that does not outlive it.
  const std::uint64_t serial = oldest->serial;
  ledger.Clear();  // a host started another recording meanwhile
  EXPECT_EQ(ledger.Count(), 0u);
  // The same paths and sizes again, so only the serial can tell the new f1 from the old one.
  // Serials must therefore not start over at a Clear, or the late answer would drop an entry of
  // the new recording.
  Fill(&ledger, {100, 200});
  EXPECT_EQ(ledger.RecordDeletion(serial, ERROR_SUCCESS).outcome, DeletionOutcome::kNotInLedger);
  EXPECT_EQ(ledger.Count(), 3u);
  EXPECT_EQ(ledger.NextToDelete({0, 0, 0}, 0, 0), nullptr);
}

TEST(Ledger, ClosedFilesKeepTheirBytesAndNoneIsCurrentAfterAClose) {
  CFileLedger ledger;
  ASSERT_TRUE(ledger.Append(W16("c:\\a"), 0));
  ASSERT_TRUE(ledger.Append(W16("c:\\b"), 700));
  // 700 for the closed file and 9 for the current one, whose size comes from the argument.
  EXPECT_EQ(ledger.TotalBytes(9), 709u);
  ledger.CloseCurrent(1009);
  EXPECT_FALSE(ledger.At(1).current);
  // 700 + 1009. With no current file the argument must not be added, which is why it is such a
  // large number here.
  EXPECT_EQ(ledger.TotalBytes(123456), 1709u);
  // With nothing current, every file may go.
  const LedgerFile* next = ledger.NextToDelete({1, 0, 0}, 0, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Narrow(next->path.get()), "c:\\a");
  // Nothing was recorded for the first file, so the count is still two against a limit of one.
  // Passing its serial leads on to the last file, which could not be offered while it was current.
  EXPECT_EQ(ledger.NextToDelete({1, 0, 0}, 0, next->serial)->serial, ledger.At(1).serial);
}

TEST(Ledger, OldestOnAVolume) {
  CFileLedger ledger;
  // Mixes letter case, a "\\?\" prefix and share paths, with other volumes in between. c:\a4 comes
  // last, so it is the current file and must be missing from the c: lists.
  const char* files[] = {"d:\\x1", "c:\\rec\\a1",   "\\\\srv\\share\\s1",
                         "C:\\a2", "\\\\?\\c:\\a3", "\\\\SRV\\Share\\s2",
                         "c:\\a4"};
  for (const char* file : files) ASSERT_TRUE(ledger.Append(Wide(file).c_str(), 10));
  struct Case {
    const char* volume;
    std::vector<std::string> inOrder;  // the current c:\a4 never
  };
  const Case cases[] = {
      {"c:", {"c:\\rec\\a1", "C:\\a2", "\\\\?\\c:\\a3"}},
      {"C:", {"c:\\rec\\a1", "C:\\a2", "\\\\?\\c:\\a3"}},
      {"d:", {"d:\\x1"}},
      {"e:", {}},
      {"\\\\srv\\share\\", {"\\\\srv\\share\\s1", "\\\\SRV\\Share\\s2"}},
      {"\\\\srv\\other\\", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    std::vector<std::string> found;
    std::uint64_t after = 0;
    // Nothing is deleted in this loop, so the serial handed back is all that moves it on. Without
    // it the same oldest file would come back for ever.
    while (const LedgerFile* file = ledger.OldestOnVolume(Wide(c.volume).c_str(), after)) {
      found.push_back(Narrow(file->path.get()));
      after = file->serial;
    }
    EXPECT_EQ(found, c.inOrder);
  }
}

TEST(Ledger, NoMemoryForAFileLeavesItUntrackedAndTheRestAsItWas) {
  for (int k = 1; k <= 2; ++k) {  // the path's copy, then the array's growth
    SCOPED_TRACE(k);
    CFileLedger ledger;
    // Eight files, so that the ninth makes the array grow. With a place still free, the second
    // allocation that k = 2 is to fail would not happen.
    for (int i = 1; i <= 8; ++i)
      ASSERT_TRUE(ledger.Append(Wide("c:\\f" + std::to_string(i)).c_str(), 10));
    FailAllocation(k);
    const bool appended = ledger.Append(W16("c:\\f9"), 77);
    // Switched off straight after the call, so that the failure is confined to the one Append
    // under test.
    FailAllocation(0);
    EXPECT_FALSE(appended);
    ASSERT_EQ(ledger.Count(), 8u);
    // The failed Append still closes the file before it: f8 takes its 77 bytes and is no longer
    // current. The engine has moved on to f9 by then, so f8 must not stay protected as if it were
    // being written.
    EXPECT_FALSE(ledger.At(7).current);
    EXPECT_EQ(ledger.At(7).bytes, 77u);
    // f9 is not known: a round can take any of the eight, never f9.
    std::uint64_t after = 0;
    int rounds = 0;
    while (const LedgerFile* file = ledger.NextToDelete({1, 0, 0}, 0, after)) {
      EXPECT_NE(Narrow(file->path.get()), "c:\\f9");
      after = file->serial;
      ASSERT_EQ(ledger.RecordDeletion(after, ERROR_SUCCESS).outcome, DeletionOutcome::kDeleted);
      ++rounds;
    }
    // Eight known files against a limit of one: f1 to f7 go and f8 is left. f9 does not count
    // towards the limit.
    EXPECT_EQ(rounds, 7);
  }
}

TEST(Ledger, ItsMemoryStaysBoundedOverALongRing) {
  // Both widths align the 64-bit fields to 8 bytes.
  static_assert(sizeof(LedgerFile) == 32, "the host guide gives the ledger's memory per file");
  CFileLedger ledger;
  const RetentionLimits ring = {5, 0, 0};
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(ledger.Append(Wide("c:\\rec\\show_" + std::to_string(i) + ".mpg").c_str(), 100));
    Round(&ledger, ring, 9, {});
    // Append brings the count to six at most and the round takes it back to five, so the ledger
    // does not grow with the length of the recording.
    ASSERT_LE(ledger.Count(), 5u);
  }
  // Places of deleted files have to be used again for this to hold: 2000 files passed through,
  // with at most six present at a time.
  EXPECT_LE(ledger.Capacity(), 8u);
  // The last file is show_1999, so the five that are kept start at show_1995.
  EXPECT_EQ(Narrow(ledger.At(0).path.get()), "c:\\rec\\show_1995.mpg");
  ledger.Clear();
  // Clear gives the array back as well as emptying it, so an idle ledger holds no room.
  EXPECT_EQ(ledger.Capacity(), 0u);
}

TEST(Ledger, KeptOnlyForARecordingThatMayLoseFiles) {
  struct Case {
    RetentionLimits limits;
    bool keeps;
  };
  const Case cases[] = {
      {{0, 0, 0}, false},  {{1, 0, 0}, true},   {{0, 1, 0}, true},
      {{0, 0, 0x1}, true}, {{5, 5, 0x1}, true},
  };
  for (const Case& c : cases) {
    // One limit or the flag is enough. The flag counts although it makes no round delete anything,
    // because freeing space on a volume needs to know the oldest file there.
    EXPECT_EQ(c.limits.KeepsLedger(), c.keeps)
        << c.limits.maxFiles << " " << c.limits.maxKB << " " << c.limits.flags;
  }
}

}  // namespace
}  // namespace tams::test
