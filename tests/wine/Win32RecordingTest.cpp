// The engine recording into real files on c: (and failing to, on drives that
// refuse), through the shipped kernel32 storage.
#include <gtest/gtest.h>

#include <memory>

#include "engine/DumpEngine.h"
#include "platform/Win32Storage.h"
#include "tests/support/DumpEngineTestAccess.h"
#include "tests/wine/WineFiles.h"

namespace tams::wine {
namespace {

// A destination whose file cannot be created, and the result of opening it.
struct OpenFailure {
  const char* name;
  std::wstring path;
  HRESULT expected;
};

class Win32Recording : public ::testing::Test {
 protected:
  Win32Recording() { engine->Initialise(); }
  void TearDown() override {
    engine->CloseForGraph();
    RemoveTree(folder);
  }
  void ExpectOpenFails(const OpenFailure& c);
  std::wstring At(const std::wstring& name) const { return folder + L"\\" + name; }
  HRESULT Put(const std::string& data) {
    return CDumpEngineTestAccess(*engine).WriteSample(data.data(),
                                                      static_cast<std::uint32_t>(data.size()));
  }
  void ExpectCounts(std::uint64_t file, std::uint64_t total) {
    std::uint64_t fileBytes = 0, totalBytes = 0;
    engine->GetByteCounts(&fileBytes, &totalBytes);
    EXPECT_EQ(fileBytes, file);
    EXPECT_EQ(totalBytes, total);
  }

  // The engine's state beyond what its hosts call.
  CDumpEngineTestAccess Internals() const { return CDumpEngineTestAccess(*engine); }

