// The ring of segments and the cuts by time through the engine, on simulated
// volumes with the test's clock: which files stay, the events of each
// deletion, the free-space mode on a small volume, deletions refused and
// files already gone, files the ring must never touch, and where a file is
// cut by time, by length and at sync points.
#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/support/EventKinds.h"
#include "tests/support/FaultStorage.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

using namespace tams::documented;  // the kinds

// The codes and flags as the documentation gives them.
constexpr HRESULT kGone = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kSharing = static_cast<HRESULT>(0x80070020u);
constexpr DWORD kFreeSpace = 0x1;  // TAMS_RETAIN_FREE_SPACE
constexpr DWORD kAtSync = 0x1;     // TAMS_CUT_AT_SYNC_POINT
constexpr std::int64_t kSecond = 10000000;

struct Seen {
  DWORD kind;
  HRESULT hr;
  std::string path;
  std::uint64_t fileBytes;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.kind << ", 0x" << std::hex << static_cast<std::uint32_t>(s.hr) << std::dec
             << ", " << s.path << ", " << s.fileBytes << "}";
}

struct Events {
  std::vector<Seen> seen;
  std::function<void(const TAMS_FILEWRITE_EVENT&)> then;
  static void CALLBACK Handler(const TAMS_FILEWRITE_EVENT* e, void* context) {
    auto* events = static_cast<Events*>(context);
    events->seen.push_back({e->dwKind, e->hr, Narrow(e->pszPath), e->ullFileBytes});
    if (events->then) events->then(*e);
  }
  std::vector<Seen> Of(DWORD kind) const {
    std::vector<Seen> found;
    for (const Seen& s : seen) {
      if (s.kind == kind) found.push_back(s);
    }
    return found;
  }
  std::vector<std::string> Opened() const {
    std::vector<std::string> paths;
    for (const Seen& s : Of(kEventOpened)) paths.push_back(s.path);
    return paths;
  }
};

class RingTest : public EngineTest {
 protected:
  RingTest() { Make(); }
  ~RingTest() override { engine.reset(); }  // it closes its files through the fault layer
  // An engine on the fault layer, for its clock and its refused removals.
  void Make() {
    engine.reset();
    events = Events{};
    engine = std::make_unique<CDumpEngine>(&faults);
    engine->Initialise();
    DWORD cookie = 0;
    EXPECT_EQ(engine->Advise(&Events::Handler, &events, &cookie), S_OK);
    ListenSimple();
  }
  void Start(const std::string& path, DWORD flags, std::uint64_t segmentKB) {
    engine->SetWriteFlags(flags);
    ASSERT_EQ(Set(path), S_OK);
    ASSERT_EQ(engine->SetSegmentLength(segmentKB, nullptr), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
  }
  HRESULT Timed(const std::string& data, std::int64_t start, bool sync = true) {
    return Internals().WriteSample(data.data(), static_cast<std::uint32_t>(data.size()),
                                   SampleTimes{true, sync, start});
  }
  HRESULT Untimed(const std::string& data, bool sync = true) {
    return Internals().WriteSample(data.data(), static_cast<std::uint32_t>(data.size()),
                                   SampleTimes{false, sync, 0});
  }
  // The files opened that are still on the disk, in the order opened, and
  // their bytes joined.
  std::vector<std::string> Kept() const {
    std::vector<std::string> kept;
    for (const std::string& path : events.Opened()) {
      if (Exists(path) && std::find(kept.begin(), kept.end(), path) == kept.end())
        kept.push_back(path);
    }
    return kept;
  }
  std::string Joined(const std::vector<std::string>& paths) const {
    std::string joined;
    for (const std::string& path : paths) joined += Read(path);
    return joined;
  }
  // Bytes of the files of one of the test's folders, as the disk holds them.
  std::uint64_t BytesIn(const std::string& folder) const {
    std::uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(storage.HostPath(folder)))
      bytes += entry.file_size();
    return bytes;
  }

  CFaultStorage faults{&storage, W16("c:")};
  Events events;
};

// ---- The ring by count and by size ----

