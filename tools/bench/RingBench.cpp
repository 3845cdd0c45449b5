// The cost of a rollover that deletes a file, against one that does not,
// under Wine, in one process. Two engines on CWin32Storage record 1 KB
// segments, every sample a new file, each in its own folder of c:; they take
// turns in blocks:
//   ring   a ring of 5: each rollover also deletes the oldest file, after
//          the sample's write, as the write path does;
//   plain  no ring: the same rollover; its oldest file is deleted outside
//          the clock, so both folders stay as full.
// What is timed is the whole WriteSample of the sample that opens the file.
//
//   bench_ring.exe FOLDER COUNT
//
// Prints for run.sh:
//   result count=... plain_us=... ring_us=... ratio=... target=<=1.5 verdict=...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/DumpEngine.h"
#include "platform/Win32Storage.h"
#include "tests/support/DumpEngineTestAccess.h"
#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchTarget.h"

namespace {

using tams::bench::Median;
using tams::bench::Seconds;

constexpr DWORD kRingFiles = 5;
const char kSample[1024] = {};  // a whole 1 KB segment: every sample rolls over

std::wstring Segment(const std::wstring& folder, int n) {
  return folder + (n == 0 ? L"\\seg.mpg" : L"\\seg_" + std::to_wstring(n) + L".mpg");
}

// A recording into `folder`\seg.mpg in 1 KB segments, its first file open.
bool StartRecording(tams::CDumpEngine* engine, const std::wstring& folder, DWORD ringFiles) {
  engine->Initialise();
  engine->SetWriteFlags(FW_FLAG_SEGMENT);
  if (FAILED(engine->SetRetention(ringFiles, 0, 0))) return false;
  if (FAILED(engine->SetFileName(Segment(folder, 0).c_str()))) return false;
  engine->SetSegmentLength(1, nullptr);
  return SUCCEEDED(engine->OpenForGraph());
}

// One sample that opens the next file, under the receive lock as the pin
// holds it.
bool Roll(tams::CDumpEngine* engine, double* seconds) {
  tams::CDumpEngineTestAccess inside(*engine);
  const double begin = Seconds();
  const HRESULT hr = inside.WriteSample(kSample, sizeof(kSample));
  *seconds = Seconds() - begin;
  if (hr != S_OK)
    std::fprintf(stderr, "WriteSample gave 0x%08lX\n", static_cast<unsigned long>(hr));
  return hr == S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
    return 2;
  }
  const std::string folderNarrow = argv[1];
  const std::wstring root(folderNarrow.begin(), folderNarrow.end());
  const int count = std::atoi(argv[2]);
  if (count < 1) return 2;
  const std::wstring folders[2] = {root + L"\\plain", root + L"\\ring"};
  CreateDirectoryW(root.c_str(), nullptr);
  for (const std::wstring& folder : folders) CreateDirectoryW(folder.c_str(), nullptr);

  tams::CDumpEngine plain(&tams::CWin32Storage::Instance());
  tams::CDumpEngine ring(&tams::CWin32Storage::Instance());
  if (!StartRecording(&plain, folders[0], 0) || !StartRecording(&ring, folders[1], kRingFiles)) {
    std::fprintf(stderr, "cannot start the recordings\n");
    return 1;
  }
  // A sample of a whole segment leaves even the named file with its marker
  // alone: the first already opens seg_1. Off the clock, as the ring has
  // nothing to delete yet.
  double ignored = 0;
  bool ok = Roll(&plain, &ignored) && Roll(&ring, &ignored);

  std::vector<double> plainTimes, ringTimes;
  int plainDone = 1, ringDone = 1;  // the number of the newest file
  const int block = 50;
  for (int done = 0, turn = 0; done < count && ok; done += block, ++turn) {
    const int n = std::min(block, count - done);
    for (int k = 0; k < 2 && ok; ++k) {
      const bool ringArm = (k + turn) % 2 == 1;
      for (int i = 0; i < n && ok; ++i) {
        double seconds = 0;
        if (ringArm) {
          ok = Roll(&ring, &seconds);
          ringTimes.push_back(seconds);
          ++ringDone;
        } else {
          ok = Roll(&plain, &seconds);
          plainTimes.push_back(seconds);
          ++plainDone;
          // As the ring would, off the clock.
          const int oldest = plainDone - static_cast<int>(kRingFiles);
          if (oldest >= 0) DeleteFileW(Segment(folders[0], oldest).c_str());
        }
      }
    }
  }
  plain.CloseForGraph();
  ring.CloseForGraph();

  // Each folder holds the newest five files, one sample each.
  const int last[2] = {plainDone, ringDone};
  for (int a = 0; a < 2; ++a) {
    for (int n = 0; n <= last[a]; ++n) {
      const bool expected = n > last[a] - static_cast<int>(kRingFiles);
      const std::wstring path = Segment(folders[a], n);
      WIN32_FILE_ATTRIBUTE_DATA data;
      const bool present = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
      if (present != expected || (present && n > 0 && data.nFileSizeLow != sizeof(kSample))) {
        std::fprintf(stderr, "arm %d: file %d %s\n", a, n, present ? "kept or short" : "missing");
        ok = false;
      }
      if (present) DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(folders[a].c_str());
  }
  RemoveDirectoryW(root.c_str());
  if (!ok) return 1;

  const double plainUs = Median(plainTimes) * 1e6, ringUs = Median(ringTimes) * 1e6;
  std::printf("result count=%d plain_us=%.1f ring_us=%.1f ratio=%.2f", count, plainUs, ringUs,
              ringUs / plainUs);
  tams::bench::PrintTarget(ringUs / plainUs, 2, tams::bench::AtMost(1.5));
  std::printf("\n");
  return 0;
}
