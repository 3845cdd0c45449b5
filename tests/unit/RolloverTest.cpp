// Segment rollover: where the next file goes, what it is called, and what a
// failed rollover leaves behind.
#include <algorithm>
#include <filesystem>

#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

class RolloverTest : public EngineTest {
 protected:
  RolloverTest() {
    engine->SetWriteFlags(FW_FLAG_SEGMENT);
    ListenSimple();
  }
  void Start(const std::string& path) {
    ASSERT_EQ(Set(path), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
  }
  std::string Next() {
    const int result = Internals().NextSegment();
    return result == 0 ? FileName() : "result " + std::to_string(result);  // 0: opened
  }
  void Full(char letter) { storage.Drive(letter).available = kReserve + 1023; }
};

TEST_F(RolloverTest, NamesCountUpInTheSameDirectory) {
  Start("c:\\rec\\show.mpg");
  EXPECT_EQ(Next(), "c:\\rec\\show_1.mpg");
  EXPECT_EQ(Next(), "c:\\rec\\show_2.mpg");
  EXPECT_EQ(notes.texts, (std::vector<std::string>{"c:\\rec\\show_1.mpg", "c:\\rec\\show_2.mpg"}));
  EXPECT_EQ(Read("c:\\rec\\show_2.mpg"), "tamsolite");
  EXPECT_EQ(storage.openHandles(), 1) << "the previous segment is closed";
  EXPECT_EQ(storage.creates.back().mode, CreateMode::kCreateNew);
}

TEST_F(RolloverTest, CollisionsTakeTheFirstFreeNumberAndKeepIt) {
  struct Case {
    std::vector<std::string> existing;
    std::string first, second;
    std::string baseName;
  };
  const Case cases[] = {
      {{"c:\\rec\\show_1.mpg"}, "c:\\rec\\show(1)_1.mpg", "c:\\rec\\show(1)_2.mpg", "show(1)"},
      {{"c:\\rec\\show_1.mpg", "c:\\rec\\show(1)_1.mpg", "c:\\rec\\show(2)_1.mpg"},
       "c:\\rec\\show(3)_1.mpg",
       "c:\\rec\\show(3)_2.mpg",
       "show(3)"},
      {{"c:\\rec\\show_1.mpg", "c:\\rec\\show(1)_2.mpg"},
       "c:\\rec\\show(1)_1.mpg",
       "c:\\rec\\show(1)(1)_2.mpg",
       "show(1)(1)"},
  };
  for (const Case& c : cases) {
    CTempDir scratch;
    CSimStorage local(scratch.Path());
    local.AddDrive('c');
    for (const std::string& name : c.existing) local.CreateFileWith(name, "keep me");
    CDumpEngine e(&local);
    e.Initialise();
    e.SetWriteFlags(FW_FLAG_SEGMENT);
    ASSERT_EQ(e.SetFileName(Wide("c:\\rec\\show.mpg").c_str()), S_OK);
    e.OpenForGraph();
    CDumpEngineTestAccess inside(e);
    ASSERT_EQ(inside.NextSegment(), 0);
    EXPECT_EQ(Narrow(inside.FileName()), c.first);
    ASSERT_EQ(inside.NextSegment(), 0);
    EXPECT_EQ(Narrow(inside.FileName()), c.second);
    EXPECT_EQ(Narrow(inside.BaseName()), c.baseName);
    for (const std::string& name : c.existing) EXPECT_EQ(local.ReadFile(name), "keep me");
  }
}

// A name that exists is stepped around, whatever the exclusive create
// answers for it: a directory of that name, or a file the platform refuses
// to open as access denied. The same refusal of a free name fails the
// rollover (FailuresAfterTheChoiceOfVolume).
TEST_F(RolloverTest, ANameThatExistsIsSteppedAround) {
  struct Case {
    const char* dir;
    bool directory;  // else a file, whose create is refused
  };
  const Case cases[] = {{"c:\\dir\\", true}, {"c:\\denied\\", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Recreate();
    engine->SetWriteFlags(FW_FLAG_SEGMENT);
    const std::string taken = std::string(c.dir) + "show_1.mpg";
    if (c.directory) {
      std::filesystem::create_directories(storage.HostPath(taken));
    } else {
      storage.CreateFileWith(taken, "keep me");
    }
    Start(std::string(c.dir) + "show.mpg");
    if (!c.directory) storage.FailCreate(ERROR_ACCESS_DENIED);  // the taken name's create alone
    EXPECT_EQ(Next(), std::string(c.dir) + "show(1)_1.mpg");
    if (!c.directory) EXPECT_EQ(Read(taken), "keep me");
  }
}

TEST_F(RolloverTest, AnOldFileThatWillNotCloseIsNotWrittenOn) {
  engine->SetSegmentLength(1, nullptr);
  Start("c:\\rec\\show.mpg");
  ASSERT_EQ(WriteBuffer(Pattern(1000, 'a')), S_OK);
  storage.FailClose();
  ASSERT_EQ(WriteBuffer(Pattern(100, 'b')), S_OK);
  EXPECT_EQ(FileName(), "c:\\rec\\show_1.mpg");
  EXPECT_TRUE(Read("c:\\rec\\show_1.mpg") == Pattern(100, 'b'))
      << "the data follows its announcement";
  EXPECT_TRUE(Read("c:\\rec\\show.mpg") == Pattern(1000, 'a'));
  engine.reset();
  EXPECT_EQ(storage.openHandles(), 0) << "closed at teardown";
}

TEST_F(RolloverTest, FullVolumeWithoutMovingIsResultTwo) {
  Start("c:\\rec\\show.mpg");
  Full('c');
  EXPECT_EQ(Next(), "result 2");
  EXPECT_EQ(FileName(), "c:\\rec\\show.mpg");
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(Internals().SegmentIndex(), 0);
  EXPECT_TRUE(notes.texts.empty());
}

TEST_F(RolloverTest, MovesToTheFirstDriveThatQualifies) {
  storage.AddDrive('d', {.type = DRIVE_CDROM});
  storage.AddDrive('e');
  engine->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK);
  Start("c:\\rec\\show.mpg");
  EXPECT_EQ(Next(), "c:\\rec\\show_1.mpg");
  EXPECT_EQ(Next(), "c:\\rec\\show_2.mpg");
  Full('c');
  EXPECT_EQ(Next(), "e:\\show_3.mpg");
  EXPECT_EQ(Narrow(Internals().Drive()), "e:");
  EXPECT_EQ(Narrow(Internals().Directory()), "\\");
  // One way: when e: fills, the scan starts again at c: and its root.
  storage.Drive('c').available = kReserve + kGiB;
  Full('e');
  EXPECT_EQ(Next(), "c:\\show_4.mpg");
  EXPECT_EQ(notes.texts.back(), "c:\\show_4.mpg");
}

// The table runs from c: to z:; a: and b: are never candidates, whatever
// their room. A drive qualifies with 1 KB above the 40 MiB reserve, not with
// a byte less.
TEST_F(RolloverTest, DriveTypesAndQueriesThatDisqualify) {
  storage.AddDrive('a', {.type = DRIVE_REMOVABLE});
  storage.AddDrive('b', {.type = DRIVE_FIXED});
  storage.AddDrive('d', {.type = DRIVE_REMOTE});
  storage.AddDrive('e', {.type = DRIVE_CDROM});
  storage.AddDrive('f', {.type = DRIVE_UNKNOWN});
  storage.AddDrive('g', {.failFreeQuery = true});
  storage.AddDrive('h', {.available = kReserve + 1023});
  storage.AddDrive('i', {.type = DRIVE_RAMDISK});
  storage.AddDrive('j', {.type = DRIVE_REMOVABLE});
  storage.AddDrive('k', {.available = 41943040ull + 1024});
  storage.AddDrive('z', {.type = DRIVE_RAMDISK});
  engine->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK);
  Start("c:\\show.mpg");
  Full('c');
  EXPECT_EQ(Next(), "i:\\show_1.mpg");
  Full('i');
  EXPECT_EQ(Next(), "j:\\show_2.mpg");
  Full('j');
  EXPECT_EQ(Next(), "k:\\show_3.mpg");
  Full('k');
  EXPECT_EQ(Next(), "z:\\show_4.mpg");
  Full('z');
  EXPECT_EQ(Next(), "result 3");
  EXPECT_EQ(FileName(), "z:\\show_4.mpg");
  EXPECT_TRUE(Internals().IsFileOpen());
  for (const CSimStorage::Created& created : storage.creates) {
    EXPECT_TRUE(created.path[0] != 'a' && created.path[0] != 'b') << Narrow(created.path);
  }
}

