// The cost of a segment rollover against a bare create, under Wine, in one
// process. Three arms take turns in blocks, each in its own folder of the
// same depth on c:, so that all folders grow alike (a create costs more in a
// fuller folder):
//   engine  CDumpEngine::NextSegment on CWin32Storage: closes the previous
//           segment, finds a free name, applies it, creates it exclusively,
//           writes the head marker, sets the segment length and notifies;
//   bare    CloseHandle of the previous file, CreateFileW with the product's
//           arguments (CREATE_NEW) and a 9-byte WriteFile;
//   traced  NextSegment again, on a storage that times each of its calls,
//           to show where a rollover's time goes (not part of the ratio).
//
//   bench_rollover.exe FOLDER COUNT
//
// Prints for run.sh:
//   result count=... engine_us=... bare_us=... ratio=... target=<=1.5 verdict=...
//   call NAME calls=... us_per_rollover=... us_per_call=...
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

// The storage calls a rollover makes, each timed.
enum Call {
  kOpen,
  kWrite,
  kClose,
  kMakeDirectory,
  kAvailable,
  kFileSystem,
  kExists,
  kOther,
  kCalls
};
const char* const kCallNames[kCalls] = {"CreateFileW",         "WriteFile",
                                        "CloseHandle",         "CreateDirectoryW",
                                        "GetDiskFreeSpaceExW", "GetVolumeInformationW",
                                        "FindFirstFileW",      "other"};

class CTracedStorage final : public tams::CStorage {
 public:
  DWORD OpenForWrite(const WCHAR* path, tams::CreateMode mode, tams::FileSharing sharing,
                     tams::FileHandle* file) override {
    Mark mark(this, kOpen);
    return Real().OpenForWrite(path, mode, sharing, file);
  }
  BOOL WriteData(tams::FileHandle file, const void* data, DWORD length, DWORD* written) override {
    Mark mark(this, kWrite);
    return Real().WriteData(file, data, length, written);
  }
  DWORD LastError() override { return Real().LastError(); }
  DWORD Rewind(tams::FileHandle file) override {
    Mark mark(this, kOther);
    return Real().Rewind(file);
  }
  DWORD TruncateBy(tams::FileHandle file, std::uint32_t bytes) override {
    Mark mark(this, kOther);
    return Real().TruncateBy(file, bytes);
  }
  DWORD FlushData(tams::FileHandle file) override {
    Mark mark(this, kOther);
    return Real().FlushData(file);
  }
  DWORD FileKind(tams::FileHandle file) override {
    Mark mark(this, kOther);
    return Real().FileKind(file);
  }
  DWORD CloseFile(tams::FileHandle file) override {
    Mark mark(this, kClose);
    return Real().CloseFile(file);
  }
  DWORD MakeDirectory(const WCHAR* path) override {
    Mark mark(this, kMakeDirectory);
    return Real().MakeDirectory(path);
  }
  DWORD AvailableBytes(const WCHAR* drive, std::uint64_t* bytes) override {
    Mark mark(this, kAvailable);
    return Real().AvailableBytes(drive, bytes);
  }
  DWORD DriveKind(const WCHAR* drive) override {
    Mark mark(this, kOther);
    return Real().DriveKind(drive);
  }
  DWORD FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) override {
    Mark mark(this, kFileSystem);
    return Real().FileSystemName(root, name, capacity);
  }
  bool NameExists(const WCHAR* path) override {
    Mark mark(this, kExists);
    return Real().NameExists(path);
  }
  DWORD FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) override {
    Mark mark(this, kOther);
    return Real().FullPath(path, full, capacity);
  }
  tams::VersionRecord ReadVersion() override { return Real().ReadVersion(); }
  DWORD RemoveFile(const WCHAR* path) override {
    Mark mark(this, kOther);
    return Real().RemoveFile(path);
  }
  std::uint64_t MonotonicTime() override { return Real().MonotonicTime(); }

  void Reset() { *this = CTracedStorage(); }
  double seconds[kCalls] = {};
  std::uint64_t calls[kCalls] = {};

 private:
  static tams::CWin32Storage& Real() { return tams::CWin32Storage::Instance(); }
  struct Mark {
    Mark(CTracedStorage* s, Call c) : storage(s), call(c), begin(Seconds()) {}
    ~Mark() {
      storage->seconds[call] += Seconds() - begin;
      ++storage->calls[call];
    }
    CTracedStorage* storage;
    Call call;
    double begin;
  };
};

