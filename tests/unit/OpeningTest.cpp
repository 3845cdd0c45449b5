// Opening the output file: directories, the head marker, truncation and the
// failures that leave no file open.
#include <filesystem>

#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

TEST_F(EngineTest, OpeningCreatesDirectoriesAndTheMarker) {
  struct Case {
    std::string path;
    std::vector<std::string> directories;
  };
  const Case cases[] = {
      {"c:\\rec\\sub\\show.mpg", {"c:\\rec", "c:\\rec\\sub"}},
      {"c:\\show.mpg", {}},
      {"c:show.mpg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The storage adds to this list at each opening, so without the clear a case would also see
    // the directories of the one before.
    storage.directoriesMade.clear();
    ASSERT_EQ(Set(c.path), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    std::vector<std::string> made;
    for (const WString& d : storage.directoriesMade) made.push_back(Narrow(d));
    EXPECT_EQ(made, c.directories);
    EXPECT_EQ(Read(c.path), "tamsolite");
    std::uint64_t file = 0;
    engine->GetByteCounts(&file, nullptr);
    // The nine bytes of "tamsolite": the marker counts towards the file's size from the moment it
    // is written.
    EXPECT_EQ(file, 9u);
    // Stays set until a write with data in it goes over the marker.
    EXPECT_TRUE(Internals().IsMarkerPending());
  }
}

TEST_F(EngineTest, OpeningMakesEachDirectoryAsThePathWritesIt) {
  // Each expected name is the path cut off before a separator, with the separators inside it left
  // as they were written. The drive itself and the file name are not among them.
  const struct {
    const char* path;
    std::vector<std::string> made;
  } cases[] = {
      {"c:\\a/b\\x.mpg", {"c:\\a", "c:\\a/b"}},  // "/" divides as "\\" does
      {"c:/rec/sub/x.ts", {"c:/rec", "c:/rec/sub"}},
      // Drive-relative: from the drive's current directory, first letter kept.
      {"c:newdir\\sub\\x.ts", {"c:newdir", "c:newdir\\sub"}},
      {"c:\\rec\\\\x.ts", {"c:\\rec"}},  // a doubled separator names nothing more
      {"c:\\x.ts", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(Set(c.path), S_OK);
    // Cleared after Set here, so the list holds just what OpenForGraph asks for.
    storage.directoriesMade.clear();
    EXPECT_EQ(engine->OpenForGraph(), S_OK);
    std::vector<std::string> made;
    for (const WString& d : storage.directoriesMade) made.push_back(Narrow(d));
    EXPECT_EQ(made, c.made);
    engine->CloseForGraph();
    // Closing takes nothing away: a recording that got no data keeps the marker as its whole
    // content.
    EXPECT_EQ(Read(c.path), "tamsolite");
  }
}

TEST_F(EngineTest, OpeningTwiceChangesNothing) {
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  // The number of creates is what proves the point. A second create would empty the file and write
  // the marker again, and the content alone would look the same.
  const std::size_t creates = storage.creates.size();
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  EXPECT_EQ(storage.creates.size(), creates);
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "tamsolite");
}

TEST_F(EngineTest, OpeningEmptiesAnExistingFile) {
  storage.CreateFileWith("c:\\rec\\show.mpg", "an earlier recording");
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "tamsolite");
  EXPECT_EQ(storage.creates.back().mode, CreateMode::kReplace);
}

TEST_F(EngineTest, StopAndRunAgainStartsTheSameFileOver) {
  ASSERT_EQ(Set("c:\\show.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(WriteBuffer(Pattern(50, 'x')), S_OK);
  engine->CloseForGraph();
  // The 50 bytes took the place of the marker, so there is something for the second opening to
  // throw away.
  EXPECT_EQ(Read("c:\\show.mpg"), Pattern(50, 'x'));
  engine->OpenForGraph();
  EXPECT_EQ(Read("c:\\show.mpg"), "tamsolite");
}

TEST_F(EngineTest, OpeningWithoutAPath) {
  engine->StopWriting();
  storage.creates.clear();
  storage.directoriesMade.clear();
  // Folded, so a caller that tests for failure sees one.
  EXPECT_EQ(engine->OpenForGraph(), static_cast<HRESULT>(0x8007007B));
  // The same lack of a path is S_OK by this way, so the checks below are what show that nothing
  // was opened.
  EXPECT_EQ(engine->RestartWriting(), S_OK);
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_TRUE(storage.creates.empty());
  EXPECT_TRUE(storage.directoriesMade.empty());
}

TEST_F(EngineTest, CreateFailureIsFoldedAndLeavesNoFile) {
  const std::pair<DWORD, HRESULT> cases[] = {
      {ERROR_ACCESS_DENIED, static_cast<HRESULT>(0x80070005)},
      {ERROR_WRITE_PROTECT, static_cast<HRESULT>(0x80070013)},
      {ERROR_PATH_NOT_FOUND, static_cast<HRESULT>(0x80070003)},
  };
  ASSERT_EQ(Set("c:\\a.mpg"), S_OK);
  engine->OpenForGraph();
  // Five bytes after the marker's nine make the 14 that the failed openings below must leave
  // standing.
  ASSERT_EQ(WriteBuffer("12345"), S_OK);
  engine->CloseForGraph();
  for (const auto& [error, hr] : cases) {
    // Set anew for each case, just before the opening that is to fail.
    storage.FailCreate(error);
    EXPECT_EQ(engine->OpenForGraph(), hr);
    EXPECT_FALSE(Internals().IsFileOpen());
    std::uint64_t file = 0;
    engine->GetByteCounts(&file, nullptr);
    EXPECT_EQ(file, 14u) << "kept from the last file";
    EXPECT_EQ(engine->Receive("zz", 2), S_OK) << "no file: the sample is dropped";
  }
  // No failure is arranged this time: Set takes the path without looking for the drive, and the
  // error comes from the opening itself.
  EXPECT_EQ(Set("q:\\nodrive.mpg"), S_OK);
  EXPECT_EQ(engine->OpenForGraph(), static_cast<HRESULT>(0x80070003));
}

TEST_F(EngineTest, FailedMarkerShowsAtTheFirstWrite) {
  ASSERT_EQ(Set("c:\\m.mpg"), S_OK);
  storage.FailMarkerWrite();
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  // A marker that could not be written does not fail the opening. The file stays open and empty,
  // and the marker counts as pending all the same, so the first data goes to the start as usual.
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_TRUE(Internals().IsMarkerPending());
  // Starts at 99, so that the 0 below must have been written by the call.
  std::uint64_t file = 99;
  engine->GetByteCounts(&file, nullptr);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(Read("c:\\m.mpg"), "");
  ASSERT_EQ(WriteBuffer("data"), S_OK);
  EXPECT_EQ(Read("c:\\m.mpg"), "data");
}

TEST_F(EngineTest, FirstWriteOverwritesTheMarker) {
  ASSERT_EQ(Set("c:\\m.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(WriteBuffer("abcd"), S_OK);
  // The old tail has to be cut off. Four bytes laid over the nine of the marker would otherwise
  // leave "abcdolite".
  EXPECT_EQ(Read("c:\\m.mpg"), "abcd") << "the file ends where its data does";
  ASSERT_EQ(WriteBuffer("efghijk"), S_OK);
  EXPECT_EQ(Read("c:\\m.mpg"), "abcdefghijk");
  std::uint64_t file = 0;
  engine->GetByteCounts(&file, nullptr);
  // 4 + 7 bytes of data on top of the 9, so the count says 20 while the file on disk holds 11.
  EXPECT_EQ(file, 9u + 11u) << "the marker's bytes count although overwritten";
}

TEST_F(EngineTest, EmptyFirstBufferLeavesTheMarkerForTheNext) {
  ASSERT_EQ(Set("c:\\m.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(WriteBuffer(""), S_OK);
  // An empty buffer must not use up the pending state. If it did, the next one would be added
  // behind the marker and the file would read "tamsolite0123456789".
  EXPECT_TRUE(Internals().IsMarkerPending());
  EXPECT_EQ(Read("c:\\m.mpg"), "tamsolite");
  EXPECT_EQ(storage.rewinds, 0);
  ASSERT_EQ(WriteBuffer("0123456789"), S_OK);
  EXPECT_EQ(Read("c:\\m.mpg"), "0123456789");
  // One rewind in all, made by the first buffer that has data.
  EXPECT_EQ(storage.rewinds, 1);
}

TEST_F(EngineTest, CloseFailureKeepsTheHandle) {
  ASSERT_EQ(Set("c:\\m.mpg"), S_OK);
  engine->OpenForGraph();
  storage.FailClose();
  engine->CloseForGraph();
  // The handle is kept after the failed close, so that the second CloseForGraph has something to
  // try again. Dropping it would leave the file open with nobody to close it.
  EXPECT_TRUE(Internals().IsFileOpen());
  engine->CloseForGraph();
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(storage.openHandles(), 0);
}

TEST_F(EngineTest, TeardownClosesWithoutCallbacks) {
  // With a listener in place, the empty list at the end means that teardown really stayed silent.
  ListenSimple();
  ASSERT_EQ(Set("c:\\m.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(WriteBuffer("kept"), S_OK);
  // Destroying the engine takes the place of CloseForGraph here: the handle must be closed and the
  // data already written must stay.
  engine.reset();
  EXPECT_EQ(storage.openHandles(), 0);
  EXPECT_EQ(Read("c:\\m.mpg"), "kept");
  EXPECT_TRUE(notes.texts.empty());
}

// Whatever name reached it (a "\\.\" path, a pipe, a device the name check
// does not know), a handle that is not a file on a disk is closed at once:
// no marker, no count, and the samples are dropped as with no file. Every
// opening: the graph's, RestartWriting's, and a rollover's.
TEST_F(EngineTest, AHandleThatIsNoDiskFileIsClosedAndCountsNothing) {
  const DWORD kinds[] = {FILE_TYPE_CHAR, FILE_TYPE_PIPE, FILE_TYPE_UNKNOWN};
  enum class Opener { kGraph, kRestart, kRollover };
  const Opener openers[] = {Opener::kGraph, Opener::kRestart, Opener::kRollover};
  for (const DWORD kind : kinds) {
    for (const Opener opener : openers) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", opener " << int(opener));
      // A new engine for each pair, so that a finished recording or an open file does not reach
      // the next one.
      Recreate();
      // The rollover runs leave a real dev.ts behind, and the check at the end of the other runs
      // expects none.
      std::filesystem::remove(storage.HostPath("c:\\dev.ts"));
      storage.deviceWrites = 0;
      ListenSimple();
      notes.texts.clear();
      engine->SetWriteFlags(FW_FLAG_SEGMENT);
      ASSERT_EQ(Set("c:\\dev.ts"), S_OK);
      std::uint64_t fileBefore = 0;
      if (opener == Opener::kRollover) {
        ASSERT_EQ(engine->OpenForGraph(), S_OK);
        ASSERT_EQ(WriteBuffer("abc"), S_OK);
        engine->SetSegmentLength(1, nullptr);
        // The marker's 9 bytes and the 3 of "abc". The total further down is 3, as it leaves the
        // marker out.
        fileBefore = 12;
      }
      // Comes after the rollover case has opened its first file, so there it is the next segment
      // that gets the device.
      storage.OpenDevice(kind);
      switch (opener) {
        case Opener::kGraph:
          EXPECT_EQ(engine->OpenForGraph(), static_cast<HRESULT>(0x80070032));  // not supported
          break;
        case Opener::kRestart:
          EXPECT_EQ(engine->RestartWriting(), S_OK);
          break;
        case Opener::kRollover:
          // At the limit: the next segment reaches the device and is refused,
          // so the recording ends in the file it had.
          EXPECT_EQ(engine->Receive(Pattern(1024, 'x').data(), 1024), S_OK);
          EXPECT_TRUE(Internals().IsFinished());
          EXPECT_EQ(FileName(), "c:\\dev.ts");
          break;
      }
      // Only the rollover had a good file before the device came, and it keeps that one open. The
      // other two openers end with no handle at all.
      EXPECT_EQ(Internals().IsFileOpen(), opener == Opener::kRollover);
      EXPECT_EQ(storage.openHandles(), opener == Opener::kRollover ? 1 : 0);
      EXPECT_EQ(storage.deviceWrites, 0);
      // Dropped for two different reasons: the first two openers have no file, while the rollover
      // still has one but its recording is finished.
      EXPECT_EQ(engine->Receive("zz", 2), S_OK) << "dropped";
      std::uint64_t file = 99, total = 99;
      engine->GetByteCounts(&file, &total);
      EXPECT_EQ(file, fileBefore);
      EXPECT_EQ(total, fileBefore == 0 ? 0u : 3u);
      EXPECT_EQ(storage.deviceWrites, 0);
      EXPECT_TRUE(notes.texts.empty()) << "no file is announced";
      // The name of the refused segment must not turn up on the disk.
      EXPECT_FALSE(Exists("c:\\dev_1.ts"));
      if (opener != Opener::kRollover) {
        EXPECT_FALSE(Exists("c:\\dev.ts"));
      }
    }
  }
}

}  // namespace
}  // namespace tams::test
