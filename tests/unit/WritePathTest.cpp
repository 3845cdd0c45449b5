// The write path: segment limits, status texts, counters, failed writes and
// the retry in a new segment when a volume is full.
#include <functional>

#include "tests/support/ForwardingStorage.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

class WritePathTest : public EngineTest {
 protected:
  WritePathTest() { ListenSimple(); }
  void Start(const std::string& path, DWORD flags, std::uint64_t segmentKB) {
    engine->SetWriteFlags(flags);
    engine->SetSegmentLength(segmentKB, nullptr);
    ASSERT_EQ(Set(path), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
  }
  std::uint64_t Total() const {
    std::uint64_t total = 0;
    engine->GetByteCounts(nullptr, &total);
    return total;
  }
  std::uint64_t InFile() const {
    std::uint64_t file = 0;
    engine->GetByteCounts(&file, nullptr);
    return file;
  }
};

TEST_F(WritePathTest, SegmentSplitting) {
  struct Case {
    std::size_t buffer;
    int buffers;
    std::vector<std::size_t> sizes;  // of show.mpg, show_1.mpg, ...
  };
  const Case cases[] = {
      {512, 4, {512, 512, 512, 512}},    // 512 + 512 is not below 1024
      {1024, 3, {9, 1024, 1024, 1024}},  // the first already reaches the limit
      {3000, 2, {9, 3000, 3000}},        // larger than a segment: written whole
      {300, 7, {900, 900, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    Recreate();
    ListenSimple();
    const std::string dir = "c:\\rec" + std::to_string(c.buffer) + "\\";
    Start(dir + "show.mpg", FW_FLAG_SEGMENT, 1);
    std::string stream;
    for (int i = 0; i < c.buffers; ++i) {
      const std::string data = Pattern(c.buffer, static_cast<char>('a' + i));
      ASSERT_EQ(WriteBuffer(data), S_OK);
      stream += data;
    }
    std::string joined;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string name = dir + (i == 0 ? "show.mpg" : "show_" + std::to_string(i) + ".mpg");
      const std::string content = Read(name);
      EXPECT_EQ(content.size(), c.sizes[i]) << name;
      if (content != "tamsolite") joined += content;
    }
    EXPECT_TRUE(joined == stream) << "the files join back into the stream";
    EXPECT_FALSE(Exists(dir + "show_" + std::to_string(c.sizes.size()) + ".mpg"));
    EXPECT_EQ(Total(), stream.size());
    EXPECT_EQ(InFile(), 9 + c.sizes.back()) << "the marker counts once per file";
  }
}

TEST_F(WritePathTest, WithoutSegmentsTheLimitFinishesOnce) {
  Start("c:\\one.mpg", 0, 1);
  engine->SetSegmentLength(1, nullptr);
  ASSERT_EQ(WriteBuffer(Pattern(1000, 'a')), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(100, 'b')), S_OK);  // 1100 would reach 1024: finished
  ASSERT_EQ(WriteBuffer(Pattern(5, 'c')), S_OK);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"F"});
  EXPECT_TRUE(Internals().IsFinished());
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(Read("c:\\one.mpg"), Pattern(1000, 'a'));

  // Restart resumes in the same open file, after its last byte.
  ASSERT_EQ(engine->RestartWriting(), S_OK);
  EXPECT_EQ(Total(), 0u);
  ASSERT_EQ(WriteBuffer(Pattern(10, 'd')), S_OK);
  EXPECT_EQ(Read("c:\\one.mpg"), Pattern(1000, 'a') + Pattern(10, 'd'));
  EXPECT_EQ(InFile(), 9u + 1010u) << "not reset by RestartWriting";
}

