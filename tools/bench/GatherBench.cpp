// Gathering (FW_FLAG_COALESCE) against the default path and a bare
// per-sample WriteFile loop, in one process, into the same folder, under Wine:
//
//   bench_gather.exe FOLDER REPEATS SIZE:MIB [SIZE:MIB ...] slow=SIZE:KIB:MICROSECONDS
//
// For each size, each repeat writes the same bytes three ways, one after the
// other and in an order that turns every repeat: the bare loop (one WriteFile
// per sample), the engine without the flag and the engine with it, both
// through Receive over the fault layer on kernel32 (which counts the writes
// that reach the platform). Timed: the calls, and for the gathered engine the
// write of what is still gathered at the end, so that every byte is in the
// file. Prints for run.sh:
//   result size=188 raw=... plain=... gathered=... gathered_raw=... ... target=... verdict=...
//   writes size=188 plain_per_mib=... gathered_per_mib=...
// MB/s are of 10^6 bytes, medians over the repeats. At 188 bytes gathering
// must reach 4 times the bare loop, at 1316 bytes twice, and at 64 KiB the
// default path's speed (held to 0.97 of it, for the host's noise).
//
// The slow destination adds a fixed delay to every write (a round trip to a
// share) and records SIZE-byte samples, KIB of them, both ways:
//   result slow size=188 delay_us=... plain_s=... gathered_s=... plain_writes=...
//          gathered_writes=... speedup=... target=>=10 verdict=...
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/DumpEngine.h"
#include "platform/Win32Storage.h"
#include "tests/support/FaultStorage.h"
#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchTarget.h"

namespace {

using tams::bench::Median;
using tams::bench::Seconds;

constexpr DWORD kCoalesce = 0x10;  // FW_FLAG_COALESCE

double RawLoop(const std::wstring& path, const std::uint8_t* buffer, std::uint32_t size,
               std::uint64_t count) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, /*share=*/0, /*security=*/nullptr,
                            CREATE_ALWAYS, /*flags=*/0, /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const double mark = Seconds();
  for (std::uint64_t i = 0; i < count; ++i) {
    DWORD done = 0;
    if (!WriteFile(file, buffer, size, &done, /*overlapped=*/nullptr) || done != size) {
      CloseHandle(file);
      return -1;
    }
  }
  const double took = Seconds() - mark;
  CloseHandle(file);
  return took;
}

// Seconds for `count` samples through Receive, every byte in the file at the
// end; the writes that reached the platform in *writes. -1 on any failure.
double EngineRun(const std::wstring& path, DWORD flags, std::uint32_t delayUs,
                 const std::uint8_t* buffer, std::uint32_t size, std::uint64_t count,
                 std::uint64_t* writes) {
  tams::test::CFaultStorage storage(&tams::CWin32Storage::Instance(), L"c:");
  storage.SetWriteDelay(delayUs);
  double took = -1;
  {
    tams::CDumpEngine engine(&storage);
    engine.Initialise();
    engine.SetWriteFlags(flags);
    if (FAILED(engine.SetFileName(path.c_str()))) return -1;
    engine.SetSegmentLength(tams::kNoCeilingKB, nullptr);
    if (FAILED(engine.OpenForGraph())) return -1;
    const std::uint64_t before = storage.Writes();
    const double mark = Seconds();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (engine.Receive(buffer, size) != S_OK) return -1;
    }
    engine.WriteGatheredForHost();
    took = Seconds() - mark;
    *writes = storage.Writes() - before;
    std::uint64_t fileBytes = 0, totalBytes = 0;
    engine.GetByteCounts(&fileBytes, &totalBytes);
    if (totalBytes != count * size) return -1;
    engine.CloseForGraph();
  }
  return took;
}

std::vector<std::uint8_t> Pattern(std::uint32_t size) {
  std::vector<std::uint8_t> buffer(size);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return buffer;
}

