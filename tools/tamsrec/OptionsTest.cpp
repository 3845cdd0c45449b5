// tamsrec's command line on its own: the ring's and the time cuts' options,
// their ranges on both sides of each edge, and the warnings for those that
// would do nothing.
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  std::wstring error;
  RecorderOptions options;
};

// Puts the program's name before the options and two valid paths after them, so a case lists only
// what it tests. An option left without a value at the end therefore takes "in.ts" as its value.
Parsed Parse(std::vector<std::wstring> args) {
  args.insert(args.begin(), L"tamsrec");
  args.push_back(L"in.ts");
  args.push_back(L"c:\\rec\\show.ts");
  // Pointers are collected only after the last insertion, because growing args could move the
  // strings. They live as long as args does; the result keeps its own copies.
  std::vector<wchar_t*> argv;
  for (std::wstring& arg : args) argv.push_back(arg.data());
  Parsed parsed;
  parsed.error = ParseOptions(static_cast<int>(argv.size()), argv.data(), &parsed.options);
  return parsed;
}

// Cuts each character down to a char, which is enough for the ASCII arguments and messages here.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The arguments as a trace line.
std::string Line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const std::wstring& arg : args) line += arg + L" ";
  return Narrow(line);
}

// Each case states all six fields, so an option that wrote into another's field would fail as
// well.
TEST(TamsRecOptions, TheRingAndTheTimeCuts) {
  struct Case {
    std::vector<std::wstring> args;
    DWORD keepFiles;
    ULONGLONG keepMB;
    bool keepFree;
    ULONGLONG segmentSeconds;
    bool cutAtSync;
    ULONGLONG rate;
  };
  // The large values are the last ones accepted; the next test takes the numbers right after them.
  const Case cases[] = {
      {{}, 0, 0, false, 0, false, 0},
      {{L"--keep-files", L"30"}, 30, 0, false, 0, false, 0},
      {{L"--keep-files=1"}, 1, 0, false, 0, false, 0},
      {{L"--keep-files", L"4294967295"}, 4294967295u, 0, false, 0, false, 0},
      {{L"--keep-mb", L"20480"}, 0, 20480, false, 0, false, 0},
      {{L"--keep-mb", L"17592186044415"}, 0, 17592186044415ull, false, 0, false, 0},
      {{L"--keep-free"}, 0, 0, true, 0, false, 0},
      {{L"--segment-seconds", L"60"}, 0, 0, false, 60, false, 0},
      {{L"--segment-seconds", L"922337203685"}, 0, 0, false, 922337203685ull, false, 0},
      {{L"--cut-at-sync"}, 0, 0, false, 0, true, 0},
      {{L"--rate", L"1"}, 0, 0, false, 0, false, 1},
      {{L"--rate", L"4294967295"}, 0, 0, false, 0, false, 4294967295ull},
      {{L"--keep-files", L"5", L"--keep-mb", L"100", L"--keep-free", L"--segment-seconds", L"60",
        L"--cut-at-sync", L"--rate", L"188000"},
       5,
       100,
       true,
       60,
       true,
       188000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Line(c.args));
    const Parsed parsed = Parse(c.args);
    // Stops the whole test, as the fields of a failed parse mean nothing; the comparisons below
    // let the other cases run on.
    ASSERT_TRUE(parsed.error.empty()) << Narrow(parsed.error);
    EXPECT_EQ(parsed.options.keepFiles, c.keepFiles);
    EXPECT_EQ(parsed.options.keepMB, c.keepMB);
    EXPECT_EQ(parsed.options.keepFree, c.keepFree);
    EXPECT_EQ(parsed.options.segmentSeconds, c.segmentSeconds);
    EXPECT_EQ(parsed.options.cutAtSync, c.cutAtSync);
    EXPECT_EQ(parsed.options.rate, c.rate);
  }
}

TEST(TamsRecOptions, RefusesValuesOutOfRange) {
  // The numbers just past the edge: 17592186044416 MiB are 2^64 bytes, and 922337203686 seconds
  // overflow a signed 64-bit count of 100 ns units. The bare "--keep-files" fails because "in.ts"
  // is no number, "--rate=" because its value is empty.
  const std::vector<std::wstring> cases[] = {
      {L"--keep-files", L"4294967296"},
      {L"--keep-files", L"0"},
      {L"--keep-files", L"-1"},
      {L"--keep-files"},
      {L"--keep-mb", L"17592186044416"},
      {L"--keep-mb", L"0"},
      {L"--segment-seconds", L"922337203686"},
      {L"--segment-seconds", L"0"},
      {L"--segment-seconds", L"1.5"},
      {L"--rate", L"4294967296"},
      {L"--rate", L"0"},
      {L"--rate="},
  };
  for (const std::vector<std::wstring>& args : cases) {
    SCOPED_TRACE(Line(args));
    const Parsed parsed = Parse(args);
    // The name looked for next ends at the "=", or is the whole argument when there is none, as
    // substr then gets npos.
    EXPECT_FALSE(parsed.error.empty());
    // The message names the option.
    EXPECT_NE(parsed.error.find(args[0].substr(0, args[0].find(L'='))), std::wstring::npos)
        << Narrow(parsed.error);
  }
}

TEST(TamsRecOptions, AnOptionOutOfRangeIsNamedWithItsValue) {
  const Parsed parsed = Parse({L"--keep-files", L"0"});
  EXPECT_NE(parsed.error.find(L"--keep-files"), std::wstring::npos) << Narrow(parsed.error);
  // The quotes are part of the text searched for, so a 0 inside another number would not do.
  EXPECT_NE(parsed.error.find(L"\"0\""), std::wstring::npos) << Narrow(parsed.error);
}

TEST(TamsRecOptions, WarnsOfRingOptionsThatWouldDoNothing) {
  struct Case {
    std::vector<std::wstring> args;
    std::vector<std::wstring> warnedOf;  // each appears in one warning
  };
  // Either segment option silences the ring warnings, and --rate is warned of only together with
  // --wav.
  const Case cases[] = {
      {{L"--keep-files", L"5"}, {L"--keep-files"}},
      {{L"--keep-mb", L"5"}, {L"--keep-mb"}},
      {{L"--keep-free"}, {L"--keep-free"}},
      {{L"--cut-at-sync"}, {L"--cut-at-sync"}},
      {{L"--keep-files", L"5", L"--keep-free", L"--segment-kb", L"1024"}, {}},
      {{L"--keep-files", L"5", L"--cut-at-sync", L"--segment-seconds", L"60"}, {}},
      {{L"--segment-seconds", L"60"}, {}},
      {{L"--rate", L"1000", L"--wav"}, {L"--rate"}},
      {{L"--rate", L"1000"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Line(c.args));
    const Parsed parsed = Parse(c.args);
    ASSERT_TRUE(parsed.error.empty()) << Narrow(parsed.error);
    const std::vector<std::wstring> warnings = OptionWarnings(parsed.options);
    // Must hold before the loop, which indexes both lists in step; the expected names follow the
    // order in which OptionWarnings adds its sentences.
    ASSERT_EQ(warnings.size(), c.warnedOf.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      // rfind from position 0 can match only at the start, so this tests the warning's first word;
      // the added space keeps a longer option name from passing.
      EXPECT_EQ(warnings[i].rfind(c.warnedOf[i] + L" ", 0), 0u) << Narrow(warnings[i]);
    }
  }
}

}  // namespace
