// The engine's own cost per buffer, on a storage that does nothing, for
// counting instructions under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='tams::CDumpEngine::Receive(*'
//            --toggle-collect='tams::bench::CNullStorage::WriteData(*'
//            bench_write_cost receive WRITES
//
// Collection is on inside Receive (both locks, the checks, the counters) and
// toggled off again inside the null write, so the total is the engine's cost
// alone. run.sh runs two counts of writes and divides the difference, which
// cancels the one-time costs of the first call (symbol binding, the rewind
// over the head marker).
//
//   bench_write_cost locks TIMES   (collect on tams::bench::TakeBothLocks)
//
// takes and releases the receive and write locks and nothing else: the floor
// that the two locks alone put under every buffer on this platform.
//
//   bench_write_cost judge SMALL LARGE RECEIVE_SMALL RECEIVE_LARGE LOCKS_SMALL LOCKS_LARGE
//
// turns the four counts into instructions per buffer and judges them
// against the target of 200:
//   result per=... locks=... rest=... target=<=200 verdict=...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/DumpEngine.h"
#include "tests/support/DumpEngineTestAccess.h"
#include "tools/bench/BenchTarget.h"

namespace tams::bench {

// Every query succeeds with plenty of room; nothing reaches a disk.
class CNullStorage final : public CStorage {
 public:
  DWORD OpenForWrite(const WCHAR*, CreateMode, FileSharing, FileHandle* file) override {
    *file = reinterpret_cast<FileHandle>(static_cast<std::intptr_t>(0x100));
    return ERROR_SUCCESS;
  }
  BOOL WriteData(FileHandle, const void*, DWORD length, DWORD* written) override {
    *written = length;
    return TRUE;
  }
  DWORD LastError() override { return 0; }
  DWORD Rewind(FileHandle) override { return ERROR_SUCCESS; }
  DWORD TruncateBy(FileHandle, std::uint32_t) override { return ERROR_SUCCESS; }
  DWORD FlushData(FileHandle) override { return ERROR_SUCCESS; }
  DWORD FileKind(FileHandle) override { return FILE_TYPE_DISK; }
  DWORD CloseFile(FileHandle) override { return ERROR_SUCCESS; }
  DWORD MakeDirectory(const WCHAR*) override { return ERROR_SUCCESS; }
  DWORD AvailableBytes(const WCHAR*, std::uint64_t* bytes) override {
    *bytes = 1ull << 50;
    return ERROR_SUCCESS;
  }
  DWORD DriveKind(const WCHAR*) override { return DRIVE_FIXED; }
  DWORD FileSystemName(const WCHAR*, WCHAR* name, std::size_t capacity) override {
    static constexpr WCHAR kNtfs[] = W16("NTFS");
    for (std::size_t i = 0; i < capacity && i < 5; ++i) name[i] = kNtfs[i];
    name[capacity - 1] = 0;
    return ERROR_SUCCESS;
  }
  bool NameExists(const WCHAR*) override { return false; }
  DWORD RemoveFile(const WCHAR*) override { return ERROR_SUCCESS; }
  std::uint64_t MonotonicTime() override { return 0; }
  DWORD FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) override {
    const std::size_t length = tams::StringLength(path);
    if (length >= capacity) return ERROR_FILENAME_EXCED_RANGE;
    for (std::size_t i = 0; i <= length; ++i) full[i] = path[i];
    return true;
  }
  VersionRecord ReadVersion() override { return {6, 1, VER_PLATFORM_WIN32_NT}; }
};

// Out of line, so that callgrind can collect on it by name.
[[gnu::noinline]] void TakeBothLocks(tams::CDumpEngine* engine) {
  tams::CDumpEngineTestAccess inside(*engine);
  CAutoLock receive(inside.ReceiveLock());
  CAutoLock write(inside.WriteLock());
  asm volatile("" ::: "memory");  // keeps the empty body from being folded away
}

}  // namespace tams::bench

namespace {

// Per buffer: the difference of two counts over the difference of their runs.
int Judge(char** counts) {
  double n[6];
  for (int i = 0; i < 6; ++i) n[i] = std::strtod(counts[i], nullptr);
  if (n[1] <= n[0]) return 2;
  const double per = (n[3] - n[2]) / (n[1] - n[0]);
  const double locks = (n[5] - n[4]) / (n[1] - n[0]);
  std::printf("result per=%.1f locks=%.1f rest=%.1f", per, locks, per - locks);
  tams::bench::PrintTarget(per, 1, tams::bench::AtMost(200));
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "judge" && argc == 8) return Judge(argv + 2);
  if (argc < 3 || (mode != "receive" && mode != "locks")) {
    std::fprintf(
        stderr,
        "usage: %s receive|locks COUNT [SIZE]\n"
        "       %s judge SMALL LARGE RECEIVE_SMALL RECEIVE_LARGE LOCKS_SMALL LOCKS_LARGE\n",
        argv[0], argv[0]);
    return 2;
  }
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  const std::uint32_t size = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 65536;

  tams::bench::CNullStorage storage;
  tams::CDumpEngine engine(&storage);
  engine.Initialise();
  engine.SetWriteFlags(0);
  if (FAILED(engine.SetFileName(W16("c:\\bench\\cost.bin"))) ||
      FAILED(engine.SetSegmentLength(tams::kNoCeilingKB, nullptr)) ||
      FAILED(engine.OpenForGraph())) {
    std::fprintf(stderr, "cannot open the engine on the null storage\n");
    return 1;
  }

  if (mode == "locks") {
    for (unsigned long i = 0; i < count; ++i) tams::bench::TakeBothLocks(&engine);
    std::printf("locks=%lu\n", count);
    return 0;
  }

  std::vector<std::uint8_t> buffer(size, 0x47);
  for (unsigned long i = 0; i < count; ++i) {
    if (engine.Receive(buffer.data(), size) != S_OK) {
      std::fprintf(stderr, "Receive %lu failed\n", i);
      return 1;
    }
  }

  // A dropped buffer also answers S_OK and would cost less than a write.
  std::uint64_t fileBytes = 0, totalBytes = 0;
  engine.GetByteCounts(&fileBytes, &totalBytes);
  if (totalBytes != static_cast<std::uint64_t>(count) * size) {
    std::fprintf(stderr, "only %llu of %llu bytes were written\n",
                 static_cast<unsigned long long>(totalBytes),
                 static_cast<unsigned long long>(count) * size);
    return 1;
  }
  engine.CloseForGraph();
  std::printf("writes=%lu size=%u\n", count, size);
  return 0;
}
