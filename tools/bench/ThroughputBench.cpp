// Throughput of the engine's write path against a plain WriteFile loop, in one
// process, with the same buffer into the same folder. Each repeat grows both
// files at once, a chunk at a time, so that noise in the host's page cache
// falls on both alike; medians over the repeats damp the odd slow one.
//
//   bench_throughput.exe FOLDER REPEATS CHUNK_KIB SIZE:MIB [SIZE:MIB ...]
//
// Prints one "result" line per buffer size for run.sh to pick up:
//   result size=65536 bytes=... repeats=9 raw=2594.1 engine=2574.2 ratio=0.990 ...
// MB/s are of 10^6 bytes; ratio is the median of the repeats' engine/raw.
// At 64 KiB the ratio is held to at least 0.97 (target=... verdict=...).
#include <algorithm>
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

struct Case {
  std::uint32_t size = 0;   // bytes per buffer
  std::uint64_t count = 0;  // buffers per run
};

// Read by name, after both files are closed.
std::uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The plain loop: the same CreateFileW arguments as the product's storage.
class CRawWriter {
 public:
  ~CRawWriter() { Close(); }
  bool Open(const std::wstring& path) {
    m_hFile = CreateFileW(path.c_str(), GENERIC_WRITE, /*share=*/0, /*security=*/nullptr,
                          CREATE_ALWAYS, /*flags=*/0, /*template=*/nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "raw: cannot create the file (error %lu)\n", GetLastError());
      return false;
    }
    return true;
  }
  bool Write(const std::uint8_t* buffer, std::uint32_t size, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      DWORD done = 0;
      if (!WriteFile(m_hFile, buffer, size, &done, /*overlapped=*/nullptr) || done != size) {
        std::fprintf(stderr, "raw: write failed (error %lu)\n", GetLastError());
        return false;
      }
    }
    return true;
  }
  void Close() {
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
};

// The engine as the filter drives it: one file, no segments, opened as on
// the graph's pause, every buffer through Receive (both locks).
class CEngineWriter {
 public:
  CEngineWriter() : m_engine(&tams::CWin32Storage::Instance()) {}
  // Not timed: what a host does before it runs the graph.
  bool Configure(const std::wstring& path, std::uint64_t bytes) {
    m_engine.Initialise();
    m_engine.SetWriteFlags(0);
    const HRESULT hr = m_engine.SetFileName(path.c_str());
    if (FAILED(hr)) {
      std::fprintf(stderr, "engine: SetFileName 0x%08lx\n", static_cast<unsigned long>(hr));
      return false;
    }
    // The limit is capped by the free space above the reserve: it must hold
    // the whole run, or the engine would finish early and drop buffers.
    std::uint64_t effectiveKB = 0;
    m_engine.SetSegmentLength(tams::kNoCeilingKB, &effectiveKB);
    if (effectiveKB * 1024 <= bytes + tams::kHeadMarkerBytes) {
      std::fprintf(stderr, "engine: segment limit %llu KB is below the run's %llu bytes\n",
                   static_cast<unsigned long long>(effectiveKB),
                   static_cast<unsigned long long>(bytes));
      return false;
    }
    return true;
  }
  bool Open() {
    const HRESULT hr = m_engine.OpenForGraph();
    if (FAILED(hr)) {
      std::fprintf(stderr, "engine: OpenForGraph 0x%08lx\n", static_cast<unsigned long>(hr));
      return false;
    }
    return true;
  }
  bool Write(const std::uint8_t* buffer, std::uint32_t size, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const HRESULT hr = m_engine.Receive(buffer, size);
      if (hr != S_OK) {
        std::fprintf(stderr, "engine: Receive gave 0x%08lx\n", static_cast<unsigned long>(hr));
        return false;
      }
    }
    return true;
  }
  void Close() { m_engine.CloseForGraph(); }
  // A dropped buffer also answers S_OK: every byte must have been written.
  bool WroteAll(std::uint64_t bytes) {
    std::uint64_t fileBytes = 0, totalBytes = 0;
    m_engine.GetByteCounts(&fileBytes, &totalBytes);
    if (totalBytes == bytes && !tams::CDumpEngineTestAccess(m_engine).IsFinished()) return true;
    std::fprintf(stderr, "engine: wrote %llu of %llu bytes\n",
                 static_cast<unsigned long long>(totalBytes),
                 static_cast<unsigned long long>(bytes));
    return false;
  }

 private:
  tams::CDumpEngine m_engine;
};

struct Timing {
  double raw = 0;     // seconds in the plain loop's calls
  double engine = 0;  // seconds in the engine's calls
};

