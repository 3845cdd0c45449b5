// tamsrec end to end under Wine: the module registered with the prefix's own
// regsvr32, tamsrec run as a separate process on generated inputs, and the
// files it leaves joined back and compared with the input.
//
// Arguments: the paths of tamsrec.exe and of TamsFileWrite.ax.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Bytes.h"
#include "tests/support/Processes.h"
#include "tests/support/WinFiles.h"

namespace {

using namespace tams::test;

std::wstring g_Recorder;  // tamsrec.exe, as a Windows path
std::wstring g_Module;    // TamsFileWrite.ax, as a Windows path

const wchar_t kRoot[] = L"c:\\tamsrec-test";

// The files of one recording in order: base.ext, base_1.ext, base_2.ext, ...
// beside their join list base.ext.parts, which names each with its bytes.
// Fails when the folder holds anything else, or a number is missing.
::testing::AssertionResult JoinSegments(const std::wstring& directory, const std::wstring& base,
                                        const std::wstring& ext, std::uint64_t limitBytes,
                                        std::string* joined, std::vector<std::wstring>* order) {
  std::vector<std::wstring> present = ListFiles(directory);
  joined->clear();
  order->clear();
  std::string list;
  if (!ReadAll(directory + L"\\" + base + ext + L".parts", &list))
    return ::testing::AssertionFailure() << "no join list";
  std::string expected;
  for (std::size_t i = 0; i + 1 < present.size(); ++i) {
    const std::wstring name = i == 0 ? base + ext : base + L"_" + std::to_wstring(i) + ext;
    const std::wstring path = directory + L"\\" + name;
    std::string bytes;
    if (!ReadAll(path, &bytes))
      return ::testing::AssertionFailure()
             << "missing segment " << std::string(name.begin(), name.end());
    if (limitBytes != 0 && bytes.size() >= limitBytes)
      return ::testing::AssertionFailure()
             << "segment " << i << " holds " << bytes.size() << " bytes, not below " << limitBytes;
    joined->append(bytes);
    order->push_back(path);
    expected += std::to_string(bytes.size()) + "\t" + Narrow(name) + "\n";
  }
  if (list != expected)
    return ::testing::AssertionFailure() << "the join list says\n"
                                         << list << "where the files are\n"
                                         << expected;
  return ::testing::AssertionSuccess();
}

RunResult Record(const std::vector<std::wstring>& args, const std::string* input = nullptr) {
  return RunProgram(g_Recorder, args, input);
}

bool Register(bool on) {
  std::vector<std::wstring> args{L"/s"};
  if (!on) args.push_back(L"/u");
  args.push_back(g_Module);
  return RunProgram(L"regsvr32.exe", args).exitCode == 0;
}

class TamsRecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Register(true)) << "regsvr32 " << Narrow(g_Module);
    RemoveTree(kRoot);
    ASSERT_TRUE(CreateDirectoryW(kRoot, nullptr));
  }
  static void TearDownTestSuite() { RemoveTree(kRoot); }

  // A fresh folder under c:\tamsrec-test for one case's recording.
  static std::wstring Folder(const std::string& name) {
    const std::wstring folder = std::wstring(kRoot) + L"\\" + Wide(name);
    RemoveTree(folder);
    return folder;
  }
  static std::wstring InputFile(const std::string& name, const std::string& bytes) {
    const std::wstring path = std::wstring(kRoot) + L"\\" + Wide(name) + L".in";
    EXPECT_TRUE(WriteAll(path, bytes));
    return path;
  }
};

// ---- Recording to the end ----

struct RecordingCase {
  const char* name;
  std::size_t inputBytes;
  unsigned segmentKB;  // 0: no --segment-kb
  unsigned bufferKB;
  bool viaStdin;
};

const RecordingCase kRecordings[] = {
    {"segments_from_a_file", 5 * 1048576 + 123, 1024, 64, false},
    {"segments_from_stdin_in_odd_samples", 1048576 + 333, 100, 7, true},
    // 4 KB samples are cut to 1023 bytes, so no file keeps only its marker.
    {"samples_longer_than_a_segment", 20000, 1, 4, false},
    // 60 samples fill 4 segments of 15 exactly: no empty fifth file.
    {"input_filling_whole_segments", 60 * 65536, 1024, 64, false},
    {"one_file_without_segments", 3 * 1048576, 0, 64, false},
};

