// The host guide's example run as a host runs: the module registered with
// the prefix's own regsvr32, the example started as a process of its own on
// a generated .wav file, and the files it leaves joined back and compared
// with the payload.
//
// Arguments: the paths of HostExample.exe and of TamsFileWrite.ax.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/Bytes.h"
#include "tests/support/Processes.h"
#include "tests/support/WinFiles.h"

namespace {

using namespace tams::test;

std::wstring g_Example;  // HostExample.exe, as a Windows path
std::wstring g_Module;   // TamsFileWrite.ax, as a Windows path

const wchar_t kRoot[] = L"c:\\tamsexample";

// The example writes text-mode output, its lines ending in CR LF.
RunResult RunExample(const std::vector<std::wstring>& args) {
  RunResult run = RunProgram(g_Example, args);
  for (std::string* text : {&run.out, &run.err}) {
    text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
  }
  return run;
}

class HostExample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(RunProgram(L"regsvr32.exe", {L"/s", g_Module}).exitCode, 0u) << Narrow(g_Module);
    RemoveTree(std::wstring(kRoot) + L"\\out");
    RemoveTree(kRoot);
    ASSERT_TRUE(CreateDirectoryW(kRoot, nullptr));
  }
  static void TearDownTestSuite() {
    RemoveTree(std::wstring(kRoot) + L"\\out");
    RemoveTree(kRoot);
  }
  static std::wstring Input(const std::string& name, const std::string& pcm) {
    const std::wstring path = std::wstring(kRoot) + L"\\" + Wide(name) + L".wav";
    EXPECT_TRUE(WriteAll(path, Wave(pcm)));
    return path;
  }
  const std::wstring folder = std::wstring(kRoot) + L"\\out";
};

// Segments below 1 MiB of whole buffers, the first named by the path and the
// rest announced in order, joining back into the payload, and the list the
// host kept from the events.
TEST_F(HostExample, RecordsThePayloadIntoAnnouncedSegments) {
  RemoveTree(folder);
  const std::string pcm = Pattern(3 * 1048576 + 4 * 12345, 1);
  const RunResult run = RunExample({Input("long", pcm), folder + L"\\take.pcm"});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("segments of 1024 KB\n"), std::string::npos) << run.out;

  // take.pcm, then take_1.pcm, take_2.pcm, ... with nothing else beside.
  const std::vector<std::wstring> names = ListFiles(folder);
  ASSERT_GE(names.size(), 4u);
  std::vector<std::wstring> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected.push_back(i == 0 ? L"take.pcm" : L"take_" + std::to_wstring(i) + L".pcm");
  }
  std::vector<std::wstring> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(names, sorted);
  std::string joined;
  std::size_t at = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::wstring path = folder + L"\\" + expected[i];
    const std::string bytes = Content(path);
    EXPECT_LT(bytes.size(), 1048576u) << Narrow(path);
    joined += bytes;
    if (i > 0) {
      at = run.out.find("next file: " + Narrow(path) + "\n", at);
      EXPECT_NE(at, std::string::npos) << Narrow(path) << " not announced in order\n" << run.out;
    }
  }
  // The list the host kept from the events: every file, in order, with the
  // data bytes it held at its close.
  at = 0;
  for (const std::wstring& name : expected) {
    const std::wstring path = folder + L"\\" + name;
    at = run.out.find("file: " + Narrow(path) + " " + std::to_string(Content(path).size()) + "\n",
                      at);
    EXPECT_NE(at, std::string::npos) << Narrow(path) << " not listed in order\n" << run.out;
  }
  EXPECT_TRUE(SameBytes(joined, pcm));
  EXPECT_NE(run.out.find(std::to_string(pcm.size()) + " bytes in " + std::to_string(names.size()) +
                         " files\n"),
            std::string::npos)
      << run.out;
}

// The file named by the path is created anew at the next start; segment
// files are never overwritten, so the next recording's take other names.
TEST_F(HostExample, ASecondRunReplacesTheFirstFileAndKeepsTheSegments) {
  RemoveTree(folder);
  const std::string first = Pattern(2 * 1048576, 2), second = Pattern(4 * 100000, 3);
  ASSERT_EQ(RunExample({Input("first", first), folder + L"\\take.pcm"}).exitCode, 0u);
  const std::string segment1 = Content(folder + L"\\take_1.pcm");
  const std::string segment2 = Content(folder + L"\\take_2.pcm");
  const RunResult run = RunExample({Input("second", second), folder + L"\\take.pcm"});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  EXPECT_TRUE(SameBytes(Content(folder + L"\\take.pcm"), second));
  EXPECT_TRUE(SameBytes(Content(folder + L"\\take_1.pcm"), segment1));
  EXPECT_TRUE(SameBytes(Content(folder + L"\\take_2.pcm"), segment2));
  EXPECT_EQ(run.out.find("next file:"), std::string::npos) << run.out;
}

TEST_F(HostExample, FailuresAreReportedWithTheCallAndItsResult) {
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    DWORD exitCode;
    const char* message;
  } cases[] = {
      {"no arguments", {}, 2, "usage: HostExample INPUT.wav OUTPUT"},
      {"path over 260 characters",
       {Input("short", Pattern(4000, 4)), L"c:\\" + std::wstring(300, L'p')},
       1,
       "control->SetFileName(output, nullptr) failed: 0x800700CE"},
      {"missing input",
       {std::wstring(kRoot) + L"\\absent.wav", folder + L"\\absent.pcm"},
       1,
       "graph->AddSourceFilter("},
      {"not a .wav file",
       {std::wstring(kRoot) + L"\\raw.wav", folder + L"\\raw.pcm"},
       1,
       "graph->ConnectDirect(readerOut.p, parserIn.p, nullptr) failed"},
  };
  // A file the parser refuses: bytes without a RIFF header.
  ASSERT_TRUE(WriteAll(std::wstring(kRoot) + L"\\raw.wav", Pattern(50000, 5)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunExample(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: host_example_tests HOSTEXAMPLE.EXE TAMSFILEWRITE.AX\n");
    return 2;
  }
  g_Example = WindowsPath(argv[1]);
  g_Module = WindowsPath(argv[2]);
  return RUN_ALL_TESTS();
}
