// The same stream through a real filter graph into this filter and into the
// system's File Writer, against a plain WriteFile loop with the same buffers,
// in one process. Each repeat runs the three once, in an order that changes
// from repeat to repeat; medians over the repeats.
//
//   bench_graph.exe MODULE FOLDER REPEATS CASE [...]
//
// A CASE is SIZE:MIB[:WRITER_MIB] for one stream, or par=SIZE:MIB for eight
// graphs recording at once into eight files, against eight raw loops in
// eight threads (MIB per stream). MODULE is the unix path of
// TamsFileWrite.ax, loaded with LoadLibrary (no registration needed).
// WRITER_MIB gives the File Writer fewer bytes where its allocator makes it
// slow; its MB/s are still comparable.
//
// What is timed, alike for all: for the graphs, from IMediaControl::Run to
// WaitForCompletion's EC_COMPLETE (of the last graph), after a Pause has
// opened the files; for the loops, their writes after their CreateFileW.
// Closing and deleting stay outside. Every file is read back and each
// sample's sequence number checked, so a dropped sample cannot pass as
// speed.
//
// Each case also runs interleaved: the source itself writes every chunk of
// samples a second time with WriteFile into a file of its own, between its
// chunks to the filter, so that both meet the same load, caches and thread;
// the ratio of their seconds drifts far less than that of separate runs.
//
// Prints per case, for run.sh:
//   result size=65536 raw=... ours=... writer=... ours_raw=... ours_writer=... ...
// where loop_raw is our graph's rate over the source's delivery loop alone
// against the raw loop, and graph_ms what the graph adds around it per run;
//   result par size=188 streams=8 raw=... ours=... ours_raw=... ...
//   result mixed size=188 streams=1|8 raw=... ours=... ours_raw=... ... target=... verdict=...
// The interleaved ratios are the ones judged: one stream at least 1.0 at
// 64 KiB (level: a hundredth below counts), 0.95 at 1316 bytes and 0.9 at
// 188; eight at once at least 0.95. An argument ref=SIZE:RATIO (the 64-bit
// module's single-stream ratio, given to the 32-bit run) holds that size's
// single stream to within a tenth of it instead, except at 188 bytes, where
// both widths are held to 0.9. An argument only=ours or only=raw runs that
// writer alone, REPEATS times per single-stream case, and prints its rates
// and the load addresses of the program and the module (for a sampling
// profiler, which sees them as anonymous code under Wine). Otherwise also,
// per single-stream case, a "breakdown" line: microseconds per sample
// as the source sees them, from extra runs with a clock read around every
// call (not part of the figures above). The module's WriteFile is routed
// through its import table to a timer there, so the time inside the
// platform call is known; one more run with writing paused in the filter
// gives the pin's share up to the engine's pause test.
#include <windows.h>
#include <control.h>
#include <strmif.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ComPtr.h"
#include "tests/support/TestSource.h"

// Defines the public identifiers here, as a host would.
#include <initguid.h>

#include "include/TamsFileWrite.h"
#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchTarget.h"

namespace {

using tams::bench::Median;
using tams::bench::Seconds;

using tams::base::ComPtr;

// The per-sample work every producer does alike: its sequence number, from
// 1, in the first eight bytes, which the read-back checks.
inline void Stamp(BYTE* buffer, std::uint64_t index) {
  const std::uint64_t sequence = index + 1;
  std::memcpy(buffer, &sequence, sizeof(sequence));
}

// The file holds exactly `count` samples of `size` bytes, in order.
bool CheckFile(const std::wstring& path, std::uint32_t size, std::uint64_t count, const char* who) {
  const std::uint64_t bytes = count * size;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, /*security=*/nullptr,
                            OPEN_EXISTING, /*flags=*/0, /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "%s: no output file (error %lu)\n", who, GetLastError());
    return false;
  }
  LARGE_INTEGER length{};
  GetFileSizeEx(file, &length);
  bool ok = static_cast<std::uint64_t>(length.QuadPart) == bytes;
  if (!ok) {
    std::fprintf(stderr, "%s: file holds %lld bytes of %llu\n", who,
                 static_cast<long long>(length.QuadPart), static_cast<unsigned long long>(bytes));
  }
  std::vector<BYTE> data(ok ? bytes : 0);
  for (std::uint64_t done = 0; ok && done < bytes;) {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>(bytes - done, 1u << 24));
    if (!ReadFile(file, data.data() + done, ask, &got, /*overlapped=*/nullptr) || got == 0)
      ok = false;
    done += got;
  }
  for (std::uint64_t i = 0; ok && i < count; ++i) {
    std::uint64_t sequence = 0;
    std::memcpy(&sequence, data.data() + i * size, sizeof(sequence));
    if (sequence != i + 1) {
      std::fprintf(stderr, "%s: sample %llu holds sequence %llu\n", who,
                   static_cast<unsigned long long>(i), static_cast<unsigned long long>(sequence));
      ok = false;
    }
  }
  CloseHandle(file);
  return ok;
}

// ---- The delivery loop ----

// What an interleaved run does with the samples of one chunk.
enum Phase {
  kPhaseFilter,     // delivered to the filter
  kPhaseRaw,        // WriteFile into the source's own file from its own buffer
  kPhaseSampleRaw,  // the same from a sample of the filter's allocator, released after
  kPhasePaused,     // delivered with writing paused: the pin and engine up to the pause test
  kPhasePausedRaw,  // delivered paused, then written by the source as kPhaseSampleRaw
  kPhaseCount
};

// For an interleaved run: the source's own file and buffer, which it writes
// chunk by chunk between chunks of samples delivered to the filter, so that
// all phases meet the same load, caches and thread.
struct Interleave {
  HANDLE file = INVALID_HANDLE_VALUE;
  BYTE* buffer = nullptr;
  std::uint64_t chunk = 0;             // samples per chunk
  int phases = 0;                      // the first `phases` of Phase, in turn
  ITamsFileWrite4* control = nullptr;  // pauses the filter around paused chunks
};

// Microseconds the source spent per sample, when profiled.
struct Profile {
  double getBuffer = 0;
  double source = 0;  // the source's own work on a sample: stamp, length, times
  double receive = 0;
  double release = 0;
  double total = 0;
};