TEST_F(RingTest, KeepsTheNewestFilesByCountAndBySize) {
  struct Case {
    const char* what;
    DWORD maxFiles;
    std::uint64_t maxKB;
    std::size_t buffer;  // each file takes one: 1 KB segments
    int buffers;
    std::size_t kept;
  };
  const Case cases[] = {
      {"a ring of 5 over 20 files", 5, 0, 600, 20, 5},
      {"exactly 5 files: none deleted", 5, 0, 600, 5, 5},
      {"one more: the oldest goes", 5, 0, 600, 6, 5},
      {"a ring of 1", 1, 0, 600, 4, 1},
      // 9 + 1015 bytes: 3 files hold 3 KB to the byte.
      {"3 KB to the byte", 0, 3, 1015, 8, 3},
      {"3 KB and 3 bytes over", 0, 3, 1016, 8, 2},
      {"the size before the count", 10, 2, 1015, 8, 2},
      {"the count before the size", 2, 100, 1015, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    ASSERT_EQ(engine->SetRetention(c.maxFiles, c.maxKB, 0), S_OK);
    const std::string dir = "c:\\ring" + std::to_string(&c - cases) + "\\";
    Start(dir + "show.mpg", FW_FLAG_SEGMENT, 1);
    std::vector<std::string> buffers;
    for (int i = 0; i < c.buffers; ++i) {
      buffers.push_back(Pattern(c.buffer, static_cast<unsigned>(i)));
      ASSERT_EQ(WriteBuffer(buffers.back()), S_OK);
    }
    const std::vector<std::string> opened = events.Opened();
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(c.buffers));
    // On the disk: exactly the newest files, and with them the stream's tail.
    const std::vector<std::string> newest(opened.end() - c.kept, opened.end());
    EXPECT_EQ(Kept(), newest);
    std::string tail;
    for (std::size_t i = buffers.size() - c.kept; i < buffers.size(); ++i) tail += buffers[i];
    EXPECT_TRUE(SameBytes(Joined(newest), tail));
    // Each deleted file announced once, oldest first, with its bytes.
    std::vector<Seen> deleted;
    for (std::size_t i = 0; i + c.kept < opened.size(); ++i) {
      deleted.push_back({kEventDeleted, S_OK, opened[i], 9 + c.buffer});
    }
    EXPECT_EQ(events.Of(kEventDeleted), deleted);
    EXPECT_TRUE(events.Of(kEventDeleteFailed).empty());
    EXPECT_LE(Internals().Ledger().Count(), c.kept);
  }
}

// A deletion comes after the buffer's write, with its events after the
// rollover's, and no lock held: another thread takes the engine's locks
// while the file is deleted.
TEST_F(RingTest, DeletesAfterTheWriteWithNoLockHeld) {
  class CWatchingRemoval final : public CForwardingStorage {
   public:
    explicit CWatchingRemoval(CStorage* target) : CForwardingStorage(target) {}
    DWORD RemoveFile(const WCHAR* path) override {
      if (onRemove) onRemove();
      return CForwardingStorage::RemoveFile(path);
    }
    std::function<void()> onRemove;
  };
  CWatchingRemoval watching(&storage);
  engine.reset();
  engine = std::make_unique<CDumpEngine>(&watching);
  engine->Initialise();
  DWORD cookie = 0;
  ASSERT_EQ(engine->Advise(&Events::Handler, &events, &cookie), S_OK);
  ASSERT_EQ(engine->SetRetention(1, 0, 0), S_OK);
  int removals = 0;
  watching.onRemove = [&] {
    ++removals;
    // The buffer that opened the new file is in it already.
    EXPECT_EQ(Read("c:\\rec\\show_1.mpg"), Pattern(600, 2));
    auto other = std::async(std::launch::async, [&] {
      std::uint64_t kb = 0;
      engine->SetSegmentLength(1, &kb);  // the receive lock
      engine->PauseWriting();            // the write lock
      engine->ResumeWriting();
    });
    ASSERT_EQ(other.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "a lock is held during the deletion";
  };
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(WriteBuffer(Pattern(600, 1)), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(600, 2)), S_OK);
  EXPECT_EQ(removals, 1);
  const std::vector<Seen> expected = {
      {kEventOpened, S_OK, "c:\\rec\\show.mpg", 9},
      {kEventClosed, S_OK, "c:\\rec\\show.mpg", 609},
      {kEventOpened, S_OK, "c:\\rec\\show_1.mpg", 9},
      {kEventDeleted, S_OK, "c:\\rec\\show.mpg", 609},
  };
  EXPECT_EQ(events.seen, expected);
  EXPECT_FALSE(Exists("c:\\rec\\show.mpg"));
  engine.reset();  // before the storage it closes its file through
}

