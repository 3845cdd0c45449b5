// What a host asks of a file sink beyond the recording: a mode that never
// replaces the named file, and output files that readers may open while they
// are written.
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

// Typed in from the platform's documentation and the Win32 error table.
constexpr DWORD kOverwrite = 1;                                    // AM_FILE_OVERWRITE
constexpr HRESULT kFileExists = static_cast<HRESULT>(0x80070050);  // ERROR_FILE_EXISTS
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
constexpr DWORD kShareRead = 8;                                    // FW_FLAG_SHARE_READ
constexpr DWORD kSegment = 1;                                      // FW_FLAG_SEGMENT

using SinkModeTest = EngineTest;

TEST_F(SinkModeTest, OverwriteByDefaultAndOnlyItsBitIsTaken) {
  EXPECT_EQ(engine->GetFileMode(), kOverwrite);
  const struct {
    DWORD mode;
    HRESULT expected;
  } cases[] = {
      {0, S_OK},
      {1, S_OK},
      {2, kInvalidArg},
      {3, kInvalidArg},
      {0x80000000u, kInvalidArg},
      {0xFFFFFFFFu, kInvalidArg},
  };
  for (DWORD before : {DWORD{0}, DWORD{1}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.mode);
      ASSERT_EQ(engine->SetFileMode(before), S_OK);
      EXPECT_EQ(engine->SetFileMode(c.mode), c.expected);
      EXPECT_EQ(engine->GetFileMode(), c.expected == S_OK ? c.mode : before);
    }
  }
}

TEST_F(SinkModeTest, WithoutOverwriteAnExistingNamedFileIsKeptAndTheOpeningRefused) {
  storage.CreateFileWith("c:\\rec\\show.mpg", "an earlier recording");
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  ASSERT_EQ(engine->SetFileMode(0), S_OK);
  EXPECT_EQ(engine->OpenForGraph(), kFileExists);
  EXPECT_EQ(storage.creates.back().mode, CreateMode::kCreateNew);
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "an earlier recording");
  // Samples are dropped as after any failed opening.
  EXPECT_EQ(engine->Receive("abcd", 4), S_OK);
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "an earlier recording");

  // A directory of that name is a taken name too, reported the same way.
  std::filesystem::create_directories(storage.HostPath("c:\\rec\\folder.mpg"));
  ASSERT_EQ(Set("c:\\rec\\folder.mpg"), S_OK);
  EXPECT_NE(engine->OpenForGraph(), S_OK);
  EXPECT_FALSE(Internals().IsFileOpen());

  // The mode changes back: the next opening replaces the file.
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  ASSERT_EQ(engine->SetFileMode(kOverwrite), S_OK);
  EXPECT_EQ(engine->OpenForGraph(), S_OK);
  EXPECT_EQ(storage.creates.back().mode, CreateMode::kReplace);
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), "tamsolite");
}

TEST_F(SinkModeTest, WithoutOverwriteAStopAndAStartAgainKeepTheFirstRecording) {
  ASSERT_EQ(engine->SetFileMode(0), S_OK);
  ASSERT_EQ(Set("c:\\show.mpg"), S_OK);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);  // no such file yet: created
  ASSERT_EQ(engine->Receive("first take", 10), S_OK);
  engine->CloseForGraph();
  EXPECT_EQ(engine->OpenForGraph(), kFileExists);
  EXPECT_EQ(engine->Receive("second", 6), S_OK);
  engine->CloseForGraph();
  EXPECT_EQ(Read("c:\\show.mpg"), "first take");
}

TEST_F(SinkModeTest, RestartWritingReportsTheKeptFileOnlyWithoutOverwrite) {
  storage.CreateFileWith("c:\\show.mpg", "keep");
  ASSERT_EQ(Set("c:\\show.mpg"), S_OK);
  ASSERT_EQ(engine->SetFileMode(0), S_OK);
  EXPECT_EQ(engine->RestartWriting(), kFileExists);
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(Read("c:\\show.mpg"), "keep");
  // Other failed openings answer S_OK in both modes.
  storage.FailCreate(ERROR_ACCESS_DENIED);
  EXPECT_EQ(engine->RestartWriting(), S_OK);
  ASSERT_EQ(engine->StopWriting(), S_OK);
  EXPECT_EQ(engine->RestartWriting(), S_OK);  // no path stored

  ASSERT_EQ(Set("c:\\show.mpg"), S_OK);
  ASSERT_EQ(engine->SetFileMode(kOverwrite), S_OK);
  EXPECT_EQ(engine->RestartWriting(), S_OK);
  EXPECT_EQ(Read("c:\\show.mpg"), "tamsolite");
}

TEST_F(SinkModeTest, SegmentsAreCreatedExclusivelyInBothModes) {
  for (DWORD mode : {DWORD{0}, kOverwrite}) {
    SCOPED_TRACE(mode);
    Recreate();
    engine->SetWriteFlags(kSegment);
    ASSERT_EQ(engine->SetFileMode(mode), S_OK);
    storage.CreateFileWith("c:\\rec\\show_1.mpg", "keep me");
    ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    ASSERT_EQ(Internals().NextSegment(), kSegmentOpened);
    EXPECT_EQ(FileName(), "c:\\rec\\show(1)_1.mpg");
    EXPECT_EQ(storage.creates.back().mode, CreateMode::kCreateNew);
    EXPECT_EQ(Read("c:\\rec\\show_1.mpg"), "keep me");
    engine->CloseForGraph();
    std::filesystem::remove_all(storage.HostPath("c:\\rec"));
  }
}

// The mode is read at each opening: set while a file is open it changes
// nothing until the next one.
TEST_F(SinkModeTest, AModeSetWhileAFileIsOpenAppliesAtTheNextOpening) {
  ASSERT_EQ(Set("c:\\show.mpg"), S_OK);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  ASSERT_EQ(engine->SetFileMode(0), S_OK);
  ASSERT_EQ(engine->Receive("recorded!!", 10), S_OK);
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(engine->OpenForGraph(), S_OK);  // open already: nothing happens
  engine->CloseForGraph();
  EXPECT_EQ(engine->OpenForGraph(), kFileExists);
  EXPECT_EQ(Read("c:\\show.mpg"), "recorded!!");
}

TEST_F(SinkModeTest, TheShareFlagReachesEveryOpeningFromTheNextOneOn) {
  engine->SetWriteFlags(kSegment);
  ASSERT_EQ(Set("c:\\rec\\show.mpg"), S_OK);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  EXPECT_EQ(storage.creates.back().sharing, FileSharing::kExclusive);
  engine->SetWriteFlags(kSegment | kShareRead);
  ASSERT_EQ(Internals().NextSegment(), kSegmentOpened);
  EXPECT_EQ(storage.creates.back().sharing, FileSharing::kShareRead);
  engine->CloseForGraph();
  ASSERT_EQ(engine->OpenForGraph(), S_OK);  // the last segment, created anew
  EXPECT_EQ(storage.creates.back().sharing, FileSharing::kShareRead);
  ASSERT_EQ(engine->RestartWriting(), S_OK);  // open already
  engine->SetWriteFlags(kSegment);
  ASSERT_EQ(Internals().NextSegment(), kSegmentOpened);
  EXPECT_EQ(storage.creates.back().sharing, FileSharing::kExclusive);
  // The flag is stored and reported like the others.
  engine->SetWriteFlags(kShareRead | 0x40);
  EXPECT_EQ(engine->GetWriteFlags(), kShareRead | 0x40u);
}

}  // namespace
}  // namespace tams::test