TEST_F(TamsRecTest, RecordsTheWholeInputIntoJoinableSegments) {
  for (const RecordingCase& c : kRecordings) {
    SCOPED_TRACE(c.name);
    const std::string input = Pattern(c.inputBytes, c.inputBytes);
    const std::wstring folder = Folder(c.name);
    const std::wstring output = folder + L"\\show.mpg";
    std::vector<std::wstring> args{L"--buffer-kb", std::to_wstring(c.bufferKB)};
    if (c.segmentKB) args.insert(args.end(), {L"--segment-kb", std::to_wstring(c.segmentKB)});
    args.push_back(c.viaStdin ? L"-" : InputFile(c.name, input));
    args.push_back(output);

    const RunResult run = Record(args, c.viaStdin ? &input : nullptr);
    ASSERT_EQ(run.exitCode, 0u) << Describe(run);

    std::string joined;
    std::vector<std::wstring> files;
    ASSERT_TRUE(JoinSegments(folder, L"show", L".mpg", c.segmentKB * 1024ull, &joined, &files));
    EXPECT_TRUE(SameBytes(joined, input));
    if (c.segmentKB == 0) {
      EXPECT_EQ(files.size(), 1u);
    }
    // Each file is announced once, in the order of its number.
    std::size_t at = 0;
    for (const std::wstring& file : files) {
      at = run.out.find("file: " + Narrow(file) + "\n", at);
      EXPECT_NE(at, std::string::npos) << Narrow(file) << " not announced in order\n" << run.out;
    }
    EXPECT_NE(run.out.find("progress: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("done: " + std::to_string(c.inputBytes) + " bytes"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// ---- The ring and cuts by time ----

// The recording's files in a folder (its .mpg files, not the join list), by
// their number.
std::vector<std::wstring> NumberedFiles(const std::wstring& folder) {
  std::vector<std::pair<unsigned long, std::wstring>> numbered;
  for (const std::wstring& name : ListFiles(folder)) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, L".mpg") != 0) continue;
    const std::size_t bar = name.rfind(L'_');
    numbered.push_back(
        {bar == std::wstring::npos ? 0 : std::wcstoul(name.c_str() + bar + 1, nullptr, 10),
         folder + L"\\" + name});
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::wstring> paths;
  for (const auto& n : numbered) paths.push_back(n.second);
  return paths;
}

TEST_F(TamsRecTest, KeepsARingAndPrintsEachDeletion) {
  const std::string input = Pattern(40 * 65536, 77);
  const std::wstring folder = Folder("ring");
  const RunResult run = Record({L"--segment-kb", L"257", L"--keep-files", L"3", L"--buffer-kb",
                                L"64", InputFile("ring", input), folder + L"\\show.mpg"});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  // Four buffers a segment: show.mpg and show_1 to show_9, of which the
  // newest three stay.
  const std::vector<std::wstring> kept = NumberedFiles(folder);
  ASSERT_EQ(kept.size(), 3u) << run.out;
  EXPECT_EQ(kept.back(), folder + L"\\show_9.mpg");
  std::string joined;
  for (const std::wstring& file : kept) joined += Content(file);
  EXPECT_TRUE(SameBytes(joined, input.substr(input.size() - joined.size())));
  EXPECT_NE(run.out.find("ring: keeps the newest 3 files"), std::string::npos) << run.out;
  // The join list names the files that are left, and the account counts the ring's.
  std::string list;
  ASSERT_TRUE(ReadAll(folder + L"\\show.mpg.parts", &list));
  EXPECT_EQ(list, "262144\tshow_7.mpg\n262144\tshow_8.mpg\n262144\tshow_9.mpg\n") << list;
  EXPECT_NE(run.out.find("in 3 files (7 files of "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("deleted: " + Narrow(folder) + "\\show.mpg\n"), std::string::npos)
      << run.out;
  for (int i = 1; i <= 6; ++i) {
    const std::string line = "deleted: " + Narrow(folder) + "\\show_" + std::to_string(i) + ".mpg";
    EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
  }
  EXPECT_EQ(run.err, "");
}

// With --rate the samples carry the times of their bytes: 2 s at 100000
// bytes a second is 200000 bytes a file, cut at the first sample past it.
TEST_F(TamsRecTest, CutsByTheTimesItsSamplesCarry) {
  const std::string input = Pattern(1000000, 5);
  const std::wstring folder = Folder("timed");
  const RunResult run = Record({L"--segment-seconds", L"2", L"--rate", L"100000", L"--buffer-kb",
                                L"1", InputFile("timed", input), folder + L"\\show.mpg"});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  EXPECT_NE(run.out.find("segments: a new file every 2 s"), std::string::npos) << run.out;
  const std::vector<std::wstring> files = NumberedFiles(folder);
  ASSERT_EQ(files.size(), 5u) << run.out;
  std::string joined;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = Content(files[i]);
    // Whole samples of 1024 bytes: the first whose time reaches 2 s after the
    // file's first starts the next.
    if (i + 1 < files.size()) {
      EXPECT_GE(bytes.size(), 200000u) << i;
      EXPECT_LT(bytes.size(), 200000u + 1024u) << i;
    }
    joined += bytes;
  }
  EXPECT_TRUE(SameBytes(joined, input));
}

// A graph of the system's components only: File Source (Async) and the WAVE
// parser feed the filter the payload of a .wav file.
TEST_F(TamsRecTest, RecordsTheWavePayloadThroughTheSystemParser) {
  const std::string pcm = Pattern(250001 * 4, 7);  // whole 16-bit stereo frames
  const std::string wav = Wave(pcm);
  const std::wstring folder = Folder("wave");
  const RunResult run = Record(
      {L"--wav", L"--segment-kb", L"256", InputFile("wave.wav", wav), folder + L"\\take.wav"});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  std::string joined;
  std::vector<std::wstring> files;
  ASSERT_TRUE(JoinSegments(folder, L"take", L".wav", 256 * 1024, &joined, &files));
  EXPECT_GT(files.size(), 1u);
  EXPECT_TRUE(SameBytes(joined, pcm));
}

// ---- Recordings the filter ends early, on f:, a 48 MiB volume of which 40 MiB are reserve ----

struct EarlyEndCase {
  const char* name;
  std::vector<std::wstring> options;
  const char* status;
};

TEST_F(TamsRecTest, ReportsTheStatusWhenTheFilterEndsTheRecording) {
  if (!DriveMarker("f.tmpfs")) GTEST_SKIP() << "no small volume f: in this prefix (needs root)";
  const EarlyEndCase cases[] = {
      {"finished_without_segments", {}, "status F: "},
      {"full_disk_without_changing_disks", {L"--segment-kb", L"2048"}, "status C: "},
  };
  const std::string input = Pattern(12 * 1048576, 3);
  const std::wstring inputFile = InputFile("early", input);
  for (const EarlyEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring folder = L"f:\\tamsrec-" + Wide(c.name);
    RemoveTree(folder);
    std::vector<std::wstring> args = c.options;
    args.insert(args.end(), {inputFile, folder + L"\\cut.mpg"});
    const RunResult run = Record(args);
    std::string joined;
    std::vector<std::wstring> files;
    EXPECT_TRUE(JoinSegments(folder, L"cut", L".mpg", 0, &joined, &files));
    RemoveTree(folder);  // the volume is shared with other tests

    EXPECT_EQ(run.exitCode, 3u) << Describe(run);
    EXPECT_NE(run.out.find(c.status), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("ended before the input did"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("40 MiB kept free on every volume; f: has "), std::string::npos)
        << run.out;
    // What was written is the input's beginning, up to where the volume ran out.
    ASSERT_GT(joined.size(), 0u);
    ASSERT_LT(joined.size(), input.size());
    EXPECT_TRUE(SameBytes(joined, input.substr(0, joined.size())));
  }
}

// ---- Refusals: a message, a non-zero exit, nothing written ----

struct RefusalCase {
  std::vector<std::wstring> args;
  DWORD exitCode;
  const char* message;
};

TEST_F(TamsRecTest, RefusesBadCommandLinesWithAMessage) {
  const std::wstring in = InputFile("refusal", Pattern(1000, 1));
  const std::wstring out = Folder("refusal") + L"\\never.mpg";
  const std::wstring tooLong = L"c:\\" + std::wstring(300, L'a') + L".mpg";
  const RefusalCase cases[] = {
      {{}, 2, "missing INPUT and OUTPUT-PATH"},
      {{in}, 2, "missing OUTPUT-PATH"},
      {{in, out, L"extra"}, 2, "unexpected argument \"extra\""},
      {{L"--segment-kb"}, 2, "--segment-kb needs a number"},
      {{L"--segment-kb", L"0", in, out}, 2, "--segment-kb: not a number"},
      {{L"--segment-kb", L"-1", in, out}, 2, "--segment-kb: not a number"},
      {{L"--segment-kb", L"12kb", in, out}, 2, "--segment-kb: not a number"},
      {{L"--segment-kb", L"4294967296", in, out}, 2, "--segment-kb: not a number"},
      {{L"--segment-kb=99999999999999999999", in, out}, 2, "--segment-kb: not a number"},
      {{L"--buffer-kb", L"0", in, out}, 2, "--buffer-kb: not a number"},
      {{L"--buffer-kb", L"4097", in, out}, 2, "--buffer-kb: not a number"},
      {{L"--segmentkb", L"5", in, out}, 2, "unknown option \"--segmentkb\""},
      {{L"--wav", L"-", out}, 2, "standard input cannot be parsed"},
      {{in, L"c:\\"}, 2, "must name a file"},
      {{in, tooLong}, 2, "too long"},
      {{std::wstring(kRoot) + L"\\absent.bin", out}, 1, "cannot open input"},
      {{L"--wav", std::wstring(kRoot) + L"\\absent.wav", out}, 1, "cannot open input"},
      // Not a .wav file: the parser refuses it.
      {{L"--wav", in, out}, 1, "the WAVE parser does not take"},
  };
  for (const RefusalCase& c : cases) {
    std::string line;
    for (const std::wstring& arg : c.args) line += " [" + Narrow(arg) + "]";
    SCOPED_TRACE("tamsrec" + line);
    const RunResult run = Record(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(out));
  }
}

// ---- An earlier recording at the output ----

// Without --overwrite any file of the output's names stops the recording;
// with it, only a join list says which files are the earlier recording's.
TEST_F(TamsRecTest, RefusesFilesOfTheOutputsNamesWithoutAJoinList) {
  struct Case {
    const char* name;
    std::vector<const wchar_t*> earlier;  // files in the folder before the run
    const wchar_t* output;
    const char* message;
  };
  const Case cases[] = {
      {"named_file",
       {L"show.mpg"},
       L"show.mpg",
       "holds \"c:\\tamsrec-test\\earlier_named_file\\show.mpg\""},
      {"segment_set", {L"show_1.mpg", L"show_2.mpg"}, L"show.mpg", "\\show_1.mpg\" and \""},
      {"segment_after_a_gap", {L"show_3.mpg"}, L"show.mpg", "\\show_3.mpg\""},
      {"collision_name", {L"SHOW(1)_4.MPG"}, L"show.mpg", "\\SHOW(1)_4.MPG\""},
      {"no_extension", {L"show_1"}, L"show", "\\show_1\""},
  };
  const std::wstring input = InputFile("earlier", Pattern(300000, 4));
  for (const Case& c : cases) {
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (overwrite ? " with --overwrite" : ""));
      const std::wstring folder = Folder(std::string("earlier_") + c.name);
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
      for (const wchar_t* name : c.earlier) ASSERT_TRUE(WriteAll(folder + L"\\" + name, "earlier"));
      std::vector<std::wstring> args{L"--segment-kb", L"100", input, folder + L"\\" + c.output};
      if (overwrite) args.insert(args.begin(), L"--overwrite");
      const RunResult run = Record(args);
      EXPECT_EQ(run.exitCode, 1u) << Describe(run);
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("no join list"), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
      // Untouched, and nothing added.
      EXPECT_EQ(ListFiles(folder).size(), c.earlier.size());
      for (const wchar_t* name : c.earlier) {
        std::string bytes;
        EXPECT_TRUE(ReadAll(folder + L"\\" + name, &bytes) && bytes == "earlier") << Narrow(name);
      }
    }
  }
}

// --overwrite removes exactly what the earlier recording's list names, and
// the list; files of its names that the list does not name stay, and the
// new recording's names go round them.
TEST_F(TamsRecTest, OverwriteRemovesExactlyTheListedFiles) {
  const std::wstring folder = Folder("overwrite");
  const std::wstring output = folder + L"\\show.mpg";
  const std::string first = Pattern(450000, 5);
  RunResult run = Record({L"--segment-kb", L"50", InputFile("overwrite1", first), output});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  ASSERT_EQ(ListFiles(folder).size(), 10u);  // 9 files and the list
  ASSERT_TRUE(WriteAll(folder + L"\\show_12.mpg", "foreign"));
  ASSERT_TRUE(WriteAll(folder + L"\\other.mpg", "other"));

  run = Record({L"--segment-kb", L"100", InputFile("overwrite2", first), output});
  EXPECT_EQ(run.exitCode, 1u) << Describe(run);
  EXPECT_NE(run.err.find("give --overwrite to replace the earlier recording (9 files in"),
            std::string::npos)
      << run.err;

  const std::string second = Pattern(1400000, 6);
  run = Record({L"--overwrite", L"--segment-kb", L"100", L"--buffer-kb", L"16",
                InputFile("overwrite3", second), output});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  EXPECT_NE(run.out.find("overwrite: removed the earlier recording's 9 files and its join list"),
            std::string::npos)
      << run.out;
  // The removal comes after the new first file is made, before the others.
  EXPECT_LT(run.out.find("overwrite: "), run.out.find("file: "));
  EXPECT_NE(run.out.find("file: " + Narrow(folder) + "\\show(1)_12.mpg\n"), std::string::npos)
      << run.out;

  std::string list, bytes, joined;
  ASSERT_TRUE(ReadAll(output + L".parts", &list));
  std::size_t files = 0;
  for (std::size_t at = 0; at < list.size(); ++files) {
    const std::size_t tab = list.find('\t', at), end = list.find('\n', at);
    ASSERT_TRUE(ReadAll(folder + L"\\" + Wide(list.substr(tab + 1, end - tab - 1)), &bytes));
    EXPECT_EQ(std::to_string(bytes.size()), list.substr(at, tab - at));
    joined += bytes;
    at = end + 1;
  }
  EXPECT_TRUE(SameBytes(joined, second));
  EXPECT_TRUE(ReadAll(folder + L"\\show_12.mpg", &bytes) && bytes == "foreign");
  EXPECT_TRUE(ReadAll(folder + L"\\other.mpg", &bytes) && bytes == "other");
  EXPECT_EQ(ListFiles(folder).size(), files + 3);  // the list, and the two foreign files
}

// A second recorder to the same output, while the first still writes its
// list, finds the list in use and touches nothing, --overwrite or not.
TEST_F(TamsRecTest, LeavesARunningRecordingAlone) {
  const std::wstring folder = Folder("running");
  const std::wstring output = folder + L"\\show.mpg";
  RunResult run =
      Record({L"--segment-kb", L"100", InputFile("running", Pattern(250000, 8)), output});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  const std::vector<std::wstring> before = ListFiles(folder);
  // As the running recorder holds it: open for writing, shared for reading.
  const HANDLE list = CreateFileW((output + L".parts").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(list, INVALID_HANDLE_VALUE);
  run = Record({L"--overwrite", L"--segment-kb", L"100", InputFile("running2", "x"), output});
  CloseHandle(list);
  EXPECT_EQ(run.exitCode, 1u) << Describe(run);
  EXPECT_NE(run.err.find("is in use: a recording to it is running"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ListFiles(folder), before);
}

// The input is never written, moved or removed: as the output, a segment of
// it or a file of the earlier recording, by any spelling of its name.
TEST_F(TamsRecTest, RefusesAnInputThatIsAFileOfTheRecording) {
  const std::wstring folder = Folder("input_apart");
  const std::wstring output = folder + L"\\v.bin";
  const std::string first = Pattern(250000, 7);
  RunResult run = Record({L"--segment-kb", L"100", InputFile("input_apart", first), output});
  ASSERT_EQ(run.exitCode, 0u) << Describe(run);
  std::string before;
  ASSERT_TRUE(ReadAll(folder + L"\\v_1.bin", &before));
  const std::wstring cases[][2] = {
      {output, output},
      {output, folder + L"\\V.BIN"},
      {folder + L"\\v_1.bin", output},
      {folder + L"\\V_1.BIN", folder + L"\\V.bin"},
      {output + L".parts", output},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c[0]) + " to " + Narrow(c[1]));
    const std::vector<std::wstring> listBefore = ListFiles(folder);
    run = Record({L"--overwrite", L"--segment-kb", L"100", c[0], c[1]});
    EXPECT_EQ(run.exitCode, 1u) << Describe(run);
    EXPECT_NE(run.err.find("a file the recording to"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ListFiles(folder), listBefore);
    std::string after;
    EXPECT_TRUE(ReadAll(folder + L"\\v_1.bin", &after) && after == before);
  }
}

// A file that took only the head marker holds none of the recording: it is
// removed and not listed.
TEST_F(TamsRecTest, LeavesNoMarkerOnlyFile) {
  for (bool viaStdin : {false, true}) {
    SCOPED_TRACE(viaStdin ? "standard input" : "a file");
    const std::wstring folder = Folder(viaStdin ? "empty_stdin" : "empty_file");
    const std::string nothing;
    const RunResult run =
        Record({viaStdin ? L"-" : InputFile("empty", nothing), folder + L"\\e.out"},
               viaStdin ? &nothing : nullptr);
    ASSERT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_NE(run.out.find("done: 0 bytes in 0 files, "), std::string::npos) << run.out;
    EXPECT_FALSE(FileExists(folder + L"\\e.out"));
    std::string list;
    EXPECT_TRUE(ReadAll(folder + L"\\e.out.parts", &list) && list.empty()) << list;
  }
}

TEST_F(TamsRecTest, RefusesAFolderAsTheOutput) {
  const std::wstring folder = Folder("a_folder");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (bool overwrite : {false, true}) {
    std::vector<std::wstring> args{InputFile("a_folder", Pattern(1000, 6)), folder};
    if (overwrite) args.insert(args.begin(), L"--overwrite");
    const RunResult run = Record(args);
    EXPECT_EQ(run.exitCode, 1u) << Describe(run);
    EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
    EXPECT_TRUE(FileExists(folder));
  }
}

// ---- An output the filter cannot open ----

// The filter's Pause succeeds without a file; tamsrec finds out before the
// source streams, says why and ends with 1.
TEST_F(TamsRecTest, SaysSoWhenTheFilterCannotOpenTheOutput) {
  ASSERT_EQ(GetDriveTypeW(L"q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << "q: must not exist";
  const std::wstring blocker = std::wstring(kRoot) + L"\\blocker";
  ASSERT_TRUE(WriteAll(blocker, "a file where a folder should be"));
  struct Case {
    const char* name;
    std::wstring output;
    const char* reason;
    bool available;
  };
  const bool readOnly = DriveMarker("r.readonly");
  const Case cases[] = {
      {"no_such_drive", L"q:\\rec\\show.mpg", "the drive q: does not exist", true},
      {"a_file_in_the_path", blocker + L"\\sub\\show.mpg", "blocker\" is a file, not a folder",
       true},
      {"read_only_drive", L"r:\\rec\\show.mpg", "is read-only", readOnly},
  };
  const std::string input = Pattern(200000, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.available) {
      std::printf("[     NOTE ] %s: no read-only medium r: in this prefix (needs root)\n", c.name);
      continue;
    }
    for (bool viaStdin : {false, true}) {
      const RunResult run = Record({viaStdin ? L"-" : InputFile("unopened", input), c.output},
                                   viaStdin ? &input : nullptr);
      EXPECT_EQ(run.exitCode, 1u) << Describe(run);
      EXPECT_NE(
          run.err.find("the filter could not open the output file \"" + Narrow(c.output) + "\": "),
          std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      // Before streaming: nothing recorded, nothing counted.
      EXPECT_EQ(run.out.find("recording: "), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("progress: "), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("done: "), std::string::npos) << run.out;
    }
  }
}

// ---- Options that do nothing ----

TEST_F(TamsRecTest, WarnsOfOptionsThatHaveNoEffect) {
  struct Case {
    const char* name;
    std::vector<std::wstring> options;
    bool wav;
    const char* warning;  // nullptr: stderr stays empty
  };
  const Case cases[] = {
      {"auto_change_disk_alone",
       {L"--auto-change-disk"},
       false,
       "tamsrec: warning: --auto-change-disk has no effect without --segment-kb"},
      {"auto_change_disk_with_segments",
       {L"--auto-change-disk", L"--segment-kb", L"100"},
       false,
       nullptr},
      {"flush",
       {L"--flush", L"--segment-kb", L"100"},
       false,
       "tamsrec: warning: --flush has no effect"},
      {"buffer_kb_with_wav",
       {L"--wav", L"--buffer-kb", L"8"},
       true,
       "tamsrec: warning: --buffer-kb has no effect with --wav"},
      {"buffer_kb_without_wav", {L"--buffer-kb", L"8"}, false, nullptr},
      {"coalesce_small_samples", {L"--coalesce", L"--buffer-kb", L"1"}, false, nullptr},
      {"coalesce_with_segments", {L"--coalesce", L"--segment-kb", L"100"}, false, nullptr},
      {"wav_alone", {L"--wav"}, true, nullptr},
  };
  const std::string pcm = Pattern(60000 * 4, 10);
  const std::wstring wavFile = InputFile("options.wav", Wave(pcm));
  const std::wstring plainFile = InputFile("options", pcm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring folder = Folder(std::string("options_") + c.name);
    std::vector<std::wstring> args = c.options;
    args.insert(args.end(), {c.wav ? wavFile : plainFile, folder + L"\\take.bin"});
    const RunResult run = Record(args);
    // The recording itself is whole either way.
    ASSERT_EQ(run.exitCode, 0u) << Describe(run);
    std::string joined;
    std::vector<std::wstring> files;
    ASSERT_TRUE(JoinSegments(folder, L"take", L".bin", 0, &joined, &files));
    EXPECT_TRUE(SameBytes(joined, pcm));
    if (c.warning == nullptr) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err.rfind(c.warning, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

// ---- What it prints ----

// A file the parser refuses is no reason to install anything; the package
// hint is for a parser that takes no file at all (tools/tamsrec/rec-test.sh
// has that case: GStreamer's plugins are hidden through the environment).
TEST_F(TamsRecTest, NamesNoPackageWhenTheWaveParserRefusesAFile) {
  const std::wstring out = Folder("parser") + L"\\never.wav";
  const RunResult run = Record({L"--wav", InputFile("parser", Pattern(5000, 11)), out});
  EXPECT_EQ(run.exitCode, 1u) << Describe(run);
  EXPECT_NE(run.err.find("the WAVE parser does not take"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("gstreamer1.0-plugins-good"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(out));
}

// Counts in words that fit them, and no rate from a time too short to measure.
TEST_F(TamsRecTest, FiguresAndPluralsReadRight) {
  struct Case {
    std::size_t bytes;
    const char* done;
  };
  const Case cases[] = {
      {1, "done: 1 byte in 1 file, "},
      // Shorter than the head marker, which the file must not keep a tail of.
      {8, "done: 8 bytes in 1 file, "},
      {1000, "done: 1000 bytes in 1 file, "},
      {3 * 1048576, "done: 3145728 bytes (3.0 MiB) in 1 file, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string name = "figures_" + std::to_string(c.bytes);
    const std::wstring folder = Folder(name);
    const RunResult run = Record({InputFile(name, Pattern(c.bytes, 13)), folder + L"\\f.bin"});
    ASSERT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_NE(run.out.find(c.done), std::string::npos) << run.out;
    std::string held;
    EXPECT_TRUE(ReadAll(folder + L"\\f.bin", &held) && SameBytes(held, Pattern(c.bytes, 13)));
    EXPECT_EQ(run.out.find(" 0.0 s"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(0.0 MiB)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(" 1 bytes"), std::string::npos) << run.out;
    // A rate only beside a time it can be taken from.
    const std::size_t done = run.out.find("done: ");
    const std::string line = run.out.substr(done, run.out.find('\n', done) - done);
    if (line.find("MiB/s") == std::string::npos) {
      EXPECT_NE(line.find("under 0.1 s"), std::string::npos) << line;
    }
  }
}

TEST_F(TamsRecTest, HelpPrintsTheUsage) {
  const RunResult run = Record({L"--help"});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.out.rfind("usage: tamsrec", 0), 0u) << run.out;
}

TEST_F(TamsRecTest, SaysSoWhenTheFilterIsNotRegistered) {
  ASSERT_TRUE(Register(false));
  const std::wstring folder = Folder("unregistered");
  const RunResult run = Record({InputFile("unregistered", Pattern(1000, 2)), folder + L"\\x.mpg"});
  ASSERT_TRUE(Register(true));
  EXPECT_EQ(run.exitCode, 1u) << Describe(run);
  EXPECT_NE(run.err.find("not registered: run regsvr32"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(folder));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: tamsrec_tests TAMSREC.EXE TAMSFILEWRITE.AX\n");
    return 2;
  }
  g_Recorder = WindowsPath(argv[1]);
  g_Module = WindowsPath(argv[2]);
  return RUN_ALL_TESTS();
}