// A status callback that restarts writing, after naming another file or
// not, is obeyed: the buffers after the one that reached the limit are
// recorded.
TEST_F(WritePathTest, RestartFromAStatusCallbackTakesEffect) {
  static CDumpEngine* target;
  static std::string later;
  struct Case {
    const char* text;
    DWORD flags;
    bool rename;
  };
  const Case cases[] = {
      {"F", 0, false},
      {"F", 0, true},
      {"C", FW_FLAG_SEGMENT, false},
      {"A", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.rename ? ", renamed" : ""));
    Recreate();
    target = engine.get();
    const std::string dir = "c:\\r" + std::to_string(++n) + "\\";
    later = c.rename ? dir + "later.mpg" : std::string();
    notes.texts.clear();
    engine->SetNotifyCallback([](const WCHAR* text) CALLBACK {
      NotifyLog::Simple(text);
      if (!later.empty()) target->SetFileName(Wide(later).c_str());
      target->RestartWriting();
    });
    storage.Drive('c').available = kReserve + (c.flags != 0 ? 2048 : kGiB);
    Start(dir + "first.mpg", c.flags, 2);
    // Without segments SetFileName replaced the length by what the file can take.
    if (c.flags == 0) engine->SetSegmentLength(2, nullptr);
    ASSERT_EQ(Internals().SegmentKB(), 2u);
    const std::string a = Pattern(2000, 'a');
    ASSERT_EQ(engine->Receive(a.data(), 2000), S_OK);
    ASSERT_EQ(engine->Receive(Pattern(100, 'b').data(), 100), S_OK);  // 2100 reaches 2048
    EXPECT_EQ(notes.texts, std::vector<std::string>{c.text});
    EXPECT_FALSE(Internals().IsFinished());
    const std::string after = Pattern(300, 'c') + Pattern(400, 'd');
    ASSERT_EQ(engine->Receive(after.data(), 300), S_OK);
    ASSERT_EQ(engine->Receive(after.data() + 300, 400), S_OK);
    if (c.rename) {
      EXPECT_TRUE(Read(dir + "first.mpg") == a);
      EXPECT_TRUE(Read(later) == after);
    } else {
      EXPECT_TRUE(Read(dir + "first.mpg") == a + after);
    }
    EXPECT_EQ(Total(), after.size());
  }
  storage.Drive('c').available = kReserve + kGiB;
}

TEST_F(WritePathTest, ZeroLengthSegmentIsAlwaysAtTheLimit) {
  Start("c:\\z.mpg", 0, 0);
  engine->SetSegmentLength(0, nullptr);  // SetFileName replaced it: no segment flag
  ASSERT_EQ(WriteBuffer(""), S_OK);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"F"});
  EXPECT_EQ(Read("c:\\z.mpg"), "tamsolite");
}

// With segments a length of 0 puts every buffer, an empty one too, into a
// segment of its own; the named file keeps only its marker.
TEST_F(WritePathTest, ZeroLengthSegmentsHoldOneBufferEach) {
  Start("c:\\z.mpg", FW_FLAG_SEGMENT, 0);
  const std::string a = Pattern(10, 'a'), b = Pattern(20, 'b');
  for (const std::string& buffer : {a, b, std::string()}) ASSERT_EQ(WriteBuffer(buffer), S_OK);
  EXPECT_EQ(notes.texts, (std::vector<std::string>{"c:\\z_1.mpg", "c:\\z_2.mpg", "c:\\z_3.mpg"}));
  EXPECT_EQ(Read("c:\\z.mpg"), "tamsolite");
  EXPECT_EQ(Read("c:\\z_1.mpg"), a);
  EXPECT_EQ(Read("c:\\z_2.mpg"), b);
  EXPECT_EQ(Read("c:\\z_3.mpg"), "tamsolite");
  EXPECT_EQ(Total(), a.size() + b.size());
}

TEST_F(WritePathTest, PausedBuffersAreDropped) {
  Start("c:\\p.mpg", 0, 1000);
  ASSERT_EQ(WriteBuffer("one"), S_OK);
  ASSERT_EQ(engine->PauseWriting(), S_OK);
  ASSERT_EQ(WriteBuffer("lost"), S_OK);
  EXPECT_EQ(Total(), 3u);
  ASSERT_EQ(engine->ResumeWriting(), S_OK);
  ASSERT_EQ(WriteBuffer("two"), S_OK);
  EXPECT_EQ(Read("c:\\p.mpg"), "onetwo");
  EXPECT_EQ(Internals().SegmentBytes(), 6u);
}