TEST_F(RingTest, ARecordingWithNoLimitKeepsNoLedger) {
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(WriteBuffer(Pattern(600, i)), S_OK);
  EXPECT_EQ(Internals().Ledger().Count(), 0u);
  EXPECT_EQ(Internals().Ledger().Capacity(), 0u);
  EXPECT_EQ(Kept().size(), 30u);
  // A ring set mid-recording counts from the next file on: the 30 files of
  // before stay, and of the 5 after them the newest 2. One cleared again
  // gives its memory back.
  ASSERT_EQ(engine->SetRetention(2, 0, 0), S_OK);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(WriteBuffer(Pattern(600, 100 + i)), S_OK);
  EXPECT_EQ(Kept().size(), 32u);
  EXPECT_EQ(events.Of(kEventDeleted).size(), 3u);
  EXPECT_EQ(events.Of(kEventDeleted)[0].path, "c:\\rec\\show_30.mpg");
  ASSERT_EQ(engine->SetRetention(0, 0, 0), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(600, 200)), S_OK);
  EXPECT_EQ(Internals().Ledger().Capacity(), 0u);
}

// Without segments there is no ring: the one file is never deleted.
TEST_F(RingTest, NothingWithoutSegments) {
  ASSERT_EQ(engine->SetRetention(1, 1, kFreeSpace), S_OK);
  Start("c:\\one.mpg", 0, 1 << 30);
  ASSERT_EQ(WriteBuffer(Pattern(5000, 1)), S_OK);
  engine->CloseForGraph();
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(5000, 2)), S_OK);
  EXPECT_TRUE(events.Of(kEventDeleted).empty());
  EXPECT_EQ(Read("c:\\one.mpg"), Pattern(5000, 2));
}

// ---- Refused and missing files; what the ring never touches ----

TEST_F(RingTest, ARefusedDeletionIsReportedOnceAndTriedAgainAtEachRollover) {
  ASSERT_EQ(engine->SetRetention(2, 0, 0), S_OK);
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(WriteBuffer(Pattern(600, 0)), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(600, 1)), S_OK);  // show_1
  faults.FailRemove(32);                          // a reader without delete sharing
  ASSERT_EQ(WriteBuffer(Pattern(600, 2)), S_OK);  // show_2: show.mpg, show_1 refused
  ASSERT_EQ(WriteBuffer(Pattern(600, 3)), S_OK);  // show_3: show_2 refused too
  faults.FailRemove(0);
  ASSERT_EQ(WriteBuffer(Pattern(600, 4)), S_OK);  // show_4: all three go
  const std::vector<Seen> expected = {
      {kEventDeleteFailed, kSharing, "c:\\rec\\show.mpg", 609},
      {kEventDeleteFailed, kSharing, "c:\\rec\\show_1.mpg", 609},
      {kEventDeleteFailed, kSharing, "c:\\rec\\show_2.mpg", 609},
      {kEventDeleted, S_OK, "c:\\rec\\show.mpg", 609},
      {kEventDeleted, S_OK, "c:\\rec\\show_1.mpg", 609},
      {kEventDeleted, S_OK, "c:\\rec\\show_2.mpg", 609},
  };
  std::vector<Seen> seen = events.Of(kEventDeleteFailed);
  for (const Seen& s : events.Of(kEventDeleted)) seen.push_back(s);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Kept(), (std::vector<std::string>{"c:\\rec\\show_3.mpg", "c:\\rec\\show_4.mpg"}));
  // Writing never failed or waited for it.
  EXPECT_TRUE(SameBytes(Read("c:\\rec\\show_4.mpg"), Pattern(600, 4)));
}

