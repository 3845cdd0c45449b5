/*
 * Turns the command line into a RecorderOptions and then names the options that will do nothing.
 * ParseOptions walks the arguments once and stops at the first error, which it returns as text;
 * numeric options pass through TakeValue, which finds the value's text, and ParseNumber, which
 * checks its range. OptionWarnings looks only at the filled struct, so it belongs after a parse
 * that returned an empty string.
 */
#include "Options.h"

#include <cwchar>

// The ranges here are typed by hand, as they are in the error messages below; a changed limit has
// to be changed in all of these places. The extern declaration in Options.h is what makes this
// const array visible to other source files.
const wchar_t kUsage[] =
    L"usage: tamsrec [options] INPUT|- OUTPUT-PATH\n"
    L"Records INPUT (a file, or - for standard input) through the Tamsolite FileWrite\n"
    L"filter to OUTPUT-PATH, a full Windows path such as c:\\rec\\show.mpg. Options may\n"
    L"come before or after the paths; after -- everything is a path.\n"
    L"  --segment-kb N      divide the recording into files of N KB (1..4294967295);\n"
    L"                      they are named show.mpg, show_1.mpg, show_2.mpg, ... (a name\n"
    L"                      that is taken gets a number: show(1)_3.mpg)\n"
    L"  --auto-change-disk  a full drive moves the next segment to the root of another\n"
    L"                      drive (with --segment-kb only)\n"
    L"  --flush             sets the flag by which pausing the writing flushes the file;\n"
    L"                      tamsrec itself never pauses it\n"
    L"  --share-read        other programs may read the files while they are written\n"
    L"  --coalesce          gather small samples into writes of up to 64 KiB (the files\n"
    L"                      are the same; a crash may lose up to 100 ms of the stream)\n"
    L"  --overwrite         replace the earlier recording to OUTPUT-PATH: exactly the\n"
    L"                      files its join list names, and the list, removed once the\n"
    L"                      new recording's first file is made; without a list nothing\n"
    L"                      is removed and tamsrec refuses\n"
    L"  --wav               INPUT is a .wav file, read by the system's File Source\n"
    L"                      (Async) and WAVE parser; its PCM payload is recorded\n"
    L"  --buffer-kb N       sample size of the file or standard-input source (1..4096, default "
    L"64);\n"
    L"                      kept below the segment length; not with --wav\n"
    L"  --segment-seconds S a new file every S seconds (1..922337203685), by the samples'\n"
    L"                      times, or by the clock when they carry none; with --segment-kb\n"
    L"                      too, whichever comes first\n"
    L"  --cut-at-sync       a cut by length or time waits for a sample marked as a sync\n"
    L"                      point\n"
    L"  --rate N            the input's rate in bytes per second (1..4294967295): each\n"
    L"                      sample carries the time of its first byte; without it none\n"
    L"  --keep-files N      keep only the newest N files of the recording (1..4294967295),\n"
    L"                      deleting the oldest after each new one opens\n"
    L"  --keep-mb N         keep only the newest files within N MiB (1..17592186044415)\n"
    L"  --keep-free         a full drive deletes the recording's oldest files on it and\n"
    L"                      goes on there; every deletion is printed\n"
    L"  -h, --help          this text\n"
    L"The join list OUTPUT-PATH.parts names the recording's files in order, one line\n"
    L"each: its bytes, a tab, its path (relative to the list's folder when in it).\n"
    L"40 MiB are kept free on every volume. The input is never written or removed.\n"
    L"Exit status: 0 recorded to the end; 1 failed or refused; 2 bad command line;\n"
    L"3 the recording ended before the input did (status F, C or A); 130 interrupted\n"
    L"(Ctrl-C): the files hold what was recorded until then, as the last line says.";