TEST_F(WritePathTest, LimitWithoutRoomRaisesStatusTexts) {
  struct Case {
    DWORD flags;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0x1, {"C"}},  // segments, no other drive allowed
      {0x3, {"A"}},  // segments and auto change disk, but no drive has room
  };
  for (const Case& c : cases) {
    Recreate();
    ListenSimple();
    notes.texts.clear();
    storage.Drive('c').available = kReserve + 2048;
    Start("c:\\full.mpg", c.flags, 100);
    ASSERT_EQ(Internals().SegmentKB(), 2u);
    ASSERT_EQ(WriteBuffer(Pattern(2000, 'a')), S_OK);
    ASSERT_EQ(WriteBuffer(Pattern(100, 'b')), S_OK);  // 2100 reaches 2048
    ASSERT_EQ(WriteBuffer(Pattern(100, 'c')), S_OK);
    EXPECT_EQ(notes.texts, c.texts) << "raised once";
    EXPECT_TRUE(Internals().IsFinished());
    EXPECT_TRUE(Internals().IsFileOpen());
    EXPECT_EQ(Read("c:\\full.mpg"), Pattern(2000, 'a'));
    storage.Drive('c').available = kReserve + kGiB;
  }
}

TEST_F(WritePathTest, FailedRolloverAtTheLimitRaisesNothing) {
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
  storage.FailCreate(ERROR_ACCESS_DENIED);
  ASSERT_EQ(WriteBuffer(Pattern(1024, 'a')), S_OK);
  EXPECT_TRUE(notes.texts.empty());
  EXPECT_TRUE(Internals().IsFinished());
  EXPECT_TRUE(Internals().IsFileOpen()) << "the current file stays as it was";
  EXPECT_EQ(engine->Receive("x", 1), S_OK) << "finished: dropped";
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "tamsolite");
}

TEST_F(WritePathTest, CountersAcrossARollover) {
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(WriteBuffer(Pattern(600, 'a')), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(700, 'b')), S_OK);
  EXPECT_EQ(InFile(), 9u + 700u);
  EXPECT_EQ(Total(), 1300u);
  EXPECT_EQ(Internals().SegmentBytes(), 700u);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"c:\\rec\\show_1.mpg"});
}

TEST_F(WritePathTest, StopAndRunKeepsTheSegmentCount) {
  Start("c:\\s.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(WriteBuffer(Pattern(600, 'a')), S_OK);
  engine->CloseForGraph();
  engine->OpenForGraph();
  EXPECT_EQ(Read("c:\\s.mpg"), "tamsolite");
  ASSERT_EQ(WriteBuffer(Pattern(600, 'b')), S_OK);  // 600 + 600 reaches the limit
  EXPECT_EQ(FileName(), "c:\\s_1.mpg");
}

// Room is 1 KB above the 40 MiB reserve: with exactly that much left a
// failed write is not taken for a full volume (with a byte less it moves on:
// DiskFullMovesTheBufferToAnotherDrive).
TEST_F(WritePathTest, FailedWriteWithRoomReturnsItsOwnError) {
  const struct {
    DWORD error, flags;
    std::uint64_t available;
    HRESULT expected;
  } cases[] = {
      {ERROR_WRITE_PROTECT, 0, 41943040ull + kGiB, static_cast<HRESULT>(0x80070013)},
      {ERROR_ACCESS_DENIED, FW_FLAG_SEGMENT, 41943040ull + kGiB, static_cast<HRESULT>(0x80070005)},
      {ERROR_DISK_FULL, FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, 41943040ull + 1024,
       static_cast<HRESULT>(0x80070070)},
  };
  for (const auto& [error, flags, available, expected] : cases) {
    SCOPED_TRACE(error);
    Recreate();
    storage.AddDrive('e');  // where a rollover would go
    Start("c:\\w.mpg", flags, 1000);
    ASSERT_EQ(WriteBuffer("abc"), S_OK);
    storage.Drive('c').available = available;
    storage.FailWrite(error);
    EXPECT_EQ(WriteBuffer("def"), expected);
    EXPECT_EQ(Total(), 3u) << "nothing counted";
    EXPECT_FALSE(Internals().IsFinished());
    ASSERT_EQ(WriteBuffer("ghi"), S_OK) << "the same file takes the next buffer";
    EXPECT_EQ(Read("c:\\w.mpg"), "abcghi");
  }
}

TEST_F(WritePathTest, DiskFullWithoutSegmentsIsTheFoldedError) {
  Start("c:\\w.mpg", 0, 1000);
  storage.Drive('c').available = kReserve;
  storage.Drive('c').writable = 0;
  EXPECT_EQ(WriteBuffer("abc"), static_cast<HRESULT>(0x80070070));
  EXPECT_TRUE(notes.texts.empty());
}

TEST_F(WritePathTest, DiskFullMovesTheBufferToAnotherDrive) {
  storage.AddDrive('d', {.type = DRIVE_CDROM});
  storage.AddDrive('e');
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, 1000);
  ASSERT_EQ(WriteBuffer(Pattern(100, 'a')), S_OK);
  storage.Drive('c').available = kReserve + 1023;  // full above the reserve
  storage.Drive('c').writable = 0;
  ASSERT_EQ(WriteBuffer(Pattern(200, 'b')), S_OK);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"e:\\show_1.mpg"});
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), Pattern(100, 'a'));
  EXPECT_EQ(Read("e:\\show_1.mpg"), Pattern(200, 'b'));
  EXPECT_EQ(Total(), 300u);
  EXPECT_EQ(InFile(), 9u + 200u);
}

