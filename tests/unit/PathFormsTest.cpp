// Destinations in every path form: relative and rooted paths made full
// against the current directory, shares, and the "\\?\" prefix; what is
// stored, which volume is asked, what is created and how segments are named.
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

// Order and repeats are kept, so comparing the result with an expected list also checks how many
// entries were recorded and in what order.
std::vector<std::string> Texts(const std::vector<WString>& list) {
  std::vector<std::string> texts;
  for (const WString& text : list) texts.push_back(Narrow(text));
  return texts;
}

// Tests on c:, d: and a FAT32 share, with the current directory on c:. The tests read the
// simulated storage's query logs, which is why StartWith has to empty them before the destination
// is set.
class PathFormsTest : public EngineTest {
 protected:
  PathFormsTest() {
    storage.AddDrive('d');
    storage.AddShare("\\\\server\\share", {.type = DRIVE_REMOTE, .fileSystem = Wide("FAT32")});
    storage.currentDirectory = Wide("c:\\work");
  }
  // A fresh engine on empty volumes, recording in segments of 1 KB into `path`.
  HRESULT StartWith(const std::string& path, DWORD flags = FW_FLAG_SEGMENT) {
    // The old engine goes first, so that its files are closed before their folders are removed.
    engine.reset();
    // Several cases record to c:\rec\x.ts. Files left by an earlier case would occupy names such
    // as x_1.ts and shift the numbering that the next case expects.
    for (const char* root : {"c:\\", "d:\\", "\\\\server\\share\\"}) {
      std::filesystem::remove_all(storage.HostPath(root));
      std::filesystem::create_directories(storage.HostPath(root));
    }
    Recreate();
    ListenSimple();
    notes.texts.clear();
    storage.freeSpaceQueries.clear();
    storage.volumeQueries.clear();
    storage.fullPathQueries.clear();
    storage.directoriesMade.clear();
    engine->SetWriteFlags(flags);
    engine->SetSegmentLength(1, nullptr);
    // Cleared a second time because the setters above may ask for free space too. The tests expect
    // exactly one query, the one made by setting the path.
    storage.freeSpaceQueries.clear();
    return Set(path);
  }
  // Goes through the engine's own getter. The buffer holds 260 characters and the terminator, and
  // a failed call gives a text that equals no path, so the unfilled buffer is never read.
  std::string Reported() {
    WCHAR name[261];
    return engine->GetFileName(name) == S_OK ? Narrow(name) : "<failed>";
  }
};

