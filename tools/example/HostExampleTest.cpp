// The README's host example run as a host runs: the module registered with
// the prefix's own regsvr32, the example started as a process of its own on
// a generated .wav file, and the files it leaves joined back and compared
// with the payload.
//
// Arguments: the paths of HostExample.exe and of TamsFileWrite.ax.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring g_Example;  // HostExample.exe, as a Windows path
std::wstring g_Module;   // TamsFileWrite.ax, as a Windows path

const wchar_t kRoot[] = L"c:\\tamsexample";

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring WindowsPath(const char* path) {
  std::wstring result = path[0] == '/' ? L"z:" + Widen(path) : Widen(path);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  return result;
}

std::string Pattern(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

// 16-bit stereo PCM at 44100 Hz around `pcm`, whole frames.
std::string Wave(const std::string& pcm) {
  auto le32 = [](std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
         le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(pcm.size()) + pcm;
}

bool WriteAll(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  return CloseHandle(file) && ok;
}

std::string ReadAll(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

std::vector<std::wstring> ListFiles(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveFolder(const std::wstring& folder) {
  for (const std::wstring& name : ListFiles(folder)) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at byte " << at;
}

std::wstring Quote(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(slashes * 2, L'\\');
  return quoted + L"\"";
}

struct RunResult {
  DWORD exitCode = 0xFFFFFFFFu;
  std::string out;
  std::string err;
};

void Drain(HANDLE pipe, std::string* text) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    text->append(buffer, got);
  }
}

// Runs a program to its end with its output captured and no input.
RunResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& args) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    return result;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE inRead = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  std::wstring command = Quote(program);
  for (const std::wstring& arg : args) command += L" " + Quote(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, /*inherit=*/TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(inRead);
  if (started) {
    std::thread errReader(Drain, errRead, &result.err);
    Drain(outRead, &result.out);
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    result.err = "CreateProcess failed";
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  // Text-mode output ends its lines with CR LF.
  for (std::string* text : {&result.out, &result.err}) {
    text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
  }
  return result;
}

std::string Describe(const RunResult& run) {
  return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

class HostExample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(RunProgram(L"regsvr32.exe", {L"/s", g_Module}).exitCode, 0u) << Narrow(g_Module);
    RemoveFolder(std::wstring(kRoot) + L"\\out");
    RemoveFolder(kRoot);
    ASSERT_TRUE(CreateDirectoryW(kRoot, nullptr));
  }
  static void TearDownTestSuite() {
    RemoveFolder(std::wstring(kRoot) + L"\\out");
    RemoveFolder(kRoot);
  }
  static std::wstring Input(const std::string& name, const std::string& pcm) {
    const std::wstring path = std::wstring(kRoot) + L"\\" + Widen(name) + L".wav";
    EXPECT_TRUE(WriteAll(path, Wave(pcm)));
    return path;
  }
  const std::wstring folder = std::wstring(kRoot) + L"\\out";
};

// Segments below 1 MiB of whole buffers, the first named by the path and the
// rest announced in order, joining back into the payload.
TEST_F(HostExample, RecordsThePayloadIntoAnnouncedSegments) {
  RemoveFolder(folder);
  const std::string pcm = Pattern(3 * 1048576 + 4 * 12345, 1);
  const RunResult run = RunProgram(g_Example, {Input("long", pcm), folder + L"\\take.pcm"});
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
    const std::string bytes = ReadAll(path);
    EXPECT_LT(bytes.size(), 1048576u) << Narrow(path);
    joined += bytes;
    if (i > 0) {
      at = run.out.find("next file: " + Narrow(path) + "\n", at);
      EXPECT_NE(at, std::string::npos) << Narrow(path) << " not announced in order\n" << run.out;
    }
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
  RemoveFolder(folder);
  const std::string first = Pattern(2 * 1048576, 2), second = Pattern(4 * 100000, 3);
  ASSERT_EQ(RunProgram(g_Example, {Input("first", first), folder + L"\\take.pcm"}).exitCode, 0u);
  const std::string segment1 = ReadAll(folder + L"\\take_1.pcm");
  const std::string segment2 = ReadAll(folder + L"\\take_2.pcm");
  const RunResult run = RunProgram(g_Example, {Input("second", second), folder + L"\\take.pcm"});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  EXPECT_TRUE(SameBytes(ReadAll(folder + L"\\take.pcm"), second));
  EXPECT_TRUE(SameBytes(ReadAll(folder + L"\\take_1.pcm"), segment1));
  EXPECT_TRUE(SameBytes(ReadAll(folder + L"\\take_2.pcm"), segment2));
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
    const RunResult run = RunProgram(g_Example, c.args);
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