  const std::wstring folder = ScratchFolder();
  std::unique_ptr<CDumpEngine> engine = std::make_unique<CDumpEngine>(&CWin32Storage::Instance());
};

TEST_F(Win32Recording, OpeningCreatesDirectoriesAndMarker) {
  ASSERT_FALSE(IsDirectory(folder));
  const std::wstring path = At(L"rec\\sub\\show.mpg");
  ASSERT_EQ(engine->SetFileName(path.c_str()), S_OK);
  EXPECT_FALSE(IsDirectory(folder)) << "nothing is created before the file is opened";

  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_TRUE(IsDirectory(At(L"rec")));
  EXPECT_TRUE(IsDirectory(At(L"rec\\sub")));
  EXPECT_EQ(SizeOf(path), 9);
  ExpectCounts(9, 0);

  // Opening again while open is harmless.
  EXPECT_EQ(engine->OpenForGraph(), S_OK);
  ExpectCounts(9, 0);

  engine->CloseForGraph();
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(Content(path), "tamsolite");
}

TEST_F(Win32Recording, OpeningReplacesAnOldFile) {
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring path = At(L"show.mpg");
  ASSERT_TRUE(WriteAll(path, "an earlier recording, longer than the marker"));
  ASSERT_EQ(engine->SetFileName(path.c_str()), S_OK);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  engine->CloseForGraph();
  EXPECT_EQ(Content(path), "tamsolite");
}

// The first data write goes back over the marker; what follows appends.
TEST_F(Win32Recording, DataOverwritesMarker) {
  const std::string big = Pattern(65536 + 3, 1);
  const struct {
    const char* name;
    std::vector<std::string> writes;
    std::string expected;
  } cases[] = {
      {"short first write", {"abcd"}, "abcd"},
      {"short then more", {"abcd", "efghijklmnop"}, "abcdefghijklmnop"},
      // An empty first buffer leaves the marker for the next.
      {"empty first write", {"", "0123"}, "0123"},
      {"empty buffer alone", {""}, "tamsolite"},
      {"exactly the marker's length", {"123456789"}, "123456789"},
      {"large buffers", {big, "xyz"}, big + "xyz"},
  };
  const std::wstring path = At(L"show.mpg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_unique<CDumpEngine>(&CWin32Storage::Instance());
    engine->Initialise();
    ASSERT_EQ(engine->SetFileName(path.c_str()), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    std::uint64_t sum = 0;
    for (const std::string& data : c.writes) {
      EXPECT_EQ(Put(data), S_OK);
      sum += data.size();
    }
    ExpectCounts(9 + sum, sum);
    engine->CloseForGraph();
    EXPECT_TRUE(SameBytes(Content(path), c.expected));
  }
}

// Segment length 1 KB: every buffer after the first carries the segment to
// the limit, so each lands in a file of its own, announced before it lands.
TEST_F(Win32Recording, SegmentsConcatenateToTheStream) {
  CNoteLog log(engine.get());
  engine->SetWriteFlags(FW_FLAG_SEGMENT);
  ASSERT_EQ(engine->SetSegmentLength(1, nullptr), S_OK);
  const std::wstring path = At(L"rec\\show.mpg");
  ASSERT_EQ(engine->SetFileName(path.c_str()), S_OK);
  ASSERT_EQ(Internals().SegmentKB(), 1u);
  ASSERT_EQ(engine->OpenForGraph(), S_OK);

  std::vector<std::string> buffers;
  for (unsigned i = 0; i < 4; ++i) buffers.push_back(Pattern(700, 10 + i));
  buffers.push_back(Pattern(3000, 20));  // larger than a whole segment: written in full
  buffers.push_back(Pattern(10, 21));
  std::string stream;
  for (const std::string& data : buffers) {
    EXPECT_EQ(Put(data), S_OK);
    stream += data;
  }
  ExpectCounts(9 + 10, stream.size());
  engine->CloseForGraph();

  std::vector<std::wstring> files = {path};
  for (int n = 1; n <= 5; ++n) files.push_back(At(L"rec\\show_" + std::to_wstring(n) + L".mpg"));
  EXPECT_EQ(log.Texts(), std::vector<std::wstring>(files.begin() + 1, files.end()));
  std::string joined;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(Narrow(files[i]));
    const std::string content = Content(files[i]);
    EXPECT_TRUE(SameBytes(content, buffers[i]));
    joined += content;
  }
  EXPECT_TRUE(SameBytes(joined, stream));
  EXPECT_FALSE(IsFile(At(L"rec\\show_6.mpg")));

  std::uint64_t before = 0;
  for (std::size_t i = 0; i < log.notes.size(); ++i) {
    SCOPED_TRACE(Narrow(log.notes[i].text));
    before += buffers[i].size();
    EXPECT_EQ(log.notes[i].fileSize, 9) << "announced after data reached it";
    EXPECT_EQ(log.notes[i].totalBytes, before);
  }
}

// Existing names are never reused: the rollover picks a parenthesised base
// name and keeps it for the rest of the recording.
TEST_F(Win32Recording, RolloverNeverOverwrites) {
  const struct {
    const char* name;
    std::vector<std::wstring> files;  // in rec\, each holding its own name
    std::vector<std::wstring> dirs;
    std::vector<std::wstring> expected;  // the next three segment files
  } cases[] = {
      {"first name taken",
       {L"show_1.mpg"},
       {},
       {L"show(1)_1.mpg", L"show(1)_2.mpg", L"show(1)_3.mpg"}},
      {"a directory counts",
       {L"show_1.mpg"},
       {L"show(1)_1.mpg"},
       {L"show(2)_1.mpg", L"show(2)_2.mpg", L"show(2)_3.mpg"}},
      {"three taken",
       {L"show_1.mpg", L"show(1)_1.mpg", L"show(2)_1.mpg"},
       {},
       {L"show(3)_1.mpg", L"show(3)_2.mpg", L"show(3)_3.mpg"}},
      {"later name taken",
       {L"show_2.mpg"},
       {},
       {L"show_1.mpg", L"show(1)_2.mpg", L"show(1)_3.mpg"}},
      {"suffix on suffix",
       {L"show_2.mpg", L"show(1)_3.mpg"},
       {},
       {L"show_1.mpg", L"show(1)_2.mpg", L"show(1)(1)_3.mpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(At(L"rec").c_str(), nullptr));
    for (const std::wstring& name : c.files)
      ASSERT_TRUE(WriteAll(At(L"rec\\" + name), Narrow(name)));
    for (const std::wstring& name : c.dirs)
      ASSERT_TRUE(CreateDirectoryW(At(L"rec\\" + name).c_str(), nullptr));

    engine = std::make_unique<CDumpEngine>(&CWin32Storage::Instance());
    engine->Initialise();
    CNoteLog log(engine.get());
    engine->SetWriteFlags(FW_FLAG_SEGMENT);
    ASSERT_EQ(engine->SetSegmentLength(1, nullptr), S_OK);
    ASSERT_EQ(engine->SetFileName(At(L"rec\\show.mpg").c_str()), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    std::vector<std::string> buffers;
    for (unsigned i = 0; i < 3; ++i) {
      buffers.push_back(Pattern(1024, 30 + i));
      EXPECT_EQ(Put(buffers.back()), S_OK);
    }
    engine->CloseForGraph();

    std::vector<std::wstring> expected;
    for (const std::wstring& name : c.expected) expected.push_back(At(L"rec\\" + name));
    EXPECT_EQ(log.Texts(), expected);
    // A 1 KB buffer reaches a 1 KB limit by itself: the named file keeps only
    // the marker and every buffer gets a segment of its own.
    EXPECT_EQ(Content(At(L"rec\\show.mpg")), "tamsolite");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(SameBytes(Content(expected[i]), buffers[i])) << Narrow(expected[i]);
    }
    for (const std::wstring& name : c.files) {
      EXPECT_EQ(Content(At(L"rec\\" + name)), Narrow(name)) << "an existing file changed";
    }
    for (const std::wstring& name : c.dirs) EXPECT_TRUE(IsDirectory(At(L"rec\\" + name)));
  }
}

// Relative and rooted paths are made full against the current directory
// when they are set; a "\\?\" path keeps its prefix and is measured on the
// drive after it. (Wine reaches no real share, so shares are tested on the
// simulated volumes only.)
TEST_F(Win32Recording, PathFormsRecordWhereTheyName) {
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring cwd = At(L"cwd");
  ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), nullptr));
  WCHAR previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  const std::wstring name = folder.substr(3);  // tamstest-<pid>, below c:\ .
  const struct {
    const char* name;
    std::wstring given, stored;
  } cases[] = {
      {"relative", L"rel\\sub\\show.mpg", cwd + L"\\rel\\sub\\show.mpg"},
      {"relative with dots", L".\\a\\..\\dots\\show.mpg", cwd + L"\\dots\\show.mpg"},
      {"rooted", L"\\" + name + L"\\rooted\\show.mpg", At(L"rooted\\show.mpg")},
      {"long prefix", L"\\\\?\\" + At(L"long\\sub\\show.mpg"),
       L"\\\\?\\" + At(L"long\\sub\\show.mpg")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetCurrentDirectoryW(cwd.c_str()));
    engine = std::make_unique<CDumpEngine>(&CWin32Storage::Instance());
    engine->Initialise();
    CNoteLog log(engine.get());
    engine->SetWriteFlags(FW_FLAG_SEGMENT);
    ASSERT_EQ(engine->SetSegmentLength(1, nullptr), S_OK);
    const HRESULT set = engine->SetFileName(c.given.c_str());
    // The current directory no longer matters once the path is set.
    ASSERT_TRUE(SetCurrentDirectoryW(previous));
    ASSERT_EQ(set, S_OK);
    WCHAR reported[261];
    ASSERT_EQ(engine->GetFileName(reported), S_OK);
    const std::wstring stored = reported;
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(std::wstring(Internals().Drive()), L"c:");
    EXPECT_EQ(Internals().FileSystem(), 3);  // NTFS, as c: reports
    EXPECT_EQ(Internals().SegmentKB(), 1u) << "c:'s room, above the reserve";

    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    const std::string a = Pattern(700, 40), b = Pattern(700, 41), d = Pattern(700, 42);
    EXPECT_EQ(Put(a), S_OK);
    EXPECT_EQ(Put(b), S_OK);
    EXPECT_EQ(Put(d), S_OK);
    engine->CloseForGraph();

    const std::wstring stem = stored.substr(0, stored.size() - 4);  // without ".mpg"
    const std::vector<std::wstring> segments = {stem + L"_1.mpg", stem + L"_2.mpg"};
    EXPECT_EQ(log.Texts(), segments);
    EXPECT_TRUE(SameBytes(Content(stored), a));
    EXPECT_TRUE(SameBytes(Content(segments[0]), b));
    EXPECT_TRUE(SameBytes(Content(segments[1]), d));
  }
  // Read back without the prefix too: the same files.
  EXPECT_TRUE(SameBytes(Content(At(L"long\\sub\\show_2.mpg")), Pattern(700, 42)));
  EXPECT_TRUE(IsFile(cwd + L"\\rel\\sub\\show_1.mpg"));
  EXPECT_TRUE(IsFile(At(L"rooted\\show_1.mpg")));
}

// Opening fails on volumes that refuse the file; the folded error is what
// Wine reports for the creation, and no file counts as open.
void Win32Recording::ExpectOpenFails(const OpenFailure& c) {
  SCOPED_TRACE(c.name);
  engine = std::make_unique<CDumpEngine>(&CWin32Storage::Instance());
  engine->Initialise();
  ASSERT_EQ(engine->SetFileName(c.path.c_str()), S_OK);
  EXPECT_EQ(engine->OpenForGraph(), c.expected);
  EXPECT_FALSE(Internals().IsFileOpen());
  ExpectCounts(0, 0);
  EXPECT_FALSE(IsFile(c.path));
  // The pin's path drops samples while no file is open.
  EXPECT_EQ(engine->Receive("data", 4), S_OK);
  ExpectCounts(0, 0);
}

TEST_F(Win32Recording, OpeningFailuresAreFolded) {
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteAll(At(L"blocker"), "a file where a directory should go"));
  const OpenFailure cases[] = {
      // Wine tells a missing root-level name from a missing directory even on
      // a drive that does not exist.
      {"missing drive, root", L"q:\\show.mpg", static_cast<HRESULT>(0x80070002)},
      {"missing drive, folder", L"q:\\rec\\show.mpg", static_cast<HRESULT>(0x80070003)},
      {"directory blocked by a file", At(L"blocker\\show.mpg"), static_cast<HRESULT>(0x80070003)},
  };
  for (const auto& c : cases) ExpectOpenFails(c);
}

// Wine writes into a CD-ROM folder like any other, so the refusing CD-ROM is
// a read-only mount.
TEST_F(Win32Recording, OpeningOnReadOnlyCdromFails) {
  if (!DriveMarker("r.readonly")) {
    GTEST_SKIP() << "no read-only CD-ROM r: here: prefix.sh mounts it only as root";
  }
  const OpenFailure cases[] = {
      {"root", L"r:\\show.mpg", static_cast<HRESULT>(0x80070005)},
      {"folder, not creatable", L"r:\\rec\\show.mpg", static_cast<HRESULT>(0x80070003)},
  };
  for (const auto& c : cases) ExpectOpenFails(c);
}

}  // namespace
}  // namespace tams::wine