// Runs on the test source's streaming thread once the graph runs (the
// source took the input pin's allocator, GetAllocator first, as upstream
// filters do): `count` samples, then the end of stream. Its loop calls the
// allocator and the input pin directly, so that no frame of the source's
// stands between a sample and Receive.
class CBenchStream {
 public:
  CBenchStream(tams::test::CTestOutputPin* pin, std::uint32_t size, std::uint64_t count,
               bool profile, const Interleave& interleave)
      : m_pPin(pin), m_Size(size), m_Count(count), m_bProfile(profile), m_Interleave(interleave) {}

  bool DeliveredAll() const {
    if (m_Delivered == m_Count && m_Failure == S_OK) return true;
    std::fprintf(stderr, "source: %llu of %llu samples delivered, last failure 0x%08lx\n",
                 static_cast<unsigned long long>(m_Delivered),
                 static_cast<unsigned long long>(m_Count), static_cast<unsigned long>(m_Failure));
    return false;
  }
  // The delivery alone, without the graph's start and completion.
  double LoopSeconds() const { return m_LoopSeconds; }
  // Interleaved: the seconds of each phase's chunks.
  double PhaseSeconds(Phase phase) const { return m_PhaseSeconds[phase]; }
  Profile PerSample() const {
    const double n = m_Count > 0 ? static_cast<double>(m_Count) : 1;
    return {m_Profile.getBuffer / n * 1e6, m_Profile.source / n * 1e6, m_Profile.receive / n * 1e6,
            m_Profile.release / n * 1e6, m_Profile.total / n * 1e6};
  }

  void Stream() {
    IMemAllocator* allocator = m_pPin->Allocator();
    IMemInputPin* input = m_pPin->Input();
    IPin* peer = m_pPin->Peer();
    if (allocator == nullptr || input == nullptr || peer == nullptr) {
      m_Failure = VFW_E_NOT_CONNECTED;
      return;
    }
    if (m_Interleave.chunk > 0) {
      StreamInterleaved(allocator, input, peer);
      return;
    }
    const double begin = Seconds();
    for (std::uint64_t i = 0; i < m_Count; ++i) {
      double t0 = m_bProfile ? Seconds() : 0;
      IMediaSample* sample = nullptr;
      HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        m_Failure = hr;  // decommitted: the graph stopped early
        return;
      }
      double t1 = m_bProfile ? Seconds() : 0;
      BYTE* buffer = nullptr;
      sample->GetPointer(&buffer);
      Stamp(buffer, i);
      sample->SetActualDataLength(static_cast<long>(m_Size));
      // The File Writer places a sample at the offset its start time gives.
      REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i * m_Size);
      REFERENCE_TIME stop = start + m_Size;
      sample->SetTime(&start, &stop);
      const double t2 = m_bProfile ? Seconds() : 0;
      hr = input->Receive(sample);
      const double t3 = m_bProfile ? Seconds() : 0;
      sample->Release();
      if (m_bProfile) {
        const double t4 = Seconds();
        m_Profile.getBuffer += t1 - t0;
        m_Profile.source += t2 - t1;
        m_Profile.receive += t3 - t2;
        m_Profile.release += t4 - t3;
      }
      if (hr != S_OK) {
        m_Failure = hr;
        return;
      }
      m_Delivered = i + 1;
    }
    m_LoopSeconds = Seconds() - begin;
    if (m_bProfile) m_Profile.total = m_LoopSeconds;
    peer->EndOfStream();
  }

 private:
  // Sample `i` from the allocator, filled as Stream fills it; null when the
  // allocator refused.
  IMediaSample* Fill(IMemAllocator* allocator, std::uint64_t i, BYTE** data) {
    IMediaSample* sample = nullptr;
    const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      m_Failure = hr;
      return nullptr;
    }
    sample->GetPointer(data);
    Stamp(*data, i);
    sample->SetActualDataLength(static_cast<long>(m_Size));
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i * m_Size);
    REFERENCE_TIME stop = start + m_Size;
    sample->SetTime(&start, &stop);
    return sample;
  }

  bool WriteOwn(const BYTE* data) {
    DWORD done = 0;
    if (WriteFile(m_Interleave.file, data, m_Size, &done, nullptr) && done == m_Size) return true;
    m_Failure = HRESULT_FROM_WIN32(GetLastError());
    return false;
  }

  // One sample of one phase; false when something refused it.
  bool Step(Phase phase, IMemAllocator* allocator, IMemInputPin* input, std::uint64_t i) {
    if (phase == kPhaseRaw) {
      Stamp(m_Interleave.buffer, i);
      return WriteOwn(m_Interleave.buffer);
    }
    BYTE* data = nullptr;
    IMediaSample* sample = Fill(allocator, i, &data);
    if (sample == nullptr) return false;
    HRESULT hr = S_OK;
    if (phase != kPhaseSampleRaw) hr = input->Receive(sample);
    if (hr == S_OK && (phase == kPhaseSampleRaw || phase == kPhasePausedRaw) && !WriteOwn(data))
      hr = m_Failure;
    sample->Release();
    if (hr != S_OK) m_Failure = hr;
    return hr == S_OK;
  }

  // Chunk by chunk, every chunk once per phase: to the filter, and the same
  // stamped buffers once more with WriteFile into the source's own file
  // (and, for the breakdown, the steps between). Which phase goes first
  // turns from chunk to chunk.
  void StreamInterleaved(IMemAllocator* allocator, IMemInputPin* input, IPin* peer) {
    const std::uint64_t chunk = m_Interleave.chunk;
    const int phases = m_Interleave.phases;
    for (std::uint64_t first = 0, n = 0; first < m_Count; first += chunk, ++n) {
      const std::uint64_t last = std::min(first + chunk, m_Count);
      for (int k = 0; k < phases; ++k) {
        const auto phase = static_cast<Phase>((k + n) % phases);
        const bool paused = phase == kPhasePaused || phase == kPhasePausedRaw;
        if (paused) m_Interleave.control->PauseWriting();
        const double begin = Seconds();
        bool ok = true;
        for (std::uint64_t i = first; i < last && ok; ++i) ok = Step(phase, allocator, input, i);
        m_PhaseSeconds[phase] += Seconds() - begin;
        if (paused) m_Interleave.control->ResumeWriting();
        if (!ok) return;
      }
      m_Delivered = last;
    }
    peer->EndOfStream();
  }

  tams::test::CTestOutputPin* const m_pPin;
  const std::uint32_t m_Size;
  const std::uint64_t m_Count;
  const bool m_bProfile;
  // Written by the streaming thread, read after the graph completed.
  std::uint64_t m_Delivered = 0;
  HRESULT m_Failure = S_OK;
  Profile m_Profile;         // seconds, summed
  double m_LoopSeconds = 0;  // from the first GetBuffer to the last Release
  const Interleave m_Interleave;
  double m_PhaseSeconds[kPhaseCount] = {};
};