TEST_F(RolloverTest, NewSegmentLengthIsMeasuredAfterItsFileIsOpen) {
  engine->SetSegmentLength(4, nullptr);
  Start("c:\\show.mpg");
  // Room for the room test (1 KB above the 40 MiB reserve and 5 bytes more),
  // but the new file's 9-byte marker takes the volume below it.
  storage.Drive('c').available = kReserve + 1024 + 5;
  EXPECT_EQ(Next(), "c:\\show_1.mpg");
  EXPECT_EQ(storage.Drive('c').available, kReserve + 1020);
  EXPECT_EQ(Internals().SegmentKB(), 0u);

  // So the next buffer finds no room rather than going into show_1.
  notes.texts.clear();
  EXPECT_EQ(WriteBuffer(Pattern(100, 'a')), S_OK);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"C"});
  EXPECT_EQ(Read("c:\\show_1.mpg"), "tamsolite");
}

TEST_F(RolloverTest, NewVolumeSetsCeilingAndLength) {
  storage.AddDrive('e', {.fileSystem = Wide("FAT"), .available = kReserve + 10 * kGiB});
  storage.SetVersion({5, 1, VER_PLATFORM_WIN32_NT});
  Recreate();
  engine->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK);
  engine->SetSegmentLength(8 * 1024 * 1024, nullptr);
  Start("c:\\show.mpg");
  Full('c');
  EXPECT_EQ(Next(), "e:\\show_1.mpg");
  EXPECT_EQ(Internals().FileSystem(), 1);  // FAT
  EXPECT_EQ(Internals().MaxFileKBValue(), 2097152u);
  EXPECT_EQ(Internals().SegmentKB(), 2097152u);
  std::uint64_t requested = 0;
  engine->GetSegmentLength(&requested);
  EXPECT_EQ(requested, 8u * 1024 * 1024) << "the request is kept for the next volume";
}