TEST_F(PathFormsTest, EachFormRecordsWhereItNames) {
  struct Case {
    const char* name;
    std::string currentDirectory, given;
    std::string stored;             // also reported, opened and split
    std::string drive;              // empty on a share
    // On a drive the two differ by the backslash, "c:" and "c:\"; on a share both are the share's
    // root with its trailing backslash.
    std::string volume, root;       // the free-space and file-system queries
    std::int32_t kind;              // 3 NTFS (c:), 2 FAT32 (the share)
    // Parents come first and the volume's root is not among them, so a file directly in a share's
    // root expects an empty list.
    std::vector<std::string> made;  // directories asked for at the opening
    std::string first, second;      // the segments, as announced
  };
  // The long prefix stays in the stored path and the segment names. The volume queries drop it for
  // a drive, "\\?\c:\rec\x.ts" asking "c:", but keep it for a UNC share.
  const Case cases[] = {
      {"relative",
       "c:\\work",
       "rel\\x.ts",
       "c:\\work\\rel\\x.ts",
       "c:",
       "c:",
       "c:\\",
       3,
       {"c:\\work", "c:\\work\\rel"},
       "c:\\work\\rel\\x_1.ts",
       "c:\\work\\rel\\x_2.ts"},
      {"rooted",
       "c:\\work",
       "\\rec\\x.ts",
       "c:\\rec\\x.ts",
       "c:",
       "c:",
       "c:\\",
       3,
       {"c:\\rec"},
       "c:\\rec\\x_1.ts",
       "c:\\rec\\x_2.ts"},
      {"share",
       "c:\\work",
       "\\\\server\\share\\dir\\x.ts",
       "\\\\server\\share\\dir\\x.ts",
       "",
       "\\\\server\\share\\",
       "\\\\server\\share\\",
       2,
       {"\\\\server\\share\\dir"},
       "\\\\server\\share\\dir\\x_1.ts",
       "\\\\server\\share\\dir\\x_2.ts"},
      {"share root",
       "c:\\work",
       "\\\\server\\share\\x.ts",
       "\\\\server\\share\\x.ts",
       "",
       "\\\\server\\share\\",
       "\\\\server\\share\\",
       2,
       {},
       "\\\\server\\share\\x_1.ts",
       "\\\\server\\share\\x_2.ts"},
      {"long prefix",
       "c:\\work",
       "\\\\?\\c:\\rec\\x.ts",
       "\\\\?\\c:\\rec\\x.ts",
       "c:",
       "c:",
       "c:\\",
       3,
       {"\\\\?\\c:\\rec"},
       "\\\\?\\c:\\rec\\x_1.ts",
       "\\\\?\\c:\\rec\\x_2.ts"},
      {"long prefix, share",
       "c:\\work",
       "\\\\?\\UNC\\server\\share\\dir\\x.ts",
       "\\\\?\\UNC\\server\\share\\dir\\x.ts",
       "",
       "\\\\?\\UNC\\server\\share\\",
       "\\\\?\\UNC\\server\\share\\",
       2,
       {"\\\\?\\UNC\\server\\share\\dir"},
       "\\\\?\\UNC\\server\\share\\dir\\x_1.ts",
       "\\\\?\\UNC\\server\\share\\dir\\x_2.ts"},
      {"relative, current directory on a share",
       "\\\\server\\share\\work",
       "rel\\x.ts",
       "\\\\server\\share\\work\\rel\\x.ts",
       "",
       "\\\\server\\share\\",
       "\\\\server\\share\\",
       2,
       {"\\\\server\\share\\work", "\\\\server\\share\\work\\rel"},
       "\\\\server\\share\\work\\rel\\x_1.ts",
       "\\\\server\\share\\work\\rel\\x_2.ts"},
      {"rooted, current directory on a share",
       "\\\\server\\share\\work",
       "\\rec\\x.ts",
       "\\\\server\\share\\rec\\x.ts",
       "",
       "\\\\server\\share\\",
       "\\\\server\\share\\",
       2,
       {"\\\\server\\share\\rec"},
       "\\\\server\\share\\rec\\x_1.ts",
       "\\\\server\\share\\rec\\x_2.ts"},
      // A drive letter and a colon: taken as written, never made full.
      {"drive",
       "d:\\work",
       "c:\\rec\\x.ts",
       "c:\\rec\\x.ts",
       "c:",
       "c:",
       "c:\\",
       3,
       {"c:\\rec"},
       "c:\\rec\\x_1.ts",
       "c:\\rec\\x_2.ts"},
      {"drive-relative",
       "d:\\work",
       "c:show.mpg",
       "c:show.mpg",
       "c:",
       "c:",
       "c:\\",
       3,
       {},
       "c:show_1.mpg",
       "c:show_2.mpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two drive-letter cases set this to d:\work, so an engine that wrongly consulted it would
    // ask about d: instead of c:.
    storage.currentDirectory = Wide(c.currentDirectory);
    ASSERT_EQ(StartWith(c.given), S_OK);
    // The size test guards the index. This is also true for paths starting with two backslashes,
    // which the next line takes out again: "\rec\x.ts" expects one full-path query,
    // "\\server\share\x.ts" and "c:show.mpg" none.
    const bool madeFull = c.given.size() < 2 || c.given[1] != ':';
    const bool asWritten = c.given.rfind("\\\\", 0) == 0;
    EXPECT_EQ(Texts(storage.fullPathQueries), (madeFull && !asWritten)
                                                  ? std::vector<std::string>{c.given}
                                                  : std::vector<std::string>{});
    EXPECT_EQ(FileName(), c.stored);
    EXPECT_EQ(Reported(), c.stored);
    EXPECT_EQ(Narrow(Internals().Drive()), c.drive);
    EXPECT_EQ(Texts(storage.freeSpaceQueries), std::vector<std::string>{c.volume});
    EXPECT_EQ(Texts(storage.volumeQueries), std::vector<std::string>{c.root});
    EXPECT_EQ(Internals().FileSystem(), c.kind);
    EXPECT_EQ(Internals().SegmentKB(), 1u) << "measured on the destination's volume";

    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    EXPECT_EQ(Texts(storage.directoriesMade), c.made);
    EXPECT_EQ(Narrow(storage.creates.back().path), c.stored);
    // Drops the queries made up to the opening, so the loop below sees those made while writing.
    storage.freeSpaceQueries.clear();
    // A file takes 9 bytes besides its data: one buffer makes 609 bytes, a second would make 1209
    // and pass the 1024 of a segment. So each buffer gets its own file, and two new segments are
    // announced.
    const std::string a = Pattern(600, 'a'), b = Pattern(600, 'b'), d = Pattern(600, 'd');
    EXPECT_EQ(WriteBuffer(a), S_OK);
    EXPECT_EQ(WriteBuffer(b), S_OK);
    EXPECT_EQ(WriteBuffer(d), S_OK);
    EXPECT_EQ(notes.texts, (std::vector<std::string>{c.first, c.second}));
    for (const std::string& asked : Texts(storage.freeSpaceQueries)) EXPECT_EQ(asked, c.volume);
    engine->CloseForGraph();
    // Compared as a bool, so a mismatch does not print 600 bytes of pattern.
    EXPECT_TRUE(Read(c.stored) == a);
    EXPECT_TRUE(Read(c.first) == b);
    EXPECT_TRUE(Read(c.second) == d);
  }
}

TEST_F(PathFormsTest, AFullPathThatCannotBeMadeChangesNothing) {
  ASSERT_EQ(Set("c:\\keep\\show.mpg"), S_OK);
  // A value unlike the fixture's 1 KB; finding it again below shows that a refused path leaves the
  // segment length alone.
  engine->SetSegmentLength(77, nullptr);
  const std::string folder = "c:\\" + std::string(246, 'w');  // 249 characters
  const struct {
    const char* name;
    std::string given;
    DWORD failure;  // injected into the full-path query, or 0
    HRESULT expected;
  } cases[] = {
      {"261 characters once full", "rrr\\x.ts", 0, static_cast<HRESULT>(0x800700CE)},
      {"the query fails", "rel\\x.ts", ERROR_INVALID_NAME, static_cast<HRESULT>(0x8007007B)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 252 characters, a backslash and the 8 of "rrr\x.ts" make 261, one too many.
    storage.currentDirectory = Wide(folder + "\\" + std::string(2, 'v'));  // 252 characters
    // This path would be 261 characters long as well, so getting 0x7B, the injected
    // ERROR_INVALID_NAME, shows that the query's own error is what comes back.
    if (c.failure != 0) storage.FailFullPath(c.failure);
    EXPECT_EQ(Set(c.given), c.expected);
    // The whole name and its split parts are checked separately, since a refusal halfway could
    // leave them disagreeing.
    EXPECT_EQ(FileName(), "c:\\keep\\show.mpg");
    EXPECT_EQ(Narrow(Internals().Directory()), "\\keep\\");
    EXPECT_EQ(Narrow(Internals().BaseName()), "show");
    EXPECT_EQ(Internals().SegmentKB(), 77u);
  }
  // One character less is a full path of 260: accepted.
  storage.currentDirectory = Wide(folder + "\\v");
  // 251 + 1 + 8 = 260. No failure is cleared first: the injected one served a single query.
  ASSERT_EQ(Set("rrr\\x.ts"), S_OK);
  EXPECT_EQ(FileName(), folder + "\\v\\rrr\\x.ts");
  EXPECT_EQ(FileName().size(), 260u);
}

// After a failed write the room is asked of the destination's own volume:
// with room the failure is the write's own, without it the recording moves,
// and a move lands in the root of a drive letter as from any drive.
TEST_F(PathFormsTest, AFailedWriteAsksTheDestinationsVolume) {
  const std::string share = "\\\\server\\share\\";
  const struct {
    const char* name;
    std::string path, volume;
    char drive;  // the destination's drive, or 0 for the share
    bool full;
    std::string moved;  // the segment the buffer goes to when full
  } cases[] = {
      {"share, room", share + "dir\\x.ts", share, 0, false, ""},
      {"long prefix, room", "\\\\?\\c:\\rec\\x.ts", "c:", 'c', false, ""},
      {"share, full", share + "dir\\x.ts", share, 0, true, "c:\\x_1.ts"},
      {"long prefix, full", "\\\\?\\c:\\rec\\x.ts", "c:", 'c', true, "d:\\x_1.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both volumes start afresh, because a full case leaves its destination without room and c: is
    // also where the share's recording moves.
    storage.Share(share) = {.type = DRIVE_REMOTE, .fileSystem = Wide("FAT32")};
    storage.Drive('c') = {};
    ASSERT_EQ(StartWith(c.path, FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK), S_OK);
    // Far above the six bytes written, so a new segment can come only from the failed write, not
    // from the length.
    engine->SetSegmentLength(1000, nullptr);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    ASSERT_EQ(WriteBuffer("abc"), S_OK);
    // Makes the first entry checked below one that the second write caused.
    storage.freeSpaceQueries.clear();
    if (c.full) {
      SimDrive& destination = c.drive != 0 ? storage.Drive(c.drive) : storage.Share(share);
      // One byte short of a whole KB above the reserve, which counts as no room; writable = 0
      // makes the write itself fail.
      destination.available = kReserve + 1023;
      destination.writable = 0;
      // The write succeeds as a whole: the buffer that did not fit goes entirely into the new
      // segment.
      EXPECT_EQ(WriteBuffer("def"), S_OK);
      EXPECT_EQ(notes.texts, std::vector<std::string>{c.moved});
      EXPECT_EQ(Read(c.moved), "def");
    } else {
      // The volume still has room here, so the error is returned as it is: 0x1D is
      // ERROR_WRITE_FAULT.
      storage.FailWrite(ERROR_WRITE_FAULT);
      EXPECT_EQ(WriteBuffer("def"), static_cast<HRESULT>(0x8007001D));
      EXPECT_TRUE(notes.texts.empty()) << "no new segment while the volume has room";
      EXPECT_EQ(FileName(), c.path);
    }
    // Fatal, because front() on an empty list is undefined. Only the first query is compared, as a
    // move may go on to ask other volumes.
    ASSERT_FALSE(storage.freeSpaceQueries.empty());
    EXPECT_EQ(Narrow(storage.freeSpaceQueries.front()), c.volume);
    engine->CloseForGraph();
    // In both outcomes the first file keeps what it had, with nothing of "def" in it.
    EXPECT_EQ(Read(c.path), "abc");
  }
}

}  // namespace
}  // namespace tams::test