// ---- The three writers ----

enum Sink { kOurs = 0, kWriter = 1, kRaw = 2 };
const char* const kSinkNames[3] = {"ours", "writer", "raw"};

HRESULT(STDAPICALLTYPE* g_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
// Set around a run: the filter has a segment duration set (ReportDuration).
bool g_bDuration = false;

IPin* FirstInputPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT) return pin;
    pin->Release();
  }
  return nullptr;
}

#define CHECK_HR(what, expr)                                                                       \
  do {                                                                                             \
    const HRESULT hr_ = (expr);                                                                    \
    if (FAILED(hr_)) {                                                                             \
      std::fprintf(stderr, "%s: %s failed 0x%08lx\n", who, what, static_cast<unsigned long>(hr_)); \
      return false;                                                                                \
    }                                                                                              \
  } while (0)

// How a run treats the filter: timed as a whole; interleaved with raw writes
// by the source, or with all the phases of the breakdown; profiled as it is;
// or profiled with writing paused through the control interface before the
// graph runs, so that every sample ends at the engine's pause test.
enum class Mode { kTimed, kInterleaved, kPhases, kProfiled, kPaused };

// One graph from a source into our filter or the File Writer, built, paused
// and run in steps, so that several can run at once.
class CGraphRun {
 public:
  ~CGraphRun() {
    // The source's thread first: it may still be writing after a failure.
    m_Graph.reset();
    m_Source.reset();
    m_Stream.reset();
    if (m_Interleave.file != INVALID_HANDLE_VALUE) CloseHandle(m_Interleave.file);
    if (m_Interleave.buffer != nullptr) VirtualFree(m_Interleave.buffer, 0, MEM_RELEASE);
  }

  // The raw file of an interleaved run, beside the filter's.
  static std::wstring RawPath(const std::wstring& path) { return path + L".raw"; }

  bool Build(Sink sink, const std::wstring& path, std::uint32_t size, std::uint64_t count,
             Mode mode) {
    m_Sink = sink;
    m_Mode = mode;
    m_Bytes = count * size;
    const char* who = kSinkNames[sink];
    if (sink == kOurs) {
      ComPtr<IClassFactory> factory;
      CHECK_HR("DllGetClassObject",
               g_getClassObject(CLSID_TamsFileWrite, IID_IClassFactory, factory.put_void()));
      CHECK_HR("CreateInstance",
               factory->CreateInstance(nullptr, IID_IBaseFilter, m_Renderer.put_void()));
      CHECK_HR("ITamsFileWrite4",
               m_Renderer->QueryInterface(IID_ITamsFileWrite4, m_Dump.put_void()));
      CHECK_HR("SetWriteFlags", m_Dump->SetWriteFlags(g_bDuration ? FW_FLAG_SEGMENT : 0, nullptr));
      if (g_bDuration) {
        // Segments cut by time, at a duration the run never reaches: what
        // each sample costs with the setting, and no rollover.
        ComPtr<ITamsFileWrite5> ring;
        CHECK_HR("ITamsFileWrite5",
                 m_Renderer->QueryInterface(IID_ITamsFileWrite5, ring.put_void()));
        CHECK_HR("SetSegmentDuration", ring->SetSegmentDuration(1ll << 62, 0));
      }
      CHECK_HR("SetFileName", m_Dump->SetFileName(path.c_str(), nullptr));
      // The limit is capped by the free space: it must hold the whole run.
      ULONGLONG effectiveKB = 0;
      CHECK_HR("SetSegmentLength", m_Dump->SetSegmentLength(1ull << 42, &effectiveKB));
      if (effectiveKB * 1024 <= m_Bytes) {
        std::fprintf(stderr, "%s: the limit of %llu KB is below the run\n", who, effectiveKB);
        return false;
      }
    } else {
      CHECK_HR("CLSID_FileWriter", CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IBaseFilter, m_Renderer.put_void()));
      ComPtr<IFileSinkFilter> fileSink;
      CHECK_HR("IFileSinkFilter", m_Renderer.As(&fileSink));
      CHECK_HR("IFileSinkFilter::SetFileName", fileSink->SetFileName(path.c_str(), nullptr));
    }

