// Setting a destination: stored path and parts, lengths, and the failures
// that must leave the state as it was.
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

// Free space goes in before Recreate because a new engine works out the length of its default
// destination as it is built. With no segment flag set, the request itself takes that length, so
// both getters must agree.
TEST_F(EngineTest, NewEngineHoldsTheDefaultDestination) {
  storage.Drive('c').available = kReserve + 5 * kGiB;
  Recreate();
  EXPECT_EQ(FileName(), "c:\\tamsdump.mpg");
  EXPECT_EQ(Narrow(Internals().Directory()), "\\");
  EXPECT_EQ(Narrow(Internals().BaseName()), "tamsdump");
  EXPECT_EQ(Narrow(Internals().Extension()), ".mpg");
  EXPECT_EQ(Narrow(Internals().Drive()), "c:");
  EXPECT_EQ(Internals().OsCode(), 10);
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(engine->GetWriteFlags(), 0u);
  EXPECT_EQ(engine->GetStopState(), 0);
  EXPECT_EQ(engine->GetPauseState(), 0);
  // The outputs start at values the engine should not give back, so a call that left one unwritten
  // would fail the checks below.
  std::uint64_t file = 1, total = 1, requested = 0;
  engine->GetByteCounts(&file, &total);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(total, 0u);
  ASSERT_EQ(engine->GetSegmentLength(&requested), S_OK);
  // Only the space above the reserve counts: 5 GiB comes to 5242880 KB, with kReserve left out.
  EXPECT_EQ(requested, 5 * kGiB / 1024);
  EXPECT_EQ(Internals().SegmentKB(), requested);
  EXPECT_TRUE(storage.creates.empty()) << "nothing is opened before the graph pauses";
}

TEST_F(EngineTest, PathLengthLimit) {
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  // 3 characters of root, 254 of name and 3 of extension make 260. The terminating null is not
  // part of the limit, which is why callers pass GetFileName a buffer of 261.
  const std::string exact = "c:\\" + std::string(254, 'a') + ".ts";  // 260 characters
  ASSERT_EQ(exact.size(), 260u);
  EXPECT_EQ(Set(exact), S_OK);
  EXPECT_EQ(FileName(), exact);

  // A short path and an odd length of 77 are put back first, so that a refused path which replaced
  // any part, or worked the length out again, would show.
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  engine->SetSegmentLength(77, nullptr);
  // One character over, 261. The code expected is ERROR_FILENAME_EXCED_RANGE (206, hex CE) as an
  // HRESULT with the failure bit set.
  const std::string tooLong = exact + "x";
  // Folded, so a caller that tests for failure sees one.
  EXPECT_EQ(Set(tooLong), static_cast<HRESULT>(0x800700CE));
  EXPECT_EQ(FileName(), "c:\\rec\\show.mpg");
  EXPECT_EQ(Narrow(Internals().BaseName()), "show");
  EXPECT_EQ(Narrow(Internals().Directory()), "\\rec\\");
  std::uint64_t requested = 0;
  engine->GetSegmentLength(&requested);
  EXPECT_EQ(requested, 77u);
  EXPECT_EQ(Internals().SegmentKB(), 77u);
}

TEST_F(EngineTest, NullPath) {
  EXPECT_EQ(engine->SetFileName(nullptr), E_POINTER);
  // The inner call is tried directly as well, so the null check has to hold on both ways in, and
  // neither may disturb the default path.
  EXPECT_EQ(Internals().ReplaceDestination(nullptr), E_POINTER);
  EXPECT_EQ(FileName(), "c:\\tamsdump.mpg");
}