int RunSize(const std::wstring& folder, int repeats, std::uint32_t size, std::uint64_t mib) {
  const std::vector<std::uint8_t> buffer = Pattern(size);
  const std::uint64_t count = (mib << 20) / size;
  const double bytes = static_cast<double>(count * size);
  const std::wstring raw = folder + L"\\raw.bin", plain = folder + L"\\plain.bin",
                     gathered = folder + L"\\gathered.bin";
  std::vector<double> rawMBs, plainMBs, gatheredMBs, overRaw, overPlain;
  std::uint64_t plainWrites = 0, gatheredWrites = 0;
  for (int r = 0; r < repeats; ++r) {
    double t[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const int which = (k + r) % 3;
      if (which == 0) t[0] = RawLoop(raw, buffer.data(), size, count);
      if (which == 1) t[1] = EngineRun(plain, 0, 0, buffer.data(), size, count, &plainWrites);
      if (which == 2) {
        t[2] = EngineRun(gathered, kCoalesce, 0, buffer.data(), size, count, &gatheredWrites);
      }
    }
    DeleteFileW(raw.c_str());
    DeleteFileW(plain.c_str());
    DeleteFileW(gathered.c_str());
    if (t[0] <= 0 || t[1] <= 0 || t[2] <= 0) {
      std::fprintf(stderr, "size %u repeat %d failed\n", size, r);
      return 1;
    }
    rawMBs.push_back(bytes / t[0] / 1e6);
    plainMBs.push_back(bytes / t[1] / 1e6);
    gatheredMBs.push_back(bytes / t[2] / 1e6);
    overRaw.push_back(t[0] / t[2]);
    overPlain.push_back(t[1] / t[2]);
    std::printf("  size %6u  repeat %2d  raw %8.1f  plain %8.1f  gathered %8.1f MB/s\n", size, r,
                rawMBs.back(), plainMBs.back(), gatheredMBs.back());
    std::fflush(stdout);
  }
  std::printf(
      "result size=%u raw=%.1f plain=%.1f gathered=%.1f gathered_raw=%.3f gathered_plain=%.3f",
      size, Median(rawMBs), Median(plainMBs), Median(gatheredMBs), Median(overRaw),
      Median(overPlain));
  if (size == 188) tams::bench::PrintTarget(Median(overRaw), 3, tams::bench::AtLeast(4.0));
  if (size == 1316) tams::bench::PrintTarget(Median(overRaw), 3, tams::bench::AtLeast(2.0));
  if (size == 65536) tams::bench::PrintTarget(Median(overPlain), 3, tams::bench::AtLeast(0.97));
  std::printf("\n");
  const double mibs = bytes / (1 << 20);
  std::printf("writes size=%u plain_per_mib=%.1f gathered_per_mib=%.1f\n", size, plainWrites / mibs,
              gatheredWrites / mibs);
  std::fflush(stdout);
  return 0;
}

int RunSlow(const std::wstring& folder, std::uint32_t size, std::uint64_t kib,
            std::uint32_t delayUs) {
  const std::vector<std::uint8_t> buffer = Pattern(size);
  const std::uint64_t count = (kib << 10) / size;
  const std::wstring plain = folder + L"\\slow-plain.bin",
                     gathered = folder + L"\\slow-gathered.bin";
  std::uint64_t plainWrites = 0, gatheredWrites = 0;
  const double tPlain = EngineRun(plain, 0, delayUs, buffer.data(), size, count, &plainWrites);
  const double tGathered =
      EngineRun(gathered, kCoalesce, delayUs, buffer.data(), size, count, &gatheredWrites);
  DeleteFileW(plain.c_str());
  DeleteFileW(gathered.c_str());
  if (tPlain <= 0 || tGathered <= 0) {
    std::fprintf(stderr, "slow destination failed\n");
    return 1;
  }
  std::printf(
      "result slow size=%u delay_us=%u plain_s=%.3f gathered_s=%.3f plain_writes=%llu "
      "gathered_writes=%llu speedup=%.1f",
      size, delayUs, tPlain, tGathered, static_cast<unsigned long long>(plainWrites),
      static_cast<unsigned long long>(gatheredWrites), tPlain / tGathered);
  tams::bench::PrintTarget(tPlain / tGathered, 1, tams::bench::AtLeast(10));
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FOLDER REPEATS SIZE:MIB... slow=SIZE:KIB:US\n", argv[0]);
    return 2;
  }
  const std::string folderNarrow = argv[1];
  const std::wstring folder(folderNarrow.begin(), folderNarrow.end());
  const int repeats = std::atoi(argv[2]);
  if (repeats < 1) return 2;
  CreateDirectoryW(folder.c_str(), /*security=*/nullptr);
  int status = 0;
  for (int i = 3; i < argc && status == 0; ++i) {
    unsigned long a = 0, b = 0, c = 0;
    if (std::sscanf(argv[i], "slow=%lu:%lu:%lu", &a, &b, &c) == 3) {
      status = RunSlow(folder, static_cast<std::uint32_t>(a), b, static_cast<std::uint32_t>(c));
    } else if (std::sscanf(argv[i], "%lu:%lu", &a, &b) == 2 && a > 0 && b > 0) {
      status = RunSize(folder, repeats, static_cast<std::uint32_t>(a), b);
    } else {
      std::fprintf(stderr, "bad case '%s'\n", argv[i]);
      status = 2;
    }
  }
  RemoveDirectoryW(folder.c_str());
  return status;
}