    CHECK_HR("CLSID_FilterGraph", CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_IGraphBuilder, m_Graph.put_void()));
    ComPtr<IMediaFilter> graphFilter;
    CHECK_HR("IMediaControl", m_Graph.As(&m_Control));
    CHECK_HR("IMediaEvent", m_Graph->QueryInterface(IID_IMediaEvent, m_Events.put_void()));
    CHECK_HR("IMediaFilter", m_Graph.As(&graphFilter));

    if (mode == Mode::kInterleaved || mode == Mode::kPhases) {
      // About 256 KiB a chunk: many chunks per run, few clock reads per chunk.
      m_Interleave.chunk = std::max<std::uint64_t>(4, (256u << 10) / size);
      m_Interleave.phases = mode == Mode::kPhases ? kPhaseCount : 2;
      m_Interleave.control = m_Dump.get();
      m_Interleave.buffer =
          static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
      m_Interleave.file = CreateFileW(RawPath(path).c_str(), GENERIC_WRITE, /*share=*/0,
                                      /*security=*/nullptr, CREATE_ALWAYS, /*flags=*/0,
                                      /*template=*/nullptr);
      if (m_Interleave.buffer == nullptr || m_Interleave.file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "%s: no raw file or buffer (error %lu)\n", who, GetLastError());
        return false;
      }
    }
    const bool profile = mode == Mode::kProfiled || mode == Mode::kPaused;
    m_Source.attach(tams::test::CTestSource::Create(static_cast<long>(size)));
    m_Stream = std::make_unique<CBenchStream>(m_Source->Pin(), size, count, profile, m_Interleave);
    CBenchStream* const stream = m_Stream.get();
    m_Source->SetOnRun([stream] { stream->Stream(); });
    CHECK_HR("AddFilter source", m_Graph->AddFilter(m_Source.get(), L"Source"));
    CHECK_HR("AddFilter renderer", m_Graph->AddFilter(m_Renderer.get(), L"Renderer"));
    ComPtr<IPin> input;
    input.attach(FirstInputPin(m_Renderer.get()));
    if (!input) {
      std::fprintf(stderr, "%s: no input pin\n", who);
      return false;
    }
    CHECK_HR("ConnectDirect", m_Graph->ConnectDirect(m_Source->OutputPin(), input.get(), nullptr));
    // No clock: the stream's times are byte offsets, not presentation times.
    CHECK_HR("SetSyncSource", graphFilter->SetSyncSource(nullptr));

    // Paused first, so that both renderers have opened their files.
    OAFilterState state;
    CHECK_HR("Pause", m_Control->Pause());
    CHECK_HR("GetState", m_Control->GetState(INFINITE, &state));
    if (mode == Mode::kPaused) CHECK_HR("PauseWriting", m_Dump->PauseWriting());
    return true;
  }

  bool Run() {
    const char* who = kSinkNames[m_Sink];
    CHECK_HR("Run", m_Control->Run());
    return true;
  }

  bool Wait() {
    const char* who = kSinkNames[m_Sink];
    long code = 0;
    CHECK_HR("WaitForCompletion", m_Events->WaitForCompletion(/*ms=*/600000, &code));
    if (code != EC_COMPLETE) {
      std::fprintf(stderr, "%s: completion code %ld\n", who, code);
      return false;
    }
    return true;
  }

  // Stops the graph and checks what was delivered and counted.
  bool Finish(Profile* perSample, double* loopSeconds = nullptr) {
    const char* who = kSinkNames[m_Sink];
    CHECK_HR("Stop", m_Control->Stop());
    if (!m_Stream->DeliveredAll()) return false;
    if (m_Dump && m_Mode != Mode::kPaused) {
      ULONGLONG fileBytes = 0, totalBytes = 0;
      m_Dump->GetByteCounts(&fileBytes, &totalBytes);
      if (totalBytes != m_Bytes) {
        std::fprintf(stderr, "%s: counted %llu bytes of %llu\n", who, totalBytes,
                     static_cast<unsigned long long>(m_Bytes));
        return false;
      }
    }
    if (perSample != nullptr) *perSample = m_Stream->PerSample();
    if (loopSeconds != nullptr) *loopSeconds = m_Stream->LoopSeconds();
    for (int p = 0; p < kPhaseCount; ++p)
      m_PhaseSeconds[p] = m_Stream->PhaseSeconds(static_cast<Phase>(p));
    m_Graph->RemoveFilter(m_Renderer.get());
    m_Graph->RemoveFilter(m_Source.get());
    return true;
  }

  // Interleaved: the seconds of each phase's chunks.
  double PhaseSeconds(Phase phase) const { return m_PhaseSeconds[phase]; }

 private:
  Sink m_Sink = kOurs;
  Mode m_Mode = Mode::kTimed;
  std::uint64_t m_Bytes = 0;
  ComPtr<IBaseFilter> m_Renderer;
  ComPtr<ITamsFileWrite4> m_Dump;
  ComPtr<IGraphBuilder> m_Graph;
  ComPtr<IMediaControl> m_Control;
  ComPtr<IMediaEvent> m_Events;
  ComPtr<tams::test::CTestSource> m_Source;
  std::unique_ptr<CBenchStream> m_Stream;  // run by m_Source's thread
  Interleave m_Interleave;
  double m_PhaseSeconds[kPhaseCount] = {};
};

// One stream through a graph into our filter or the File Writer. Returns the
// seconds from Run to EC_COMPLETE in *seconds.
bool RunGraph(Sink sink, const std::wstring& path, std::uint32_t size, std::uint64_t count,
              Mode mode, double* seconds, Profile* perSample, double* loopSeconds = nullptr) {
  CGraphRun run;
  if (!run.Build(sink, path, size, count, mode)) return false;
  const double begin = Seconds();
  if (!run.Run() || !run.Wait()) return false;
  *seconds = Seconds() - begin;
  return run.Finish(perSample, loopSeconds);
}

// ---- The module's WriteFile, timed ----
// Its import table entry points at TimedWriteFile while a breakdown runs;
// only one stream runs then, so plain sums do.

using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileFn g_realWriteFile = nullptr;
double g_writeFileSeconds = 0;
std::uint64_t g_writeFileCalls = 0;

BOOL WINAPI TimedWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD done,
                           LPOVERLAPPED overlapped) {
  const double begin = Seconds();
  const BOOL ok = g_realWriteFile(file, data, length, done, overlapped);
  g_writeFileSeconds += Seconds() - begin;
  ++g_writeFileCalls;
  return ok;
}

// The import table slot of `name` from `dll` in `module`, or null.
void** FindImport(HMODULE module, const char* dll, const char* name) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       desc->Name != 0; ++desc) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
    if (desc->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

void PatchSlot(void** slot, void* value) {
  DWORD old = 0;
  VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof(void*), old, &old);
}

void** g_writeFileSlot = nullptr;

// ---- The raw loops ----

struct RawStream {
  std::wstring path;
  std::uint32_t size = 0;
  std::uint64_t count = 0;
  HANDLE start = nullptr;  // manual-reset: all loops begin together
  BYTE* buffer = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool ok = false;
};