TEST_F(WritePathTest, FullMidBufferLosesNothing) {
  // A volume that fills, or a file that reaches its size limit, under a
  // buffer: the part that fitted is taken back and the whole buffer starts
  // the new segment; where the platform cannot take it back, only the rest
  // moves.
  struct Case {
    const char* name;
    bool tooLarge;  // the file's limit, with room on c:; else c: fills
    bool cutBack;
    char next;          // the drive of the next segment
    std::size_t first;  // bytes left in the first file
  };
  const Case cases[] = {
      {"full", false, true, 'e', 100},
      {"full_kept", false, false, 'f', 150},
      {"too_large", true, true, 'c', 100},
      {"too_large_kept", true, false, 'c', 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recreate();
    storage.cutBackWorks = c.cutBack;
    storage.Drive('c').available = kReserve + kGiB;
    storage.Drive('c').writable = -1;
    storage.Drive('c').fileLimit = -1;
    const std::string dir = std::string("c:\\") + c.name + "\\";
    if (c.next != 'c') storage.AddDrive(c.next);
    for (char other = 'e'; other < c.next; ++other) storage.Drive(other).type = DRIVE_CDROM;
    Start(dir + "show.mpg", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, 1000);
    ASSERT_EQ(WriteBuffer(Pattern(100, 'a')), S_OK);
    if (c.tooLarge) {
      storage.Drive('c').fileLimit = 300;  // the next write lands 200, then fails
    } else {
      storage.Drive('c').available = kReserve + 60;
      storage.Drive('c').writable = 50;  // the next write lands short, then fails
    }
    const std::string buffer = Pattern(300, 'b');
    ASSERT_EQ(WriteBuffer(buffer), S_OK);
    const std::string first = Read(dir + "show.mpg");
    const std::string second =
        Read(c.next == 'c' ? dir + "show_1.mpg" : std::string(1, c.next) + ":\\show_1.mpg");
    EXPECT_EQ(first.size(), c.first);
    EXPECT_TRUE(first + second == Pattern(100, 'a') + buffer) << "each byte exactly once";
    EXPECT_EQ(Total(), 400u);
  }
}

TEST_F(WritePathTest, FailedWriteLeavesNoFragment) {
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1000);
  ASSERT_EQ(WriteBuffer(Pattern(100, 'a')), S_OK);
  storage.Drive('c').available = kReserve + 2000;  // room: no rollover
  storage.Drive('c').writable = 50;
  EXPECT_EQ(WriteBuffer(Pattern(300, 'b')), static_cast<HRESULT>(0x80070070));
  EXPECT_EQ(Total(), 100u);
  storage.Drive('c').writable = -1;
  ASSERT_EQ(WriteBuffer(Pattern(10, 'c')), S_OK);
  EXPECT_TRUE(Read("c:\\rec\\show.mpg") == Pattern(100, 'a') + Pattern(10, 'c'));
}

TEST_F(WritePathTest, DiskFullWithoutMovingIsAFailureWithoutText) {
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1000);
  ASSERT_EQ(WriteBuffer("abc"), S_OK);
  storage.Drive('c').available = kReserve;
  storage.Drive('c').writable = 0;
  EXPECT_EQ(WriteBuffer("def"), E_FAIL);
  EXPECT_TRUE(notes.texts.empty());
  EXPECT_FALSE(Internals().IsFinished());
  EXPECT_TRUE(Internals().IsFileOpen());
}

TEST_F(WritePathTest, RetryThatFailsAgainReturnsItsError) {
  storage.AddDrive('e');
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, 1000);
  storage.Drive('c').available = kReserve;
  storage.FailWrite(ERROR_DISK_FULL, 1);  // the data write on c:
  storage.Drive('e').writable = 9;        // e: takes the marker, not the data
  EXPECT_EQ(WriteBuffer("data"), static_cast<HRESULT>(0x80070070));
  EXPECT_EQ(FileName(), "e:\\show_1.mpg");
  EXPECT_EQ(Total(), 0u);
}