// One repeat: both files open at once and grown in alternating chunks, the
// order flipping every chunk, so that both meet the same state of the host's
// page cache. Only the write calls are timed: on this host closing a file
// starts its writeback and the second file closed waits behind the first,
// which would be charged to whichever side closes last. The close order
// alternates with `repeat` all the same.
bool RunPair(const std::wstring& rawPath, const std::wstring& enginePath,
             const std::uint8_t* buffer, const Case& c, std::uint64_t chunk, int repeat,
             Timing* t) {
  const std::uint64_t bytes = c.count * c.size;
  CRawWriter raw;
  CEngineWriter engine;
  if (!engine.Configure(enginePath, bytes) || !raw.Open(rawPath) || !engine.Open()) return false;

  bool rawFirst = repeat % 2 == 0;
  for (std::uint64_t done = 0; done < c.count; done += chunk, rawFirst = !rawFirst) {
    const std::uint64_t n = std::min(chunk, c.count - done);
    for (int side = 0; side < 2; ++side) {
      const bool isRaw = (side == 0) == rawFirst;
      const double mark = Seconds();
      if (!(isRaw ? raw.Write(buffer, c.size, n) : engine.Write(buffer, c.size, n))) return false;
      (isRaw ? t->raw : t->engine) += Seconds() - mark;
    }
  }

  if (repeat % 2 == 0) {
    raw.Close();
    engine.Close();
  } else {
    engine.Close();
    raw.Close();
  }
  return engine.WroteAll(bytes);
}

bool ParseCase(const char* text, Case* c) {
  unsigned long size = 0, mib = 0;
  if (std::sscanf(text, "%lu:%lu", &size, &mib) != 2 || size == 0 || mib == 0) return false;
  c->size = static_cast<std::uint32_t>(size);
  c->count = (static_cast<std::uint64_t>(mib) << 20) / size;
  return c->count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FOLDER REPEATS CHUNK_KIB SIZE:MIB [SIZE:MIB ...]\n", argv[0]);
    return 2;
  }
  const std::string folderNarrow = argv[1];
  const std::wstring folder(folderNarrow.begin(), folderNarrow.end());
  const int repeats = std::atoi(argv[2]);
  const std::uint64_t chunkBytes = static_cast<std::uint64_t>(std::atoi(argv[3])) << 10;
  std::vector<Case> cases;
  for (int i = 4; i < argc; ++i) {
    Case c;
    if (!ParseCase(argv[i], &c)) {
      std::fprintf(stderr, "bad case '%s'\n", argv[i]);
      return 2;
    }
    cases.push_back(c);
  }
  if (repeats < 1 || chunkBytes == 0) return 2;

  CreateDirectoryW(folder.c_str(), /*security=*/nullptr);
  const std::wstring rawPath = folder + L"\\raw.bin";
  const std::wstring enginePath = folder + L"\\engine.bin";

  int status = 0;
  for (const Case& c : cases) {
    // One buffer, as an upstream filter reuses its samples; the pattern
    // keeps the bytes from being all zero.
    std::vector<std::uint8_t> buffer(c.size);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      buffer[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    const std::uint64_t bytes = c.count * c.size;
    const std::uint64_t chunk = std::max<std::uint64_t>(1, chunkBytes / c.size);

    std::vector<double> raw, eng, ratios;
    for (int r = 0; r < repeats; ++r) {
      Timing t;
      const bool ok = RunPair(rawPath, enginePath, buffer.data(), c, chunk, r, &t);
      const std::uint64_t rawSize = FileSize(rawPath), engineSize = FileSize(enginePath);
      DeleteFileW(rawPath.c_str());
      DeleteFileW(enginePath.c_str());
      if (!ok || rawSize != bytes || engineSize != bytes) {
        std::fprintf(stderr, "size %u repeat %d failed (files %llu and %llu bytes of %llu)\n",
                     c.size, r, static_cast<unsigned long long>(rawSize),
                     static_cast<unsigned long long>(engineSize),
                     static_cast<unsigned long long>(bytes));
        status = 1;
        break;
      }
      raw.push_back(bytes / t.raw / 1e6);
      eng.push_back(bytes / t.engine / 1e6);
      ratios.push_back(t.raw / t.engine);
      std::printf("  size %6u  repeat %2d  raw %8.1f MB/s  engine %8.1f MB/s  ratio %.3f\n", c.size,
                  r, raw.back(), eng.back(), ratios.back());
      std::fflush(stdout);
    }
    if (status != 0) break;
    std::printf(
        "result size=%u bytes=%llu repeats=%d raw=%.1f engine=%.1f ratio=%.3f "
        "ratio_min=%.3f ratio_max=%.3f",
        c.size, static_cast<unsigned long long>(bytes), repeats, Median(raw), Median(eng),
        Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
    if (c.size == 65536) tams::bench::PrintTarget(Median(ratios), 3, tams::bench::AtLeast(0.97));
    std::printf("\n");
    std::fflush(stdout);
  }
  RemoveDirectoryW(folder.c_str());
  return status;
}
