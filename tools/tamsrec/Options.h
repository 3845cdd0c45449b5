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
  // The ring of segments: 0 for no limit.
  DWORD keepFiles = 0;           // --keep-files: the newest N files stay
  ULONGLONG keepMB = 0;          // --keep-mb: the newest files within N MiB stay
  bool keepFree = false;         // --keep-free: old files make room on a full volume
  ULONGLONG segmentSeconds = 0;  // --segment-seconds: a new file every S seconds; 0 for none
  bool cutAtSync = false;        // --cut-at-sync: cuts wait for a sync point
  ULONGLONG rate = 0;            // --rate: bytes per second the samples' times follow; 0 untimed
  bool help = false;
};

extern const wchar_t kUsage[];

// Fills options from argv[1..argc-1]; returns an empty string or what is
// wrong with the command line.
std::wstring ParseOptions(int argc, wchar_t** argv, RecorderOptions* options);

// What the options ask for that will have no effect, one sentence each.
std::vector<std::wstring> OptionWarnings(const RecorderOptions& options);