namespace {

// The largest counts whose KB (x 1024) and 100 ns units (x 10^7) still fit
// the filter's 64-bit settings.
constexpr ULONGLONG kMaxKeepMB = 0xFFFFFFFFFFFFFFFFull / 1024 / 1024;
// 922337203685 seconds are 9223372036850000000 units; one second more would pass the signed 64-bit
// maximum of 9223372036854775807.
constexpr ULONGLONG kMaxSegmentSeconds = 0x7FFFFFFFFFFFFFFFull / 10000000;

// Decimal digits only, no sign, no spaces, within [min, max].
bool ParseNumber(const wchar_t* text, ULONGLONG min, ULONGLONG max, ULONGLONG* value) {
  // Empty text comes from an argument such as "--rate=" and must not count as 0.
  if (text == nullptr || *text == 0) return false;
  ULONGLONG result = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p < L'0' || *p > L'9') return false;
    const unsigned digit = static_cast<unsigned>(*p - L'0');
    // The test comes before the multiplication, so result cannot overflow even when max is near
    // the 64-bit limit. With max 4294967295 and result 429496729, a digit of 5 gives (max - 5) /
    // 10 = 429496729 and passes, while 6 gives 429496728 and is refused. It needs max to be at
    // least 9, or max - digit could wrap.
    if (result > (max - digit) / 10) return false;  // would pass max
    result = result * 10 + digit;
  }
  // Only the finished number can be held against min, since its first digits may be smaller. The
  // output is left untouched on failure.
  if (result < min) return false;
  *value = result;
  return true;
}

// "--name VALUE" or "--name=VALUE"; advances *i past a separate value.
bool TakeValue(int argc, wchar_t** argv, int* i, const wchar_t* name, const wchar_t** value,
               std::wstring* error) {
  // True means that the argument is this option, not that its value is usable: the caller must
  // look at error before it touches value, which is null when the value is missing. The returned
  // text points into argv.
  const wchar_t* arg = argv[*i];
  const size_t length = wcslen(name);
  if (wcsncmp(arg, name, length) != 0) return false;
  if (arg[length] == L'=') {
    *value = arg + length + 1;
    return true;
  }
  // A longer word that merely begins with the name, such as "--rates" for "--rate", is not this
  // option and goes on to the next comparison.
  if (arg[length] != 0) return false;
  // Claimed as this option even so, or the caller would report it as unknown. Where an argument
  // follows, it is taken whatever it looks like: "--rate -1" yields "-1", which ParseNumber then
  // refuses. Moving *i on keeps the caller's loop from reading the value again as a path.
  if (*i + 1 >= argc) {
    *error = std::wstring(name) + L" needs a number";
    *value = nullptr;
    return true;
  }
  *value = argv[++*i];
  return true;
}

}  // namespace