TEST_F(RingTest, AFileAlreadyGoneLeavesTheLedgerWithItsCode) {
  ASSERT_EQ(engine->SetRetention(2, 0, 0), S_OK);
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(WriteBuffer(Pattern(600, 0)), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(600, 1)), S_OK);
  std::filesystem::remove(storage.HostPath("c:\\rec\\show.mpg"));  // a host deleted it
  ASSERT_EQ(WriteBuffer(Pattern(600, 2)), S_OK);
  EXPECT_EQ(events.Of(kEventDeleted),
            (std::vector<Seen>{{kEventDeleted, kGone, "c:\\rec\\show.mpg", 609}}));
  EXPECT_EQ(Internals().Ledger().Count(), 2u);
  ASSERT_EQ(WriteBuffer(Pattern(600, 3)), S_OK);
  EXPECT_EQ(events.Of(kEventDeleted).back(),
            (Seen{kEventDeleted, S_OK, "c:\\rec\\show_1.mpg", 609}));
}

// Files of an earlier recording, and a foreign file whose name a segment
// stepped around, stay; each start begins a new ledger.
TEST_F(RingTest, TouchesOnlyTheFilesOfTheCurrentRecording) {
  enum class Restart { kSetFileName, kRestartWriting, kStopAndRestart, kGraphStopAndStart };
  const struct {
    const char* what;
    Restart how;
  } cases[] = {
      {"SetFileName", Restart::kSetFileName},
      {"RestartWriting", Restart::kRestartWriting},
      {"StopWriting and RestartWriting", Restart::kStopAndRestart},
      {"a graph stop and start", Restart::kGraphStopAndStart},
  };
  auto restart = [&](Restart how) {
    switch (how) {
      case Restart::kSetFileName:
        ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
        ASSERT_EQ(engine->OpenForGraph(), S_OK);
        break;
      case Restart::kRestartWriting:
        ASSERT_EQ(engine->RestartWriting(), S_OK);
        break;
      case Restart::kStopAndRestart:
        ASSERT_EQ(engine->StopWriting(), S_OK);
        ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
        ASSERT_EQ(engine->RestartWriting(), S_OK);
        break;
      case Restart::kGraphStopAndStart:
        engine->CloseForGraph();
        ASSERT_EQ(engine->OpenForGraph(), S_OK);
        break;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine.reset();  // its files closed, the folder can go
    std::filesystem::remove_all(storage.HostPath("c:\\rec"));
    Make();
    storage.CreateFileWith("c:\\rec\\show_3.mpg", "foreign");
    ASSERT_EQ(engine->SetRetention(2, 0, 0), S_OK);
    Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(WriteBuffer(Pattern(600, i)), S_OK);
    const std::vector<std::string> first = Kept();
    ASSERT_EQ(first.size(), 2u);
    const std::size_t openedBefore = events.Opened().size();
    restart(c.how);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(WriteBuffer(Pattern(600, 10 + i)), S_OK);
    // Of the new recording, its two newest; the earlier recording's files
    // that the new one did not open again, and the foreign one, are there.
    const std::vector<std::string> opened = events.Opened();
    std::vector<std::string> second(opened.begin() + static_cast<long>(openedBefore), opened.end());
    for (const std::string& path : first) {
      if (std::find(second.begin(), second.end(), path) == second.end()) {
        EXPECT_TRUE(Exists(path)) << path;
      }
    }
    EXPECT_EQ(Read("c:\\rec\\show_3.mpg"), "foreign");
    std::size_t present = 0;
    for (const std::string& path : second) present += Exists(path) ? 1 : 0;
    EXPECT_EQ(present, 2u);
    EXPECT_TRUE(Exists(second.back()));
    for (const Seen& s : events.Of(kEventDeleted)) {
      EXPECT_NE(s.path, "c:\\rec\\show_3.mpg");
    }
  }
}

// ---- Free-space mode ----

TEST_F(RingTest, FreeSpaceKeepsRecordingOnASmallVolume) {
  struct Case {
    const char* what;
    DWORD flags;
    bool refuse;  // every deletion refused: the Parts' end follows
  };
  const Case cases[] = {
      {"on its own", FW_FLAG_SEGMENT, false},
      {"with drive changes allowed: it stays", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, false},
      {"nothing can be deleted: \"C\"", FW_FLAG_SEGMENT, true},
  };
  constexpr std::uint64_t kRoom = 64 * 1024;
  storage.AddDrive('d');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.reset();  // its files closed, the folder can go
    std::filesystem::remove_all(storage.HostPath("c:\\cam"));
    storage.Drive('c').available = kReserve + kRoom;
    Make();
    faults.FailRemove(c.refuse ? 5 : 0);
    ASSERT_EQ(engine->SetRetention(0, 0, kFreeSpace), S_OK);
    Start("c:\\cam\\show.mpg", c.flags, 16);
    std::string stream;
    for (int i = 0; i < 160; ++i) {  // ten times the room
      const std::string data = Pattern(4000 + i, static_cast<unsigned>(i));
      ASSERT_EQ(WriteBuffer(data), S_OK) << i;
      if (Internals().IsFinished()) break;
      stream += data;
      // The reserve to the byte: what the disk holds never passes the room.
      ASSERT_LE(BytesIn("c:\\cam"), kRoom) << i;
    }
    if (c.refuse) {
      EXPECT_EQ(notes.texts.back(), "C");
      EXPECT_EQ(events.Of(kEventNoRoom).size(), 1u);
      continue;
    }
    EXPECT_TRUE(std::find(notes.texts.begin(), notes.texts.end(), "C") == notes.texts.end());
    EXPECT_TRUE(events.Of(kEventNoRoom).empty());
    EXPECT_FALSE(std::filesystem::exists(storage.HostPath("d:\\show_1.mpg")));
    const std::vector<std::string> kept = Kept();
    ASSERT_GE(kept.size(), 2u);
    const std::string joined = Joined(kept);
    ASSERT_LE(joined.size(), stream.size());
    EXPECT_TRUE(SameBytes(joined, stream.substr(stream.size() - joined.size())))
        << "the kept files are the stream's tail";
    EXPECT_GE(events.Of(kEventDeleted).size(), 10u);
  }
}