TEST_F(EngineTest, SegmentLengthAfterSetFileName) {
  storage.Drive('c').available = kReserve + 100 * kMiB;  // 102400 KB free
  Recreate();
  struct Case {
    DWORD flags;
    std::uint64_t requestBefore;
    std::uint64_t requested, effective;
  };
  // Each row follows one rule: without the segment flag the request is overwritten by what one
  // file may hold; with it the request stays and the effective length is the smaller of the two.
  // So 5000 stays 5000, 999999999 is cut to 102400, and 0 stays 0 rather than meaning no limit.
  const Case cases[] = {
      {0, 5000, 102400, 102400},                        // replaced by min(ceiling, free)
      {FW_FLAG_SEGMENT, 5000, 5000, 5000},              // the request survives
      {FW_FLAG_SEGMENT, 999999999, 999999999, 102400},  // only the effective length is capped
      {FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, 0, 0, 0},
  };
  // One engine serves all the rows, so each sets its request and flags before the path. The path
  // is the same every time, which also shows that storing it again still works out the length.
  for (const Case& c : cases) {
    engine->SetSegmentLength(c.requestBefore, nullptr);
    engine->SetWriteFlags(c.flags);
    ASSERT_EQ(Set("c:\\rec\\a.mpg"), S_OK);
    std::uint64_t requested = 0;
    engine->GetSegmentLength(&requested);
    EXPECT_EQ(requested, c.requested) << c.flags << " " << c.requestBefore;
    EXPECT_EQ(Internals().SegmentKB(), c.effective) << c.flags << " " << c.requestBefore;
  }
}

TEST_F(EngineTest, SetSegmentLengthCases) {
  // 10 GiB free is 10485760 KB, well above the FAT32 cap of 4194304 KB, so the file system and not
  // the free space sets the limit here.
  storage.Drive('c').available = kReserve + 10 * kGiB;
  storage.Drive('c').fileSystem = Wide("FAT32");
  storage.SetVersion({5, 1, VER_PLATFORM_WIN32_NT});  // code 8: FAT32 capped at 4 GiB
  Recreate();
  struct Case {
    std::uint64_t kb, effective;
  };
  // 10240 KB passes unchanged; 8388608 KB (8 GiB) would fit on the volume but is cut to 4 GiB; the
  // largest 64-bit request must end at the same cap.
  const Case cases[] = {{0, 0}, {10240, 10240}, {8388608, 4194304}, {~0ull, 4194304}};
  for (const Case& c : cases) {
    std::uint64_t effective = 12345, requested = 0;
    ASSERT_EQ(engine->SetSegmentLength(c.kb, &effective), S_OK);
    EXPECT_EQ(effective, c.effective) << c.kb;
    EXPECT_EQ(Internals().SegmentKB(), c.effective);
    // The request is kept as given even where it was capped, and even with no segment flag: only
    // storing a path overwrites it.
    engine->GetSegmentLength(&requested);
    EXPECT_EQ(requested, c.kb);
  }
  EXPECT_EQ(engine->SetSegmentLength(5, nullptr), S_OK);  // null output is skipped
  // The getter answers a null output with E_FAIL, not the E_POINTER that GetFileName gives.
  EXPECT_EQ(engine->GetSegmentLength(nullptr), E_FAIL);
}

TEST_F(EngineTest, SetSegmentLengthWithoutPathChangesNothing) {
  engine->SetSegmentLength(321, nullptr);
  // Stopping drops the path. From then on a length is accepted with S_OK but not stored, and the
  // output is not written either, so 777 and 321 both survive.
  engine->StopWriting();
  std::uint64_t effective = 777, requested = 0;
  EXPECT_EQ(engine->SetSegmentLength(5, &effective), S_OK);
  EXPECT_EQ(effective, 777u);
  engine->GetSegmentLength(&requested);
  EXPECT_EQ(requested, 321u);
}

TEST_F(EngineTest, FreeSpaceUnknownGivesZeroLength) {
  // The query must fail before Recreate, since that is when the default destination is measured.
  // Unknown space counts as none, not as unlimited.
  storage.Drive('c').failFreeQuery = true;
  Recreate();
  EXPECT_EQ(Internals().SegmentKB(), 0u);
}