// Resets the struct first, so nothing of an earlier parse remains; after an error it holds
// whatever was read up to there. An option given twice keeps its last value.
std::wstring ParseOptions(int argc, wchar_t** argv, RecorderOptions* options) {
  *options = RecorderOptions{};
  std::wstring error;
  int positional = 0;
  std::wstring extra;  // the first argument beyond the two
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    const wchar_t* value = nullptr;
    // A lone "-" has no second character and so counts as a path, the one for standard input.
    if (!optionsEnded && arg[0] == L'-' && arg[1] != 0) {
      if (wcscmp(arg, L"--") == 0) {
        optionsEnded = true;
      } else if (wcscmp(arg, L"-h") == 0 || wcscmp(arg, L"--help") == 0) {
        // Parsing goes on, so a wrong option beside --help is still reported.
        options->help = true;
      } else if (wcscmp(arg, L"--auto-change-disk") == 0) {
        options->autoChangeDisk = true;
      } else if (wcscmp(arg, L"--flush") == 0) {
        options->flush = true;
      } else if (wcscmp(arg, L"--coalesce") == 0) {
        options->coalesce = true;
      } else if (wcscmp(arg, L"--wav") == 0) {
        options->wav = true;
      } else if (wcscmp(arg, L"--share-read") == 0) {
        options->shareRead = true;
      } else if (wcscmp(arg, L"--overwrite") == 0) {
        options->overwrite = true;
      } else if (TakeValue(argc, argv, &i, L"--segment-kb", &value, &error)) {
        if (!error.empty()) return error;
        if (!ParseNumber(value, 1, 0xFFFFFFFFull, &options->segmentKB))
          return L"--segment-kb: not a number from 1 to 4294967295: \"" + std::wstring(value) +
                 L"\"";
        // A flag of its own, since --segment-seconds also cuts files but must not count as a
        // length given.
        options->segment = true;
      } else if (TakeValue(argc, argv, &i, L"--buffer-kb", &value, &error)) {
        if (!error.empty()) return error;
        ULONGLONG kb = 0;
        if (!ParseNumber(value, 1, 4096, &kb))
          return L"--buffer-kb: not a number from 1 to 4096: \"" + std::wstring(value) + L"\"";
        options->bufferKB = static_cast<long>(kb);
        // The default of 64 cannot be told from a given 64 by the value alone, and OptionWarnings
        // needs to know.
        options->bufferGiven = true;
      } else if (wcscmp(arg, L"--keep-free") == 0) {
        options->keepFree = true;
      } else if (wcscmp(arg, L"--cut-at-sync") == 0) {
        options->cutAtSync = true;
      } else if (TakeValue(argc, argv, &i, L"--keep-files", &value, &error)) {
        if (!error.empty()) return error;
        ULONGLONG files = 0;
        if (!ParseNumber(value, 1, 0xFFFFFFFFull, &files))
          return L"--keep-files: not a number from 1 to 4294967295: \"" + std::wstring(value) +
                 L"\"";
        // The range check above makes the cast lossless.
        options->keepFiles = static_cast<DWORD>(files);
      } else if (TakeValue(argc, argv, &i, L"--keep-mb", &value, &error)) {
        if (!error.empty()) return error;
        // In KB for the filter, in 64 bits.
        if (!ParseNumber(value, 1, kMaxKeepMB, &options->keepMB))
          return L"--keep-mb: not a number from 1 to 17592186044415: \"" + std::wstring(value) +
                 L"\"";
      } else if (TakeValue(argc, argv, &i, L"--segment-seconds", &value, &error)) {
        if (!error.empty()) return error;
        // In 100 ns units for the filter, as a signed 64-bit duration.
        if (!ParseNumber(value, 1, kMaxSegmentSeconds, &options->segmentSeconds))
          return L"--segment-seconds: not a number from 1 to 922337203685: \"" +
                 std::wstring(value) + L"\"";
      } else if (TakeValue(argc, argv, &i, L"--rate", &value, &error)) {
        if (!error.empty()) return error;
        if (!ParseNumber(value, 1, 0xFFFFFFFFull, &options->rate))
          return L"--rate: not a number from 1 to 4294967295: \"" + std::wstring(value) + L"\"";
      } else {
        return L"unknown option \"" + std::wstring(arg) + L"\"";
      }
      continue;
    }
    if (positional == 0) options->input = arg;
    if (positional == 1) options->output = arg;
    // Only the first surplus argument is kept for the message, though all are counted.
    if (positional == 2) extra = arg;
    ++positional;
  }
  // Before the path checks, so that --help works without any paths.
  if (options->help) return L"";
  if (positional < 2)
    return positional == 0 ? L"missing INPUT and OUTPUT-PATH" : L"missing OUTPUT-PATH";
  if (positional > 2) return L"unexpected argument \"" + extra + L"\"";
  if (options->wav && options->input == L"-")
    return L"--wav reads a file: standard input cannot be parsed";
  return L"";
}

std::vector<std::wstring> OptionWarnings(const RecorderOptions& options) {
  std::vector<std::wstring> warnings;
  // Either kind of cut yields segments, and the ring options need no more than that.
  const bool segments = options.segment || options.segmentSeconds != 0;
  // A zero count can stand for "not given" because the parser refuses 0 for both limits.
  const struct {
    bool given;
    const wchar_t* name;
  } ringOptions[] = {
      {options.keepFiles != 0, L"--keep-files"},
      {options.keepMB != 0, L"--keep-mb"},
      {options.keepFree, L"--keep-free"},
      {options.cutAtSync, L"--cut-at-sync"},
  };
  for (const auto& ring : ringOptions) {
    if (ring.given && !segments)
      warnings.push_back(std::wstring(ring.name) +
                         L" has no effect without --segment-kb or --segment-seconds: only a "
                         L"recording in segments keeps a ring or cuts");
  }
  if (options.wav && options.rate != 0)
    warnings.push_back(
        L"--rate has no effect with --wav: the WAVE parser gives its samples their times");
  // Asks for the length itself, not for segments: with --segment-seconds alone the warning still
  // comes.
  if (options.autoChangeDisk && !options.segment)
    warnings.push_back(
        L"--auto-change-disk has no effect without --segment-kb: only a new "
        L"segment moves to another drive, and one file ends when its drive is full");
  // Depends on no other option: whoever gives --flush gets this warning.
  if (options.flush)
    warnings.push_back(
        L"--flush has no effect here: the file is flushed when the writing is "
        L"paused, and tamsrec never pauses it");
  if (options.wav && options.bufferGiven)
    warnings.push_back(
        L"--buffer-kb has no effect with --wav: the WAVE parser chooses its own "
        L"sample sizes");
  return warnings;
}