TEST_F(RolloverTest, NotificationGoesToTheExtendedCallbackAlone) {
  Start("c:\\rec\\show.mpg");
  ListenExtended(0xC0FFEE);
  EXPECT_EQ(Next(), "c:\\rec\\show_1.mpg");
  EXPECT_EQ(notes.texts, std::vector<std::string>{"c:\\rec\\show_1.mpg"});
  EXPECT_EQ(notes.contexts, std::vector<DWORD>{0xC0FFEE});
  engine->SetNotifyCallbackEx(nullptr, 0);
  EXPECT_EQ(Next(), "c:\\rec\\show_2.mpg");
  EXPECT_EQ(notes.contexts.back(), 0u) << "the simple one again";
  engine->SetNotifyCallback(nullptr);
  EXPECT_EQ(Next(), "c:\\rec\\show_3.mpg");
  EXPECT_EQ(notes.texts.size(), 2u);
}

TEST_F(RolloverTest, SetFileNameRestartsTheNumbering) {
  Start("c:\\rec\\show.mpg");
  EXPECT_EQ(Next(), "c:\\rec\\show_1.mpg");
  EXPECT_EQ(Next(), "c:\\rec\\show_2.mpg");
  Start("c:\\rec\\other.ts");
  EXPECT_EQ(Next(), "c:\\rec\\other_1.ts");
}