// The file on a FAT volume under XP may not reach 2 GiB (2097152 KB), even
// when SetSegmentLength restarted the segment count while it stayed open.
class CeilingTest : public WritePathTest {
 protected:
  CeilingTest() {
    storage.SetVersion({5, 1, VER_PLATFORM_WIN32_NT});
    storage.AddDrive(
        'e',
        {.fileSystem = Wide("FAT"), .available = 41943040ull + 64 * kGiB, .discardData = true});
    Recreate();
    ListenSimple();
  }
  // 1.5 GiB into e:\show.ts, then the segment count starts again at 0.
  void FillAndRestartTheCount(DWORD flags) {
    Start("e:\\show.ts", flags, 3 * 1024 * 1024);
    ASSERT_EQ(Internals().MaxFileKBValue(), 2097152u);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(Write(buffer), S_OK);
    ASSERT_EQ(InFile(), 9u + 1610612736u);
    engine->SetSegmentLength(3 * 1024 * 1024, nullptr);
  }
  HRESULT Write(const std::string& data) { return WriteBuffer(data); }
  const std::string buffer = std::string(64 * kMiB, 'x');
};

// To the byte: 1.5 GiB + 7 buffers of 64 MiB and one of 64 MiB less a byte
// bring the data to 2147483647 bytes, one below the ceiling, and are
// written; the marker the first write covered does not count. The next
// byte would reach the ceiling.
TEST_F(CeilingTest, ABufferThatWouldReachTheCeilingStartsTheNextSegment) {
  FillAndRestartTheCount(FW_FLAG_SEGMENT);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Write(buffer), S_OK);
  ASSERT_EQ(Write(buffer.substr(1)), S_OK);
  EXPECT_TRUE(notes.texts.empty());
  EXPECT_EQ(InFile(), 9u + 2147483647u);
  EXPECT_EQ(Write("y"), S_OK);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"e:\\show_1.ts"});
  EXPECT_EQ(InFile(), 9u + 1u) << "the buffer went into the new segment";
  EXPECT_EQ(Total(), 32u * 67108864u) << "every buffer accepted is counted once";
}

TEST_F(CeilingTest, WithoutSegmentsTheCeilingFinishesWithF) {
  FillAndRestartTheCount(0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Write(buffer), S_OK);
  ASSERT_EQ(Write(buffer.substr(1)), S_OK);
  EXPECT_TRUE(notes.texts.empty());
  EXPECT_EQ(Write("y"), S_OK);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"F"});
  EXPECT_TRUE(Internals().IsFinished());
  EXPECT_EQ(InFile(), 9u + 2147483647u) << "the byte was dropped";
}

TEST_F(WritePathTest, AWriteRefusedAsTooLargeIsTheEndOfTheSegment) {
  const struct {
    DWORD flags;
    std::vector<std::string> texts;
    std::size_t inFile;  // bytes counted in the file afterwards
  } cases[] = {
      {FW_FLAG_SEGMENT, {"c:\\big_1.mpg"}, 9 + 100},  // the buffer lands in the next segment
      {0, {"F"}, 9 + 100},                            // dropped, the recording ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Recreate();
    ListenSimple();
    notes.texts.clear();
    Start("c:\\big.mpg", c.flags, 1024);
    ASSERT_EQ(WriteBuffer(Pattern(100, 'a')), S_OK);
    storage.FailWrite(223);  // ERROR_FILE_TOO_LARGE, with room on the volume
    EXPECT_EQ(WriteBuffer(Pattern(100, 'b')), S_OK);
    EXPECT_EQ(notes.texts, c.texts);
    EXPECT_EQ(InFile(), c.inFile);
  }
}