// ---- Cuts by time ----

class TimeCutsTest : public RingTest {
 protected:
  // The sizes of the files opened, in order.
  std::vector<std::size_t> Sizes() const {
    std::vector<std::size_t> sizes;
    for (const std::string& path : events.Opened()) sizes.push_back(Read(path).size());
    return sizes;
  }
};

TEST_F(TimeCutsTest, TimedSamples) {
  struct Step {
    std::int64_t start;
    bool sync;
  };
  struct Case {
    const char* what;
    std::int64_t duration;
    DWORD flags;
    std::uint64_t segmentKB;
    std::vector<Step> samples;  // of 100 bytes each
    std::vector<std::size_t> sizes;
  };
  const std::int64_t s = kSecond;
  const Case cases[] = {
      {"every second, reached exactly",
       s,
       0,
       1000,
       {{0, true}, {s / 2, true}, {s - 1, true}, {s, true}, {2 * s - 1, true}, {2 * s, true}},
       {300, 200, 100}},
      {"time going back re-bases without a cut",
       s,
       0,
       1000,
       {{10 * s, true}, {3 * s, true}, {4 * s - 1, true}, {4 * s, true}},
       {300, 100}},
      {"the length first, then the duration",
       10 * s,
       0,
       1,
       {{0, true},
        {1, true},
        {2, true},
        {3, true},
        {4, true},
        {5, true},
        {6, true},
        {7, true},
        {8, true},
        {9, true},
        {10, true},
        {10 * s + 9, true},
        {10 * s + 10, true}},
       {1000, 200, 100}},
      {"at sync points only",
       s,
       kAtSync,
       1000,
       {{0, true}, {s, false}, {s + 1, false}, {s + 2, true}, {2 * s + 2, true}},
       {300, 100, 100}},
      {"the length waits for a sync point too",
       0,
       kAtSync,
       1,
       {{0, true},
        {1, false},
        {2, false},
        {3, false},
        {4, false},
        {5, false},
        {6, false},
        {7, false},
        {8, false},
        {9, false},
        {10, false},
        {11, true},
        {12, true}},
       {1100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    ASSERT_EQ(engine->SetSegmentDuration(c.duration, c.flags), S_OK);
    const std::string dir = "c:\\timed" + std::to_string(&c - cases) + "\\";
    Start(dir + "show.mpg", FW_FLAG_SEGMENT, c.segmentKB);
    std::string stream;
    for (const Step& step : c.samples) {
      const std::string data = Pattern(100, static_cast<unsigned>(stream.size()));
      ASSERT_EQ(Timed(data, step.start, step.sync), S_OK);
      stream += data;
    }
    EXPECT_EQ(Sizes(), c.sizes);
    EXPECT_TRUE(SameBytes(Joined(events.Opened()), stream));
  }
}

TEST_F(TimeCutsTest, UntimedSamplesOnTheClockFromTheOpening) {
  faults.SetTime(1000);
  ASSERT_EQ(engine->SetSegmentDuration(kSecond, 0), S_OK);
  Start("c:\\clock\\show.mpg", FW_FLAG_SEGMENT, 1000);
  faults.AdvanceTime(kSecond / 2);  // half of the file's second before its first sample
  ASSERT_EQ(Untimed(Pattern(100, 1)), S_OK);
  faults.AdvanceTime(kSecond / 2 - 1);
  ASSERT_EQ(Untimed(Pattern(100, 2)), S_OK);
  faults.AdvanceTime(1);  // a second since the opening
  ASSERT_EQ(Untimed(Pattern(100, 3)), S_OK);
  faults.AdvanceTime(kSecond - 1);
  ASSERT_EQ(Untimed(Pattern(100, 4)), S_OK);
  faults.AdvanceTime(1);
  ASSERT_EQ(Untimed(Pattern(100, 5)), S_OK);
  EXPECT_EQ(Sizes(), (std::vector<std::size_t>{200, 200, 100}));
  faults.SetTime(CFaultStorage::kAsBelow);
}

// The ceiling and the room never wait for a sync point: a file never passes
// them.
TEST_F(TimeCutsTest, TheRoomCutsAtOnceWhileASyncPointIsAwaited) {
  storage.Drive('c').available = kReserve + 10 * 1024;
  storage.AddDrive('d');
  Make();
  ASSERT_EQ(engine->SetSegmentDuration(kSecond, kAtSync), S_OK);
  Start("c:\\room\\show.mpg", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, 1000);
  std::string stream;
  for (int i = 0; i < 30; ++i) {
    const std::string data = Pattern(1000, static_cast<unsigned>(i));
    ASSERT_EQ(Timed(data, i * kSecond, /*sync=*/false), S_OK);
    stream += data;
  }
  const std::vector<std::size_t> sizes = Sizes();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_LT(sizes[0], 10u * 1024u);  // cut at the room, without a sync point
  EXPECT_EQ(events.Opened()[1], "d:\\show_1.mpg");
  EXPECT_TRUE(SameBytes(Joined(events.Opened()), stream));
}

TEST_F(TimeCutsTest, TheCeilingCutsAtOnceWhileASyncPointIsAwaited) {
  SimDrive fat;
  fat.fileSystem = Wide("FAT");
  fat.discardData = true;  // files of gigabytes
  storage.AddDrive('e', fat);
  storage.SetVersion({5, 1, 2});  // XP: FAT files below 2 GiB
  Make();
  ASSERT_EQ(engine->SetSegmentDuration(kSecond, kAtSync), S_OK);
  Start("e:\\big.mpg", FW_FLAG_SEGMENT, 0xFFFFFFFFull);
  std::string chunk(64 * kMiB, 'x');
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Timed(chunk, i * kSecond, /*sync=*/false), S_OK);
  ASSERT_GE(events.Of(kEventClosed).size(), 1u);
  const Seen first = events.Of(kEventClosed)[0];
  EXPECT_EQ(first.path, "e:\\big.mpg");
  EXPECT_EQ(first.fileBytes, 9 + 31 * 64 * kMiB);  // 32 would reach 2 GiB
}

}  // namespace
}  // namespace tams::test