TEST_F(EngineTest, PausedAndFinishedAfterSetFileName) {
  engine->OpenForGraph();
  ASSERT_EQ(engine->PauseWriting(), S_OK);
  // A path that is too long still ends the pause, unlike one that names no file, which is refused
  // with the pause kept.
  EXPECT_EQ(Set(std::string(300, 'x')), static_cast<HRESULT>(0x800700CE));
  EXPECT_EQ(engine->GetPauseState(), 0) << "cleared whatever the result";

  engine->SetSegmentLength(0, nullptr);  // the next write finishes the recording
  engine->OpenForGraph();
  // The write that ends the recording returns S_OK, so the finished state is the only sign checked
  // here that it ended.
  EXPECT_EQ(WriteBuffer("abc"), S_OK);
  ASSERT_TRUE(Internals().IsFinished());
  EXPECT_EQ(Set(std::string(300, 'x')), static_cast<HRESULT>(0x800700CE));
  EXPECT_TRUE(Internals().IsFinished()) << "a failed SetFileName keeps the finished state";
  EXPECT_EQ(Set("c:\\b.mpg"), S_OK);
  EXPECT_FALSE(Internals().IsFinished());
}

TEST_F(EngineTest, SetFileNameClosesTheFileAndKeepsTotals) {
  ASSERT_EQ(Set("c:\\a.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(WriteBuffer(Pattern(100, 'a')), S_OK);
  ASSERT_EQ(Set("c:\\b.mpg"), S_OK);
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(storage.openHandles(), 0);
  EXPECT_EQ(Read("c:\\a.mpg"), Pattern(100, 'a'));
  std::uint64_t file = 0, total = 0;
  engine->GetByteCounts(&file, &total);
  EXPECT_EQ(total, 100u) << "only RestartWriting resets the total";
  // 109 is the 100 bytes written plus the 9 counted when the file was opened. The content above
  // holds only the 100, and the count outlives the close until another file opens.
  EXPECT_EQ(file, 109u);
  engine->OpenForGraph();
  engine->GetByteCounts(&file, &total);
  // Opening b.mpg starts the file count again at 9, while the total, which leaves those 9 out,
  // stays at 100.
  EXPECT_EQ(file, 9u);
  EXPECT_EQ(total, 100u);
}

// Each allocation of a destination, made to fail in turn: base name,
// directory, extension, then the full path.
TEST_F(EngineTest, OutOfMemoryWhileStoringTheDestinationChangesNothing) {
  // The base name, directory, extension and full path are copied before any
  // is replaced: whichever copy fails, the old destination stays whole.
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    Recreate();
    engine->SetWriteFlags(FW_FLAG_SEGMENT);
    ListenSimple();
    engine->SetSegmentLength(55, nullptr);
    // Each pass has a folder of its own, so the rollover at the end finds no keep_1.mpg left by an
    // earlier pass, which would change the name it picks.
    const std::string folder = "c:\\old" + std::to_string(failing) + "\\";
    ASSERT_EQ(Set(folder + "keep.mpg"), S_OK);
    engine->OpenForGraph();
    ASSERT_TRUE(Internals().IsFileOpen());

    FailAllocation(failing);
    EXPECT_EQ(Set("c:\\dir\\new.ts"), static_cast<HRESULT>(0x8007000E));
    // Failing ends right after the call under test, so the later steps, the rollover among them,
    // can allocate again.
    FailAllocation(0);

    // A part that was lost would come back as a null pointer; this turns it into text, so the
    // comparison fails instead of crashing the test.
    auto text = [](const WCHAR* s) { return s == nullptr ? std::string("<null>") : Narrow(s); };
    EXPECT_EQ(text(Internals().BaseName()), "keep");
    EXPECT_EQ(text(Internals().Directory()), folder.substr(2));
    EXPECT_EQ(text(Internals().Extension()), ".mpg");
    EXPECT_EQ(text(Internals().FileName()), folder + "keep.mpg");
    EXPECT_TRUE(Internals().IsFileOpen()) << "the open file stays open";
    EXPECT_EQ(Internals().SegmentKB(), 55u) << "no length update after a failure";
    WCHAR name[261];
    EXPECT_EQ(engine->GetFileName(name), S_OK);
    EXPECT_EQ(Narrow(name), folder + "keep.mpg");
    // The next rollover names its file from the old destination.
    EXPECT_EQ(Internals().NextSegment(), 0);
    EXPECT_EQ(FileName(), folder + "keep_1.mpg");
  }
}

TEST_F(EngineTest, NoSegmentNamesFromADestinationThatWouldNotSplit) {
  // 260 characters, legal, but a directory of 257: the split comes back
  // empty, so there is nothing to name segments from.
  const std::string directory = "\\" + std::string(127, 'a') + "\\" + std::string(127, 'b') + "\\";
  const std::string path = "c:" + directory + "x";
  ASSERT_EQ(path.size(), 260u);
  // The folders must exist on the host, or the file could not be created and the test would never
  // reach the limit.
  std::filesystem::create_directories(storage.HostPath("c:" + directory));
  engine->SetWriteFlags(FW_FLAG_SEGMENT);
  ListenSimple();
  engine->SetSegmentLength(1, nullptr);
  ASSERT_EQ(Set(path), S_OK);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  // The limit is 1 KB: the first 600 bytes fit, and 600 more would make 1200, past 1024, so the
  // second buffer calls for a segment.
  EXPECT_EQ(WriteBuffer(Pattern(600, 'a')), S_OK);
  EXPECT_EQ(WriteBuffer(Pattern(600, 'b')), S_OK);  // at the limit: no segment can be named
  EXPECT_TRUE(Internals().IsFinished());
  EXPECT_TRUE(notes.texts.empty());
  // No file may be created under a name pieced together from the empty parts.
  for (const auto& created : storage.creates) EXPECT_EQ(Narrow(created.path), path);
  EXPECT_EQ(FileName(), path);
}

// Windows maps these names to devices in any directory, whatever follows a
// dot or a colon, and some paths name a directory or nothing at all: a
// recording to either would keep nothing. Each is refused before anything
// changes, even the pause; the names beside them are files.
TEST_F(EngineTest, PathsThatNameNoFileAreRefusedAndChangeNothing) {
  struct Case {
    const char* path;
    bool refused;
  };
  // Device names count in folders as well as in the last part, in either case, cut at the first
  // dot or colon and without trailing spaces: "nul .ts" comes down to nul, while nul_1 and com10
  // match nothing. A last part that is empty, "." or ".." is refused, but "..ts" is a name, and
  // dots in the middle of a path do no harm.
  const Case cases[] = {
      {"c:\\rec\\nul.ts", true},
      {"c:\\rec\\NUL", true},
      {"c:\\rec\\Nul.TS", true},
      {"c:\\rec\\con", true},
      {"c:\\rec\\prn.mpg", true},
      {"c:\\rec\\aux.mpg", true},
      {"c:\\rec\\com1.mpg", true},
      {"c:\\rec\\COM9", true},
      {"c:\\rec\\lpt1.ts", true},
      {"c:\\rec\\Lpt9.a.b", true},
      {"c:\\rec\\nul.", true},
      {"c:\\rec\\nul...", true},
      {"c:\\rec\\nul  ", true},
      {"c:\\rec\\nul .ts", true},
      {"c:\\rec\\nul:", true},
      {"c:\\rec\\aux:stream", true},
      {"c:\\nul\\show.ts", true},
      {"c:\\rec\\Com1\\show.ts", true},
      {"c:\\rec\\con.d\\show.ts", true},
      {"c:/rec/aux/show.ts", true},
      {"c:nul.ts", true},
      {"nul.ts", true},
      {"\\rec\\prn.ts", true},
      {"\\\\?\\c:\\rec\\nul.ts", true},
      {"\\\\.\\nul", true},
      {"\\\\server\\share\\con.ts", true},
      // Ordinary files: the neighbours of each name.
      {"c:\\rec\\nul_1.ts", false},
      {"c:\\rec\\null.ts", false},
      {"c:\\rec\\nu.ts", false},
      {"c:\\rec\\xnul.ts", false},
      {"c:\\rec\\show.nul", false},
      {"c:\\rec\\com0.ts", false},
      {"c:\\rec\\com10.ts", false},
      {"c:\\rec\\comx.ts", false},
      {"c:\\rec\\lpt0.ts", false},
      {"c:\\rec\\lpt.ts", false},
      {"c:\\rec\\con1.ts", false},
      {"c:\\rec\\auxiliary.ts", false},
      {"c:\\nul_dir\\show.ts", false},
      {"c:\\rec.nul\\show.ts", false},
      // No file's name: nothing, a volume, a directory.
      {"", true},
      {"c:", true},
      {"Z:", true},
      {"c:\\", true},
      {"c:/", true},
      {"\\", true},
      {"/", true},
      {"\\\\?\\c:", true},
      {"\\\\?\\c:\\", true},
      {"\\\\?\\Volume{0}\\", true},
      {"\\\\server", true},
      {"\\\\server\\share", true},
      {"\\\\server\\share\\", true},
      {"\\\\?\\UNC\\server\\share\\", true},
      {"\\\\.\\c:", true},
      {"c:\\rec\\", true},
      {"c:\\rec/", true},
      {"c:\\rec\\.", true},
      {"c:\\rec\\sub\\..", true},
      {"c:/rec/..", true},
      {".", true},
      {"..", true},
      {"c:.", true},
      {"c:..", true},
      {"rec\\..", true},
      {"\\\\server\\share\\.", true},
      // Ordinary files beside them.
      {"c:x.ts", false},
      {"c:\\rec\\.hidden", false},
      {"c:\\rec\\..ts", false},
      {"c:\\rec\\...ts", false},
      {"c:\\rec\\..\\show.ts", false},
      {"c:\\rec\\.\\show.ts", false},
      {"\\\\server\\share\\x.ts", false},
      {"\\\\?\\c:\\x.ts", false},
      {"x", false},
      {"rec\\.x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Recreate();
    ASSERT_EQ(Set("c:\\rec\\show.ts"), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    ASSERT_EQ(WriteBuffer("abc"), S_OK);
    ASSERT_EQ(engine->SetSegmentLength(77, nullptr), S_OK);
    // The engine is left recording, with a length of its own and paused, so a refusal that came
    // too late would disturb at least one of these.
    ASSERT_EQ(engine->PauseWriting(), S_OK);
    // Both counts are taken after the setup. If neither grows, the path was refused before it was
    // even expanded to a full one.
    const std::size_t creates = storage.creates.size();
    const std::size_t fullPaths = storage.fullPathQueries.size();

    const HRESULT hr = Set(c.path);
    if (!c.refused) {
      EXPECT_EQ(hr, S_OK);
      // For an accepted path it is enough that the name changed; the checks after this branch are
      // about a state left untouched.
      EXPECT_NE(FileName(), "c:\\rec\\show.ts");
      continue;
    }
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8007007B));  // ERROR_INVALID_NAME, folded
    EXPECT_EQ(FileName(), "c:\\rec\\show.ts");
    EXPECT_EQ(Narrow(Internals().Directory()), "\\rec\\");
    EXPECT_EQ(Narrow(Internals().BaseName()), "show");
    EXPECT_EQ(Narrow(Internals().Extension()), ".ts");
    EXPECT_EQ(Internals().SegmentKB(), 77u);
    EXPECT_TRUE(Internals().IsFileOpen());
    EXPECT_EQ(engine->GetPauseState(), 1);
    EXPECT_EQ(storage.creates.size(), creates);
    EXPECT_EQ(storage.fullPathQueries.size(), fullPaths);
    // A switch takes the same paths as SetFileName.
    EXPECT_EQ(engine->SwitchFile(Wide(c.path).c_str()), static_cast<HRESULT>(0x8007007B));
    EXPECT_EQ(FileName(), "c:\\rec\\show.ts");
    EXPECT_EQ(engine->GetPauseState(), 1);
    EXPECT_EQ(storage.creates.size(), creates);
    // The recording goes on in its own file once resumed.
    ASSERT_EQ(engine->ResumeWriting(), S_OK);
    ASSERT_EQ(WriteBuffer("def"), S_OK);
    std::uint64_t file = 0, total = 0;
    engine->GetByteCounts(&file, &total);
    // 9 counted at opening, 3 for "abc" and 3 for "def" make 15; the total counts only the 6
    // written, so the refusals cost the recording nothing.
    EXPECT_EQ(file, 15u);
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(Read("c:\\rec\\show.ts"), "abcdef");
  }
  // A null path is still E_POINTER.
  EXPECT_EQ(engine->SetFileName(nullptr), E_POINTER);
}

}  // namespace
}  // namespace tams::test