// A file that received data holds exactly that data, however short and
// however the file ends; one that received none keeps the marker alone.
TEST_F(WritePathTest, ShortFirstWritesLeaveNoMarkerTail) {
  const std::vector<std::vector<std::string>> writes = {
      {},           {""},          {"x"},
      {"xxxx"},     {"12345678"},  {"123456789"},
      {"", "abcd"}, {"AA", "BBB"}, {"abc", "", "de"},
  };
  const std::string path = "c:\\rec\\s.ts";
  struct Ending {
    const char* name;
    std::function<void()> end;
  };
  const Ending endings[] = {
      // 1 KB segments: the 1024-byte buffer opens the next file.
      {"rollover", [this] { ASSERT_EQ(WriteBuffer(Pattern(1024, 7)), S_OK); }},
      {"SetFileName", [this] { ASSERT_EQ(Set("c:\\rec\\other.ts"), S_OK); }},
      {"StopWriting", [this] { ASSERT_EQ(engine->StopWriting(), S_OK); }},
      {"graph stop", [this] { engine->CloseForGraph(); }},
      {"teardown", [this] { engine.reset(); }},
  };
  for (const auto& data : writes) {
    std::string expected;
    for (const std::string& d : data) expected += d;
    if (expected.empty()) expected = "tamsolite";
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(ending.name) + " after " + std::to_string(data.size()) +
                   " writes making " + expected);
      Recreate();
      ListenSimple();
      Start(path, FW_FLAG_SEGMENT, 1);
      for (const std::string& d : data) ASSERT_EQ(WriteBuffer(d), S_OK);
      ending.end();
      EXPECT_EQ(Read(path), expected);
      if (std::string(ending.name) == "rollover") {
        EXPECT_EQ(Read("c:\\rec\\s_1.ts"), Pattern(1024, 7));
      }
    }
  }
}

// One below the marker's length is cut; at it, nothing is cut, and the first
// write costs its rewind and its write alone.
TEST_F(WritePathTest, OnlyAFirstWriteShorterThanTheMarkerIsCut) {
  const struct {
    std::size_t length;
    int truncates;
  } cases[] = {{8, 1}, {9, 0}, {10, 0}, {1316, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Recreate();
    Start("c:\\c.ts", 0, 1000);
    storage.truncates = 0;
    storage.rewinds = 0;
    ASSERT_EQ(WriteBuffer(Pattern(c.length, 3)), S_OK);
    ASSERT_EQ(WriteBuffer("tail"), S_OK);
    EXPECT_EQ(storage.truncates, c.truncates);
    EXPECT_EQ(storage.rewinds, 1);
    EXPECT_EQ(Read("c:\\c.ts"), Pattern(c.length, 3) + "tail");
    EXPECT_EQ(InFile(), 9 + c.length + 4) << "the marker's bytes count although overwritten";
  }
}

// A cut that fails is a failed write: what landed is taken back, so the
// file never ends in the marker's tail, and the next buffer starts the file.
TEST_F(WritePathTest, AFailedCutIsAFailedWrite) {
  class CFailCut final : public CForwardingStorage {
   public:
    using CForwardingStorage::CForwardingStorage;
    DWORD TruncateBy(FileHandle file, std::uint32_t bytes) override {
      if (bytes == 0) return ERROR_WRITE_FAULT;
      return CForwardingStorage::TruncateBy(file, bytes);
    }
  };
  CFailCut failing(&storage);
  CDumpEngine e(&failing);
  e.Initialise();
  ASSERT_EQ(e.SetFileName(Wide("c:\\f.ts").c_str()), S_OK);
  ASSERT_EQ(e.OpenForGraph(), S_OK);
  EXPECT_EQ(e.Receive("abcd", 4), static_cast<HRESULT>(0x8007001Du));  // ERROR_WRITE_FAULT
  EXPECT_EQ(Read("c:\\f.ts"), "");
  std::uint64_t file = 0, total = 0;
  e.GetByteCounts(&file, &total);
  EXPECT_EQ(total, 0u);
  ASSERT_EQ(e.Receive("0123456789", 10), S_OK);
  e.CloseForGraph();
  EXPECT_EQ(Read("c:\\f.ts"), "0123456789");
}

// A first write that fails with nothing landed leaves the file at its start
// with the marker in it: the next buffer is the file's first, and a short one
// still leaves no marker tail behind it.
TEST_F(WritePathTest, AFailedFirstWriteLeavesTheNextBufferFirst) {
  Start("c:\\ff.ts", 0, 1000);
  storage.FailWrite(ERROR_WRITE_PROTECT);
  EXPECT_EQ(WriteBuffer("0123456789"), static_cast<HRESULT>(0x80070013));
  ASSERT_EQ(WriteBuffer("ab"), S_OK);
  engine->CloseForGraph();
  EXPECT_EQ(Read("c:\\ff.ts"), "ab");
}

}  // namespace
}  // namespace tams::test