// Buffer and file first, outside the timing.
bool OpenRaw(RawStream* stream) {
  // Page-aligned, as the allocators' buffers are here.
  stream->buffer = static_cast<BYTE*>(
      VirtualAlloc(nullptr, stream->size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (stream->buffer == nullptr) return false;
  stream->file = CreateFileW(stream->path.c_str(), GENERIC_WRITE, /*share=*/0,
                             /*security=*/nullptr, CREATE_ALWAYS, /*flags=*/0,
                             /*template=*/nullptr);
  if (stream->file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "raw: cannot create the file (error %lu)\n", GetLastError());
    return false;
  }
  return true;
}

// The same bytes, the same buffer size, the same stamp per buffer.
void WriteRaw(RawStream* stream) {
  bool ok = true;
  for (std::uint64_t i = 0; i < stream->count && ok; ++i) {
    Stamp(stream->buffer, i);
    DWORD done = 0;
    ok = WriteFile(stream->file, stream->buffer, stream->size, &done, /*overlapped=*/nullptr) &&
         done == stream->size;
  }
  if (!ok) std::fprintf(stderr, "raw: write failed (error %lu)\n", GetLastError());
  stream->ok = ok;
}

void CloseRaw(RawStream* stream) {
  if (stream->file != INVALID_HANDLE_VALUE) CloseHandle(stream->file);
  if (stream->buffer != nullptr) VirtualFree(stream->buffer, 0, MEM_RELEASE);
  stream->file = INVALID_HANDLE_VALUE;
  stream->buffer = nullptr;
}

bool RunRaw(const std::wstring& path, std::uint32_t size, std::uint64_t count, double* seconds) {
  RawStream stream;
  stream.path = path;
  stream.size = size;
  stream.count = count;
  if (!OpenRaw(&stream)) {
    CloseRaw(&stream);
    return false;
  }
  const double begin = Seconds();
  WriteRaw(&stream);
  *seconds = Seconds() - begin;
  CloseRaw(&stream);
  return stream.ok;
}

DWORD WINAPI RawThread(void* param) {
  auto* stream = static_cast<RawStream*>(param);
  WaitForSingleObject(stream->start, INFINITE);
  WriteRaw(stream);
  return 0;
}

struct Case {
  bool parallel = false;
  bool duration = false;  // dur=: interleaved with and without a segment duration set
  std::uint32_t size = 0;
  std::uint64_t count = 0;        // samples for ours and the loop (per stream)
  std::uint64_t writerCount = 0;  // samples for the File Writer
};

constexpr int kStreams = 8;

bool ParseCase(const char* text, Case* c) {
  if (std::strncmp(text, "par=", 4) == 0) {
    c->parallel = true;
    text += 4;
  } else if (std::strncmp(text, "dur=", 4) == 0) {
    c->duration = true;
    text += 4;
  }
  unsigned long size = 0, mib = 0, writerMib = 0;
  const int n = std::sscanf(text, "%lu:%lu:%lu", &size, &mib, &writerMib);
  if (n < 2 || size < 8 || mib == 0) return false;
  if (n < 3) writerMib = mib;
  c->size = static_cast<std::uint32_t>(size);
  c->count = (static_cast<std::uint64_t>(mib) << 20) / size;
  c->writerCount = (static_cast<std::uint64_t>(writerMib) << 20) / size;
  return c->count > 0 && c->writerCount > 0;
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// Runs one writer once, checks its file and deletes it.
// *loopMbps: over the source's delivery loop alone (the loop's writes, for
// the raw loop).
bool RunOne(Sink sink, const std::wstring& folder, const Case& c, double* mbps, double* loopMbps) {
  const std::wstring path = folder + L"\\" + Wide(kSinkNames[sink]) + L".bin";
  const std::uint64_t count = sink == kWriter ? c.writerCount : c.count;
  DeleteFileW(path.c_str());
  double seconds = 0, loopSeconds = 0;
  const bool ran = sink == kRaw ? RunRaw(path, c.size, count, &seconds)
                                : RunGraph(sink, path, c.size, count, Mode::kTimed, &seconds,
                                           nullptr, &loopSeconds);
  if (sink == kRaw) loopSeconds = seconds;
  const bool ok = ran && CheckFile(path, c.size, count, kSinkNames[sink]);
  DeleteFileW(path.c_str());
  *mbps = ok ? static_cast<double>(count * c.size) / seconds / 1e6 : 0;
  *loopMbps = ok ? static_cast<double>(count * c.size) / loopSeconds / 1e6 : 0;
  return ok;
}

// Eight of one writer at once, each into its own file: the bytes of all
// over the time from the common start to the last one's end.
bool RunParallel(Sink sink, const std::wstring& folder, const Case& c, double* mbps) {
  std::wstring paths[kStreams];
  for (int i = 0; i < kStreams; ++i) {
    paths[i] = folder + L"\\" + Wide(kSinkNames[sink]) + std::to_wstring(i) + L".bin";
    DeleteFileW(paths[i].c_str());
  }
  bool ok = true;
  double seconds = 0;
  if (sink == kRaw) {
    RawStream streams[kStreams];
    HANDLE threads[kStreams] = {};
    HANDLE start = CreateEventW(nullptr, /*manualReset=*/TRUE, /*initial=*/FALSE, nullptr);
    int started = 0;
    for (int i = 0; i < kStreams && ok; ++i) {
      streams[i].path = paths[i];
      streams[i].size = c.size;
      streams[i].count = c.count;
      streams[i].start = start;
      ok = OpenRaw(&streams[i]);
      if (ok) threads[started++] = CreateThread(nullptr, 0, &RawThread, &streams[i], 0, nullptr);
    }
    const double begin = Seconds();
    SetEvent(start);
    WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    seconds = Seconds() - begin;
    for (int i = 0; i < started; ++i) CloseHandle(threads[i]);
    for (RawStream& stream : streams) {
      ok = ok && stream.ok;
      CloseRaw(&stream);
    }
    CloseHandle(start);
  } else {
    CGraphRun runs[kStreams];
    for (int i = 0; i < kStreams && ok; ++i)
      ok = runs[i].Build(sink, paths[i], c.size, c.count, Mode::kTimed);
    const double begin = Seconds();
    for (int i = 0; i < kStreams && ok; ++i) ok = runs[i].Run();
    for (int i = 0; i < kStreams && ok; ++i) ok = runs[i].Wait();
    seconds = Seconds() - begin;
    for (int i = 0; i < kStreams && ok; ++i) ok = runs[i].Finish(nullptr);
  }
  for (int i = 0; i < kStreams; ++i) {
    ok = ok && CheckFile(paths[i], c.size, c.count, kSinkNames[sink]);
    DeleteFileW(paths[i].c_str());
  }
  *mbps = ok ? static_cast<double>(kStreams * c.count * c.size) / seconds / 1e6 : 0;
  return ok;
}

// `streams` interleaved graphs at once (see CBenchStream::StreamInterleaved):
// *ratio is the raw chunks' seconds over the filter's, summed over the
// streams; the rates are MB/s per stream over each kind's own chunks.
bool RunInterleaved(const std::wstring& folder, const Case& c, int streams, double* ratio,
                    double* oursMbps, double* rawMbps) {
  std::vector<std::wstring> paths(streams);
  std::vector<CGraphRun> runs(streams);
  for (int i = 0; i < streams; ++i) {
    paths[i] = folder + L"\\mixed" + std::to_wstring(i) + L".bin";
    DeleteFileW(paths[i].c_str());
    DeleteFileW(CGraphRun::RawPath(paths[i]).c_str());
  }
  bool ok = true;
  for (int i = 0; i < streams && ok; ++i)
    ok = runs[i].Build(kOurs, paths[i], c.size, c.count, Mode::kInterleaved);
  for (int i = 0; i < streams && ok; ++i) ok = runs[i].Run();
  for (int i = 0; i < streams && ok; ++i) ok = runs[i].Wait();
  double ours = 0, raw = 0;
  for (int i = 0; i < streams && ok; ++i) {
    ok = runs[i].Finish(nullptr);
    ours += runs[i].PhaseSeconds(kPhaseFilter);
    raw += runs[i].PhaseSeconds(kPhaseRaw);
  }
  runs.clear();  // closes the raw files
  for (int i = 0; i < streams; ++i) {
    ok = ok && CheckFile(paths[i], c.size, c.count, "ours (interleaved)") &&
         CheckFile(CGraphRun::RawPath(paths[i]), c.size, c.count, "raw (interleaved)");
    DeleteFileW(paths[i].c_str());
    DeleteFileW(CGraphRun::RawPath(paths[i]).c_str());
  }
  if (!ok || ours <= 0 || raw <= 0) return false;
  const double bytes = static_cast<double>(c.count * c.size) * streams / 1e6;
  *ratio = raw / ours;
  *oursMbps = bytes / ours;
  *rawMbps = bytes / raw;
  return true;
}

// Interleaved runs with and without a segment duration set, in turns:
//   result duration size=... plain=... timed=... timed_plain=... target=>=0.97 verdict=...
// where plain and timed are the medians of the filter's ratio to the raw
// writes, and timed_plain the median of their quotients, repeat by repeat.
bool ReportDuration(const std::wstring& folder, const Case& c, int repeats) {
  std::vector<double> plain, timed, quotient;
  for (int r = 0; r < repeats; ++r) {
    double q[2] = {}, o = 0, w = 0;
    for (int k = 0; k < 2; ++k) {
      const bool withDuration = (k + r) % 2 == 1;  // which goes first alternates
      g_bDuration = withDuration;
      const bool ok = RunInterleaved(folder, c, 1, &q[withDuration ? 1 : 0], &o, &w);
      g_bDuration = false;
      if (!ok) {
        std::fprintf(stderr, "duration size %u repeat %d failed\n", c.size, r);
        return false;
      }
    }
    plain.push_back(q[0]);
    timed.push_back(q[1]);
    quotient.push_back(q[1] / q[0]);
  }
  std::printf("result duration size=%u repeats=%d plain=%.3f timed=%.3f timed_plain=%.3f", c.size,
              repeats, Median(plain), Median(timed), Median(quotient));
  tams::bench::PrintTarget(Median(quotient), 3, tams::bench::AtLeast(0.97));
  std::printf("\n");
  std::fflush(stdout);
  return true;
}

// The single-stream interleaved ratios of another module, by sample size.
std::vector<std::pair<std::uint32_t, double>> g_reference;

tams::bench::CTarget InterleavedTarget(std::uint32_t size, int streams) {
  if (streams != 1) return tams::bench::AtLeast(0.95);
  // Transport-stream packets: the same bound for every module.
  if (size == 188) return tams::bench::AtLeast(0.9);
  for (const auto& [referenceSize, ratio] : g_reference) {
    if (referenceSize == size) return tams::bench::AtLeast(std::round((ratio - 0.1) * 1000) / 1000);
  }
  switch (size) {
    case 65536:
      return tams::bench::AtLeast(1.0, 0.99);
    default:
      return tams::bench::AtLeast(0.95);
  }
}

// Repeats of RunInterleaved, and their line for run.sh:
//   result mixed size=... streams=N ours_raw=... ours_raw_min=... ... verdict=...
bool ReportInterleaved(const std::wstring& folder, const Case& c, int streams, int repeats) {
  std::vector<double> ratio, ours, raw;
  for (int r = 0; r < repeats; ++r) {
    double q = 0, o = 0, w = 0;
    if (!RunInterleaved(folder, c, streams, &q, &o, &w)) {
      std::fprintf(stderr, "interleaved size %u x%d repeat %d failed\n", c.size, streams, r);
      return false;
    }
    ratio.push_back(q);
    ours.push_back(o);
    raw.push_back(w);
  }
  std::printf(
      "result mixed size=%u streams=%d repeats=%d raw=%.1f ours=%.1f ours_raw=%.3f "
      "ours_raw_min=%.3f ours_raw_max=%.3f",
      c.size, streams, repeats, Median(raw), Median(ours), Median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
  tams::bench::PrintTarget(Median(ratio), 3, InterleavedTarget(c.size, streams));
  std::printf("\n");
  std::fflush(stdout);
  return true;
}

// The breakdown by phases (see Phase), from interleaved runs: microseconds
// per sample of each, medians over the repeats. The filter's file holds
// every sample once (the paused phases write nothing); the source's own
// file, written by three phases, is not checked.
//   phases size=... raw_us=... sample_raw_us=... paused_us=... paused_raw_us=... filter_us=...
void PrintPhases(const std::wstring& folder, const Case& c, int repeats) {
  const std::wstring path = folder + L"\\phases.bin";
  std::vector<double> us[kPhaseCount];
  for (int r = 0; r < repeats; ++r) {
    DeleteFileW(path.c_str());
    bool ok = false;
    {
      CGraphRun run;
      ok = run.Build(kOurs, path, c.size, c.count, Mode::kPhases) && run.Run() && run.Wait() &&
           run.Finish(nullptr);
      for (int p = 0; ok && p < kPhaseCount; ++p)
        us[p].push_back(run.PhaseSeconds(static_cast<Phase>(p)) / c.count * 1e6);
    }
    ok = ok && CheckFile(path, c.size, c.count, "ours (phases)");
    DeleteFileW(path.c_str());
    DeleteFileW(CGraphRun::RawPath(path).c_str());
    if (!ok) {
      std::fprintf(stderr, "phases size %u repeat %d failed\n", c.size, r);
      return;
    }
  }
  std::printf(
      "phases size=%u raw_us=%.3f sample_raw_us=%.3f paused_us=%.3f paused_raw_us=%.3f "
      "filter_us=%.3f\n",
      c.size, Median(us[kPhaseRaw]), Median(us[kPhaseSampleRaw]), Median(us[kPhasePaused]),
      Median(us[kPhasePausedRaw]), Median(us[kPhaseFilter]));
  std::fflush(stdout);
}

double ClampedDifference(double a, double b) { return a > b ? a - b : 0; }

// The raw loop on a thread of its own, as the source's streaming thread is.
struct RawJob {
  std::wstring path;
  std::uint32_t size = 0;
  std::uint64_t count = 0;
  double seconds = 0;
  bool ok = false;
};

DWORD WINAPI RawJobThread(void* param) {
  auto* job = static_cast<RawJob*>(param);
  job->ok = RunRaw(job->path, job->size, job->count, &job->seconds);
  return 0;
}

// For only=: as RunOne, but the raw loop on a thread of its own, as the
// graph's writes are on the source's streaming thread, so that a profiler
// finds each writer's samples on threads that do nothing else.
bool RunAlone(Sink sink, const std::wstring& folder, const Case& c, double* mbps,
              double* loopMbps) {
  if (sink != kRaw) return RunOne(sink, folder, c, mbps, loopMbps);
  RawJob job;
  job.path = folder + L"\\raw.bin";
  job.size = c.size;
  job.count = c.count;
  HANDLE thread = CreateThread(nullptr, 0, &RawJobThread, &job, 0, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  const bool ok = job.ok && CheckFile(job.path, c.size, c.count, "raw");
  DeleteFileW(job.path.c_str());
  *mbps = *loopMbps = ok ? static_cast<double>(c.count * c.size) / job.seconds / 1e6 : 0;
  return ok;
}

// Where a sample's time goes, in microseconds, from three runs of our graph
// (the platform call timed; writing paused) and one raw loop.
void PrintBreakdown(const std::wstring& folder, const Case& c, double clockUs) {
  const std::wstring path = folder + L"\\profile.bin";
  double seconds = 0;
  Profile timed, paused, writer;
  bool ok = g_writeFileSlot != nullptr;
  if (ok) {
    g_writeFileSeconds = 0;
    g_writeFileCalls = 0;
    PatchSlot(g_writeFileSlot, reinterpret_cast<void*>(&TimedWriteFile));
    ok = RunGraph(kOurs, path, c.size, c.count, Mode::kProfiled, &seconds, &timed);
    PatchSlot(g_writeFileSlot, reinterpret_cast<void*>(g_realWriteFile));
    DeleteFileW(path.c_str());
  }
  ok = ok && RunGraph(kOurs, path, c.size, c.count, Mode::kPaused, &seconds, &paused);
  DeleteFileW(path.c_str());
  double rawSeconds = 0;
  ok = ok && RunRaw(path, c.size, c.count, &rawSeconds);
  DeleteFileW(path.c_str());
  RawJob job;
  job.path = path;
  job.size = c.size;
  job.count = c.count;
  if (ok) {
    HANDLE thread = CreateThread(nullptr, 0, &RawJobThread, &job, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ok = job.ok;
  }
  DeleteFileW(path.c_str());
  // One more platform write than samples: the head marker, at the Pause.
  if (!ok || g_writeFileCalls != c.count + 1) {
    std::fprintf(stderr, "breakdown size %u: a run failed (%llu platform writes timed)\n", c.size,
                 static_cast<unsigned long long>(g_writeFileCalls));
    return;
  }
  // Every interval carries about one clock read; the one around Receive also
  // holds the two of the timed platform call.
  const double n = static_cast<double>(c.count);
  const double writeFile = ClampedDifference(g_writeFileSeconds / n * 1e6, clockUs);
  const double getBuffer = ClampedDifference(timed.getBuffer, clockUs);
  const double release = ClampedDifference(timed.release, clockUs);
  const double source = ClampedDifference(timed.source, clockUs);
  const double receiveOut = ClampedDifference(timed.receive, writeFile + 3 * clockUs);
  const double pin = ClampedDifference(paused.receive, clockUs);
  const double engine = ClampedDifference(receiveOut, pin);
  std::printf(
      "breakdown size=%u raw_writefile_us=%.3f raw_thread_writefile_us=%.3f writefile_us=%.3f "
      "getbuffer_us=%.3f "
      "release_us=%.3f source_us=%.3f receive_outside_us=%.3f pin_us=%.3f engine_us=%.3f "
      "paused_getbuffer_us=%.3f paused_release_us=%.3f\n",
      c.size, rawSeconds / n * 1e6, job.seconds / n * 1e6, writeFile, getBuffer, release, source,
      receiveOut, pin, engine, ClampedDifference(paused.getBuffer, clockUs),
      ClampedDifference(paused.release, clockUs));
  // The File Writer's side of the same, for comparison (its allocator).
  if (RunGraph(kWriter, path, c.size, c.writerCount, Mode::kProfiled, &seconds, &writer)) {
    std::printf("breakdown_writer size=%u getbuffer_us=%.3f receive_us=%.3f release_us=%.3f\n",
                c.size, ClampedDifference(writer.getBuffer, clockUs),
                ClampedDifference(writer.receive, clockUs),
                ClampedDifference(writer.release, clockUs));
  }
  DeleteFileW(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s MODULE FOLDER REPEATS [par=]SIZE:MIB[:WRITER_MIB] [...] "
                 "[ref=SIZE:RATIO ...]\n",
                 argv[0]);
    return 2;
  }
  std::string modulePath = argv[1];
  if (!modulePath.empty() && modulePath[0] == '/') modulePath = "Z:" + modulePath;
  std::replace(modulePath.begin(), modulePath.end(), '/', '\\');
  const std::string folderNarrow = argv[2];
  const std::wstring folder(folderNarrow.begin(), folderNarrow.end());
  const int repeats = std::atoi(argv[3]);
  std::vector<Case> cases;
  int only = -1;  // a sink to run alone
  for (int i = 4; i < argc; ++i) {
    unsigned long size = 0;
    double ratio = 0;
    if (std::strcmp(argv[i], "only=ours") == 0 || std::strcmp(argv[i], "only=raw") == 0) {
      only = argv[i][5] == 'o' ? kOurs : kRaw;
      continue;
    }
    if (std::sscanf(argv[i], "ref=%lu:%lf", &size, &ratio) == 2) {
      g_reference.emplace_back(static_cast<std::uint32_t>(size), ratio);
      continue;
    }
    Case c;
    if (!ParseCase(argv[i], &c)) {
      std::fprintf(stderr, "bad case '%s'\n", argv[i]);
      return 2;
    }
    cases.push_back(c);
  }
  if (repeats < 1) return 2;

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HMODULE module = LoadLibraryA(modulePath.c_str());
  if (module != nullptr) {
    g_getClassObject = reinterpret_cast<decltype(g_getClassObject)>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  }
  if (g_getClassObject == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", modulePath.c_str(), GetLastError());
    return 1;
  }
  CreateDirectoryW(folder.c_str(), /*security=*/nullptr);

  g_writeFileSlot = FindImport(module, "kernel32.dll", "WriteFile");
  g_realWriteFile = reinterpret_cast<WriteFileFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
  if (g_writeFileSlot == nullptr) std::fprintf(stderr, "no WriteFile import in the module\n");

  // What one clock read costs; the breakdown takes it off every interval.
  double clockUs = 0;
  {
    const int reads = 100000;
    const double begin = Seconds();
    for (int i = 0; i < reads; ++i) Seconds();
    clockUs = (Seconds() - begin) / reads * 1e6;
    std::printf("profile clock_read_us=%.3f\n", clockUs);
  }
  int status = 0;
  if (only >= 0) {
    std::printf("image program=%p module=%p\n", static_cast<void*>(GetModuleHandleW(nullptr)),
                static_cast<void*>(module));
    for (const Case& c : cases) {
      for (int r = 0; r < repeats && !c.parallel && status == 0; ++r) {
        double mbps = 0, loopMbps = 0;
        if (!RunAlone(static_cast<Sink>(only), folder, c, &mbps, &loopMbps)) status = 1;
        std::printf("only %s size=%u repeat=%d mbps=%.1f loop_mbps=%.1f\n", kSinkNames[only],
                    c.size, r, mbps, loopMbps);
      }
    }
    cases.clear();
  }
  for (const Case& c : cases) {
    if (c.duration) {
      if (!ReportDuration(folder, c, repeats)) status = 1;
      continue;
    }
    if (c.parallel) {
      std::vector<double> ours, raw, ratio;
      for (int r = 0; r < repeats && status == 0; ++r) {
        // Which goes first alternates, as the host's load drifts.
        const Sink order[2] = {r % 2 == 0 ? kOurs : kRaw, r % 2 == 0 ? kRaw : kOurs};
        double rate[3] = {};
        for (Sink sink : order) {
          if (!RunParallel(sink, folder, c, &rate[sink])) {
            std::fprintf(stderr, "parallel size %u repeat %d: %s failed\n", c.size, r,
                         kSinkNames[sink]);
            status = 1;
            break;
          }
        }
        if (status != 0) break;
        ours.push_back(rate[kOurs]);
        raw.push_back(rate[kRaw]);
        ratio.push_back(rate[kOurs] / rate[kRaw]);
        std::printf("  x%d size %6u  repeat %2d  first %s  ours %8.1f  raw %8.1f MB/s\n", kStreams,
                    c.size, r, kSinkNames[order[0]], rate[kOurs], rate[kRaw]);
        std::fflush(stdout);
      }
      if (status != 0) break;
      std::printf(
          "result par size=%u streams=%d bytes=%llu repeats=%d raw=%.1f ours=%.1f ours_raw=%.3f "
          "ours_raw_min=%.3f ours_raw_max=%.3f\n",
          c.size, kStreams, static_cast<unsigned long long>(c.count * c.size), repeats, Median(raw),
          Median(ours), Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
          *std::max_element(ratio.begin(), ratio.end()));
      std::fflush(stdout);
      if (!ReportInterleaved(folder, c, kStreams, repeats)) status = 1;
      continue;
    }
    std::vector<double> mbps[3], oursRaw, oursWriter, loopRaw, graphMs;
    for (int r = 0; r < repeats && status == 0; ++r) {
      // Ours and the loop always side by side, since their ratio is the
      // target and the host's load drifts; which of them goes first, and
      // whether the File Writer runs before or after them, cycle over four
      // repeats.
      static const Sink kOrders[4][3] = {{kOurs, kRaw, kWriter},
                                         {kWriter, kRaw, kOurs},
                                         {kRaw, kOurs, kWriter},
                                         {kWriter, kOurs, kRaw}};
      const Sink* order = kOrders[r % 4];
      double rate[3] = {}, loopRate[3] = {};
      for (int k = 0; k < 3; ++k) {
        const Sink sink = order[k];
        if (!RunOne(sink, folder, c, &rate[sink], &loopRate[sink])) {
          std::fprintf(stderr, "size %u repeat %d: %s failed\n", c.size, r, kSinkNames[sink]);
          status = 1;
          break;
        }
      }
      if (status != 0) break;
      for (int s = 0; s < 3; ++s) mbps[s].push_back(rate[s]);
      oursRaw.push_back(rate[kOurs] / rate[kRaw]);
      oursWriter.push_back(rate[kOurs] / rate[kWriter]);
      loopRaw.push_back(loopRate[kOurs] / rate[kRaw]);
      // What the graph adds around the delivery: Run, the source thread's
      // wake, the end of stream and the completion event.
      const double bytes = static_cast<double>(c.count * c.size) / 1e6;
      graphMs.push_back((bytes / rate[kOurs] - bytes / loopRate[kOurs]) * 1e3);
      std::printf(
          "  size %6u  repeat %2d  order %s,%s,%s  ours %8.1f  writer %8.1f  raw %8.1f MB/s\n",
          c.size, r, kSinkNames[order[0]], kSinkNames[order[1]], kSinkNames[order[2]], rate[kOurs],
          rate[kWriter], rate[kRaw]);
      std::fflush(stdout);
    }
    if (status != 0) break;
    std::printf(
        "result size=%u bytes=%llu writer_bytes=%llu repeats=%d raw=%.1f ours=%.1f "
        "writer=%.1f ours_raw=%.3f ours_raw_min=%.3f ours_raw_max=%.3f ours_writer=%.2f "
        "loop_raw=%.3f graph_ms=%.2f\n",
        c.size, static_cast<unsigned long long>(c.count * c.size),
        static_cast<unsigned long long>(c.writerCount * c.size), repeats, Median(mbps[kRaw]),
        Median(mbps[kOurs]), Median(mbps[kWriter]), Median(oursRaw),
        *std::min_element(oursRaw.begin(), oursRaw.end()),
        *std::max_element(oursRaw.begin(), oursRaw.end()), Median(oursWriter), Median(loopRaw),
        Median(graphMs));
    if (!ReportInterleaved(folder, c, 1, repeats)) status = 1;
    PrintPhases(folder, c, std::max(1, repeats / 2));
    PrintBreakdown(folder, c, clockUs);
    std::fflush(stdout);
  }
  RemoveDirectoryW(folder.c_str());
  CoUninitialize();
  return status;
}