TEST_F(RolloverTest, NameOverTheLimitIsRefused) {
  // 258 characters: "_1" brings it to 260, "_10" would be 261.
  const std::string base = "c:\\" + std::string(127, 'd') + "\\" + std::string(124, 'n');
  Start(base + ".ts");
  EXPECT_EQ(Next(), base + "_1.ts");
  for (int i = 2; i <= 9; ++i) ASSERT_EQ(Internals().NextSegment(), 0);
  const std::size_t creates = storage.creates.size();
  EXPECT_EQ(Next(), "result -1");
  EXPECT_EQ(storage.creates.size(), creates) << "nothing is created";
  EXPECT_EQ(FileName(), base + "_9.ts");
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(Internals().SegmentIndex(), 10);
  WCHAR name[261];
  EXPECT_EQ(engine->GetFileName(name), S_OK);
  EXPECT_EQ(Narrow(name), base + "_9.ts") << "the host is told the file still written";
}

// Each RestartWriting numbers from 1 again and meets its own earlier first
// segment, so the base name gains "(1)" per restart until the names no
// longer fit; then the destination's base name takes the first free number.
TEST_F(RolloverTest, RestartedNamesOverTheLimitStartAgainFromTheDestination) {
  // "_1.ts" brings the prefix to 257 characters, "(1)_1.ts" to 260.
  const std::string dir = "c:\\" + std::string(124, 'd') + "\\";
  const std::string base = std::string(124, 'n');
  Start(dir + base + ".ts");
  EXPECT_EQ(Next(), dir + base + "_1.ts");
  struct Step {
    const char* name;  // after the base
    const char* baseName;
  };
  const Step steps[] = {
      {"(1)_1.ts", "(1)"},
      {"(2)_1.ts", "(2)"},  // (1)(1)_1.ts would be 263 characters
      {"(3)_1.ts", "(3)"},  // (2)(1)_1.ts too; (1) and (2) are taken
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    engine->RestartWriting();
    EXPECT_EQ(Next(), dir + base + step.name);
    EXPECT_EQ(notes.texts.back(), dir + base + step.name);
    EXPECT_EQ(Narrow(Internals().BaseName()), base + step.baseName);
  }
  // Within one recording the usual names go on.
  EXPECT_EQ(Next(), dir + base + "(3)_2.ts");

  // When even the destination's base name cannot take a free number that
  // fits ((4) to (9) taken, (10)_1.ts would be 261), the rollover fails.
  for (int j = 4; j <= 9; ++j) {
    storage.CreateFileWith(dir + base + "(" + std::to_string(j) + ")_1.ts", "keep me");
  }
  engine->RestartWriting();
  const std::size_t announced = notes.texts.size();
  EXPECT_EQ(Next(), "result -1");
  EXPECT_EQ(notes.texts.size(), announced);
  EXPECT_EQ(FileName(), dir + base + "(3)_2.ts");
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(Narrow(Internals().BaseName()), base + "(3)");
  EXPECT_EQ(Internals().SegmentIndex(), 1);
  for (int j = 4; j <= 9; ++j) {
    EXPECT_EQ(Read(dir + base + "(" + std::to_string(j) + ")_1.ts"), "keep me");
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(storage.HostPath(dir))) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 1u + 5 + 6) << "the named file, five segments, six others";
}

// A host that restarts the recording over and over with one buffer after
// each restart: every buffer accepted lands once, in a file of its own that
// was announced before it, however often the names reach the limit.
TEST_F(RolloverTest, ManyRestartsLoseNoBuffer) {
  engine->SetSegmentLength(1, nullptr);
  const std::string dir = "c:\\" + std::string(150, 'd') + "\\";
  Start(dir + "show.ts");
  std::vector<std::string> buffers;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) {
      ASSERT_EQ(engine->RestartWriting(), S_OK);
    }
    std::string buffer = "buffer " + std::to_string(i) + " ";
    buffer.resize(1500, static_cast<char>('a' + i % 26));
    ASSERT_EQ(WriteBuffer(buffer), S_OK);
    buffers.push_back(buffer);
  }
  // The first buffer already reached the segment length.
  EXPECT_EQ(Read(dir + "show.ts"), "tamsolite");
  ASSERT_EQ(notes.texts.size(), buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    ASSERT_LE(notes.texts[i].size(), 260u) << i;
    ASSERT_TRUE(Read(notes.texts[i]) == buffers[i]) << i << ": " << notes.texts[i];
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(storage.HostPath(dir))) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, buffers.size() + 1) << "no file besides the named one and those announced";
  // The limit was met, and met again under the destination's base name.
  auto announced = [&](const std::string& name) {
    return std::find(notes.texts.begin(), notes.texts.end(), dir + name) != notes.texts.end();
  };
  EXPECT_TRUE(announced("show(2)_1.ts"));
  EXPECT_TRUE(announced("show(3)_1.ts"));
}