std::uint64_t g_notified = 0;
void CALLBACK CountNotification(const WCHAR*, DWORD) { ++g_notified; }

// A recording into `folder`\seg.mpg with segments, its first file open.
bool StartRecording(tams::CDumpEngine* engine, const std::wstring& folder) {
  engine->Initialise();
  engine->SetWriteFlags(FW_FLAG_SEGMENT);
  engine->SetNotifyCallbackEx(&CountNotification, 0);
  const std::wstring path = folder + L"\\seg.mpg";
  if (FAILED(engine->SetFileName(path.c_str()))) return false;
  engine->SetSegmentLength(1024, nullptr);
  return SUCCEEDED(engine->OpenForGraph());
}

// One rollover with both locks held, as the write path calls it.
bool Rollover(tams::CDumpEngine* engine, double* seconds) {
  tams::CDumpEngineTestAccess inside(*engine);
  tams::CAutoLock receive(inside.ReceiveLock());
  tams::CAutoLock write(inside.WriteLock());
  const std::uint64_t before = g_notified;
  const double begin = Seconds();
  const int result = inside.NextSegment();
  *seconds = Seconds() - begin;
  if (result != tams::kSegmentOpened || !inside.IsFileOpen() || g_notified != before + 1) {
    std::fprintf(stderr, "engine: NextSegment gave %d\n", result);
    return false;
  }
  return true;
}

// The names the engine gives its segments, made before the clock starts.
bool BareCreate(HANDLE* previous, const std::wstring& path, double* seconds) {
  const double begin = Seconds();
  if (*previous != INVALID_HANDLE_VALUE) CloseHandle(*previous);
  *previous = CreateFileW(path.c_str(), GENERIC_WRITE, /*share=*/0, /*security=*/nullptr,
                          CREATE_NEW, /*flags=*/0, /*template=*/nullptr);
  DWORD done = 0;
  const bool ok = *previous != INVALID_HANDLE_VALUE &&
                  WriteFile(*previous, tams::kHeadMarker, tams::kHeadMarkerBytes, &done, nullptr) &&
                  done == tams::kHeadMarkerBytes;
  *seconds = Seconds() - begin;
  if (!ok) std::fprintf(stderr, "bare: create failed (error %lu)\n", GetLastError());
  return ok;
}

// Every file in `folder` holds the 9-byte marker; returns how many.
std::uint64_t CountMarkedFiles(const std::wstring& folder, bool* allMarked) {
  std::uint64_t count = 0;
  *allMarked = true;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ++count;
    if (data.nFileSizeLow != tams::kHeadMarkerBytes || data.nFileSizeHigh != 0) *allMarked = false;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return count;
}

void RemoveFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW((folder + L"\\" + data.cFileName).c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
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
  const std::wstring folders[3] = {root + L"\\engine", root + L"\\bare", root + L"\\traced"};
  CreateDirectoryW(root.c_str(), nullptr);
  for (const std::wstring& folder : folders) {
    RemoveFolder(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
  }

  tams::CDumpEngine engine(&tams::CWin32Storage::Instance());
  CTracedStorage traced;
  tams::CDumpEngine tracedEngine(&traced);
  if (!StartRecording(&engine, folders[0]) || !StartRecording(&tracedEngine, folders[2])) {
    std::fprintf(stderr, "cannot start the recordings\n");
    return 1;
  }
  std::vector<std::wstring> bareNames;
  for (int i = 1; i <= count; ++i) {
    bareNames.push_back(folders[1] + L"\\seg_" + std::to_wstring(i) + L".mpg");
  }
  HANDLE bareFile = INVALID_HANDLE_VALUE;

  std::vector<double> engineTimes, bareTimes, tracedTimes;
  std::vector<double> perCall[kCalls];
  const int block = 50;
  bool ok = true;
  for (int done = 0, turn = 0; done < count && ok; done += block, ++turn) {
    const int n = std::min(block, count - done);
    // The three arms in a rotating order, a block each.
    for (int k = 0; k < 3 && ok; ++k) {
      const int arm = (k + turn) % 3;
      for (int i = 0; i < n && ok; ++i) {
        double seconds = 0;
        if (arm == 0) {
          ok = Rollover(&engine, &seconds);
          engineTimes.push_back(seconds);
        } else if (arm == 1) {
          ok = BareCreate(&bareFile, bareNames[done + i], &seconds);
          bareTimes.push_back(seconds);
        } else {
          traced.Reset();
          ok = Rollover(&tracedEngine, &seconds);
          tracedTimes.push_back(seconds);
          for (int c = 0; c < kCalls; ++c) perCall[c].push_back(traced.seconds[c]);
        }
      }
    }
  }
  std::uint64_t callCounts[kCalls] = {};
  {
    // One more traced rollover for the call counts (the same every time).
    traced.Reset();
    double seconds = 0;
    if (ok) ok = Rollover(&tracedEngine, &seconds);
    for (int c = 0; c < kCalls; ++c) callCounts[c] = traced.calls[c];
  }
  engine.CloseForGraph();
  tracedEngine.CloseForGraph();
  if (bareFile != INVALID_HANDLE_VALUE) CloseHandle(bareFile);

  // Every operation left one marked file behind (the engines also their first).
  bool marked[3] = {};
  const std::uint64_t files[3] = {CountMarkedFiles(folders[0], &marked[0]),
                                  CountMarkedFiles(folders[1], &marked[1]),
                                  CountMarkedFiles(folders[2], &marked[2])};
  const std::uint64_t expected[3] = {static_cast<std::uint64_t>(count) + 1,
                                     static_cast<std::uint64_t>(count),
                                     static_cast<std::uint64_t>(count) + 2};
  for (int a = 0; a < 3; ++a) {
    if (files[a] != expected[a] || !marked[a]) {
      std::fprintf(stderr, "arm %d: %llu files of %llu, %s\n", a,
                   static_cast<unsigned long long>(files[a]),
                   static_cast<unsigned long long>(expected[a]),
                   marked[a] ? "all marked" : "not all 9 bytes");
      ok = false;
    }
  }
  for (const std::wstring& folder : folders) RemoveFolder(folder);
  RemoveDirectoryW(root.c_str());
  if (!ok) return 1;

  const double engineUs = Median(engineTimes) * 1e6, bareUs = Median(bareTimes) * 1e6;
  const double tracedUs = Median(tracedTimes) * 1e6;
  // The same medians over the first and the last fifth: how a fuller folder weighs.
  const std::size_t fifth = std::max<std::size_t>(1, engineTimes.size() / 5);
  auto part = [&](const std::vector<double>& v, bool last) {
    return Median(last ? std::vector<double>(v.end() - fifth, v.end())
                       : std::vector<double>(v.begin(), v.begin() + fifth)) *
           1e6;
  };
  std::printf("  first %zu: engine %.1f us, bare %.1f us; last %zu: engine %.1f us, bare %.1f us\n",
              fifth, part(engineTimes, false), part(bareTimes, false), fifth,
              part(engineTimes, true), part(bareTimes, true));
  std::printf("result count=%d engine_us=%.1f bare_us=%.1f ratio=%.2f traced_us=%.1f", count,
              engineUs, bareUs, engineUs / bareUs, tracedUs);
  tams::bench::PrintTarget(engineUs / bareUs, 2, tams::bench::AtMost(1.5));
  std::printf("\n");
  double inCalls = 0;
  for (int c = 0; c < kCalls; ++c) {
    const double us = Median(perCall[c]) * 1e6;
    inCalls += us;
    if (callCounts[c] == 0) continue;
    std::printf("call name=%s calls=%llu us_per_rollover=%.1f us_per_call=%.1f\n", kCallNames[c],
                static_cast<unsigned long long>(callCounts[c]), us, us / callCounts[c]);
  }
  std::printf("call name=engine_own calls=0 us_per_rollover=%.1f us_per_call=0\n",
              std::max(0.0, tracedUs - inCalls));
  return 0;
}
