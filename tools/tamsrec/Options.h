// tamsrec's command line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct RecorderOptions {
  std::wstring input;           // a file, or "-" for standard input
  std::wstring output;          // destination path of the first file
  bool segment = false;         // --segment-kb given: FW_FLAG_SEGMENT
  ULONGLONG segmentKB = 0;      // requested segment length
  bool autoChangeDisk = false;  // FW_FLAG_AUTO_CHANGE_DISK
  bool flush = false;           // FW_FLAG_FLUSH
  bool shareRead = false;       // FW_FLAG_SHARE_READ
  bool coalesce = false;        // FW_FLAG_COALESCE
  bool wav = false;             // feed the filter through the system's WAVE parser
  long bufferKB = 64;           // sample size of the push source
  bool bufferGiven = false;     // --buffer-kb given
  bool overwrite = false;       // the recording its join list names may be replaced
  bool help = false;
};

extern const wchar_t kUsage[];

// Fills options from argv[1..argc-1]; returns an empty string or what is
// wrong with the command line.
std::wstring ParseOptions(int argc, wchar_t** argv, RecorderOptions* options);

// What the options ask for that will have no effect, one sentence each.
std::vector<std::wstring> OptionWarnings(const RecorderOptions& options);