// Result 4 belongs to a collision: the longer base name is the only name
// that fails that way, and a rollover without one needs no such name.
TEST_F(RolloverTest, OutOfMemoryForTheLongerBaseNameKeepsTheOldOne) {
  struct Case {
    bool taken;  // c:\rec\show_1.mpg exists
    std::string next, then;
    const char* baseName;
  };
  const Case cases[] = {
      {true, "result 4", "c:\\rec\\show_2.mpg", "show"},
      {false, "c:\\rec\\show_1.mpg", "c:\\rec\\show_2.mpg", "show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    CTempDir scratch;
    CSimStorage local(scratch.Path());
    local.AddDrive('c');
    if (c.taken) local.CreateFileWith("c:\\rec\\show_1.mpg");
    CDumpEngine e(&local);
    e.Initialise();
    e.SetWriteFlags(FW_FLAG_SEGMENT);
    ASSERT_EQ(e.SetFileName(Wide("c:\\rec\\show.mpg").c_str()), S_OK);
    ASSERT_EQ(e.OpenForGraph(), S_OK);
    CDumpEngineTestAccess inside(e);
    FailAllocation(2);  // the new path first, then the longer base name
    const int result = inside.NextSegment();
    FailAllocation(0);
    EXPECT_EQ(result == 0 ? Narrow(inside.FileName()) : "result " + std::to_string(result), c.next);
    EXPECT_EQ(Narrow(inside.BaseName()), c.baseName);
    EXPECT_TRUE(inside.IsFileOpen());
    EXPECT_EQ(inside.SegmentIndex(), 1);
    if (c.taken) {
      EXPECT_EQ(Narrow(inside.FileName()), "c:\\rec\\show.mpg");
    }
    // A later rollover still composes a valid name.
    ASSERT_EQ(inside.NextSegment(), 0);
    EXPECT_EQ(Narrow(inside.FileName()), c.then);
  }
}

// The new file is made before the current one is closed, so a rollover that
// fails leaves the recording where it was.
TEST_F(RolloverTest, FailuresAfterTheChoiceOfVolume) {
  Start("c:\\rec\\show.mpg");
  storage.FailCreate(ERROR_ACCESS_DENIED);
  EXPECT_EQ(Next(), "result -1");
  EXPECT_EQ(Internals().SegmentIndex(), 1);
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(FileName(), "c:\\rec\\show.mpg");
  EXPECT_EQ(Next(), "c:\\rec\\show_2.mpg") << "the number is not used again";

  FailAllocation(1);  // the new path
  EXPECT_EQ(Next(), "result -1");
  FailAllocation(0);
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(FileName(), "c:\\rec\\show_2.mpg");
  EXPECT_EQ(storage.openHandles(), 1);
}

// A start after rollovers (the graph's Stop and Run, or RestartWriting after
// a Stop) finds a segment's path stored. It never empties that segment: the
// recording goes on in the next file, named and announced as a rollover's,
// and every earlier file keeps its bytes.
TEST_F(RolloverTest, AStartGoesOnInTheNextSegment) {
  const struct {
    const char* name;  // also the directory
    bool restart;      // RestartWriting after the Stop, rather than the graph's Run
    std::string next;
  } cases[] = {
      {"stop and run", false, "c:\\stop and run\\show_3.mpg"},
      // RestartWriting numbers from 1 again: that name is taken.
      {"restart after stop", true, "c:\\restart after stop\\show(1)_1.mpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = std::string("c:\\") + c.name + "\\";
    Recreate();
    engine->SetWriteFlags(FW_FLAG_SEGMENT);
    ListenSimple();
    notes.texts.clear();
    ASSERT_EQ(engine->SetSegmentLength(1, nullptr), S_OK);
    Start(dir + "show.mpg");
    const std::string a = Pattern(1000, 1), b = Pattern(1000, 2), d = Pattern(1000, 3),
                      e = Pattern(600, 4), f = Pattern(600, 5);
    for (const std::string* data : {&a, &b, &d}) ASSERT_EQ(WriteBuffer(*data), S_OK);
    engine->CloseForGraph();
    ASSERT_EQ(FileName(), dir + "show_2.mpg");

    if (c.restart) {
      ASSERT_EQ(engine->RestartWriting(), S_OK);
    } else {
      ASSERT_EQ(engine->OpenForGraph(), S_OK);
      ASSERT_EQ(engine->OpenForGraph(), S_OK);  // a Run from Stopped opens twice
    }
    EXPECT_EQ(FileName(), c.next);
    EXPECT_EQ(notes.texts,
              (std::vector<std::string>{dir + "show_1.mpg", dir + "show_2.mpg", c.next}));
    EXPECT_EQ(storage.creates.back().mode, CreateMode::kCreateNew);
    EXPECT_EQ(Internals().SegmentBytes(), 0u) << "a new segment starts its own count";
    ASSERT_EQ(WriteBuffer(e), S_OK);
    ASSERT_EQ(WriteBuffer(f), S_OK);  // 600 + 600 reaches 1 KB: one more segment
    engine->CloseForGraph();

    EXPECT_EQ(Read(dir + "show.mpg"), a);
    EXPECT_EQ(Read(dir + "show_1.mpg"), b);
    EXPECT_EQ(Read(dir + "show_2.mpg"), d);
    EXPECT_EQ(Read(c.next), e);
    EXPECT_EQ(Read(FileName()), f);
    EXPECT_NE(FileName(), c.next);
  }
}

// The destination the host named is still created by the sink mode at a
// start; only a segment's path leads to the next segment.
TEST_F(RolloverTest, AStartOnTheNamedPathCreatesItAsBefore) {
  ASSERT_EQ(engine->SetSegmentLength(1, nullptr), S_OK);
  Start("c:\\rec\\show.mpg");
  ASSERT_EQ(WriteBuffer("first"), S_OK);
  engine->CloseForGraph();
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  EXPECT_EQ(FileName(), "c:\\rec\\show.mpg");
  EXPECT_EQ(storage.creates.back().mode, CreateMode::kReplace);
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "tamsolite");
  EXPECT_TRUE(notes.texts.empty());

  // After rollovers, a new SetFileName names the host's path again.
  ASSERT_EQ(WriteBuffer(Pattern(1000, 1)), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(1000, 2)), S_OK);
  ASSERT_EQ(FileName(), "c:\\rec\\show_1.mpg");
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  ASSERT_EQ(engine->RestartWriting(), S_OK);
  EXPECT_EQ(FileName(), "c:\\rec\\show.mpg");
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "tamsolite");
  EXPECT_EQ(Read("c:\\rec\\show_1.mpg"), Pattern(1000, 2));
}

// With no room for the next segment a start opens nothing: the last segment
// is kept as it is, and samples are dropped as with no file.
TEST_F(RolloverTest, AStartWithoutRoomForTheNextSegmentOpensNothing) {
  ASSERT_EQ(engine->SetSegmentLength(1, nullptr), S_OK);
  Start("c:\\rec\\show.mpg");
  ASSERT_EQ(WriteBuffer(Pattern(1000, 1)), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(1000, 2)), S_OK);
  engine->CloseForGraph();
  Full('c');
  const std::size_t creates = storage.creates.size();
  EXPECT_EQ(engine->OpenForGraph(), E_FAIL);
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(storage.creates.size(), creates);
  EXPECT_EQ(FileName(), "c:\\rec\\show_1.mpg");
  EXPECT_EQ(Read("c:\\rec\\show_1.mpg"), Pattern(1000, 2));
  EXPECT_EQ(engine->Receive("lost", 4), S_OK);
}

}  // namespace
}  // namespace tams::test
