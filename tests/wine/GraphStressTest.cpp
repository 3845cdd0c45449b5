// Samples streaming at full rate in Wine's graph while other threads call
// every control method and pause, run and stop the graph. Nothing may
// deadlock (a watchdog ends the run), every written file holds whole samples
// in delivery order, and a quiet recording afterwards is exact.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <uuids.h>

#include "base/Handles.h"
#include "base/MediaType.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/ModuleLocks.h"
#include "tests/support/Steering.h"

namespace tams::test {
namespace {

constexpr long kSampleBytes = 4096;

std::atomic<int> g_notifications{0};
ITamsFileWrite4* g_dump = nullptr;

void CALLBACK OnNotify(const WCHAR*, DWORD) {
  ++g_notifications;
  // Calls back into the object on the streaming thread, as hosts do.
  ComPtr<IBaseFilter> filter;
  g_dump->QueryInterface(IID_IBaseFilter, filter.put_void());
  ULONGLONG total;
  g_dump->GetByteCounts(nullptr, &total);
}

// Fills `buffer` from the file; fewer bytes only at its end.
DWORD ReadFull(HANDLE file, char* buffer, DWORD size) {
  DWORD total = 0, got = 0;
  while (total < size && ReadFile(file, buffer + total, size - total, &got, nullptr) && got > 0)
    total += got;
  return total;
}

struct CScan {
  ::testing::AssertionResult verdict;
  std::uint64_t bytes;
  bool markerOnly;  // the head marker and nothing else
};

// Each file is the head marker alone, or whole samples whose sequence
// numbers rise. Read a piece at a time: a second of streaming at full rate
// makes gigabytes, more than a 32-bit process can hold.
CScan ScanFile(const std::wstring& path) {
  CScan scan{::testing::AssertionSuccess(), 0, false};
  const base::CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  if (!file) {
    scan.verdict = ::testing::AssertionFailure() << Narrow(path) << ": cannot be opened";
    return scan;
  }
  std::string piece(256 * kSampleBytes, '\0');
  std::uint64_t previous = 0;
  DWORD got;
  while (scan.verdict && (got = ReadFull(file.get(), piece.data(), DWORD(piece.size()))) > 0) {
    const std::uint64_t at = scan.bytes;
    scan.bytes += got;
    if (at == 0 && got == 9 && piece.compare(0, 9, "tamsolite") == 0) {
      scan.markerOnly = true;
      continue;
    }
    scan.markerOnly = false;
    if (got % kSampleBytes != 0) {
      scan.verdict = ::testing::AssertionFailure()
                     << Narrow(path) << ": " << scan.bytes << " bytes or more";
      break;
    }
    for (DWORD offset = 0; offset < got; offset += kSampleBytes) {
      std::uint64_t sequence;
      std::memcpy(&sequence, piece.data() + offset, 8);
      for (size_t i = 8; i < kSampleBytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, piece.data() + offset + i, 8);
        if (word != sequence) {
          scan.verdict = ::testing::AssertionFailure()
                         << Narrow(path) << ": torn sample at " << at + offset;
          break;
        }
      }
      if (!scan.verdict) break;
      if (sequence <= previous) {
        scan.verdict = ::testing::AssertionFailure()
                       << Narrow(path) << ": sample " << sequence << " after " << previous;
        break;
      }
      previous = sequence;
    }
  }
  return scan;
}

TEST(GraphStress, SteeringWhileStreamingNeitherDeadlocksNorLosesCount) {
  const std::wstring dir = FreshDirectory("stress");
  CGraph g(kSampleBytes);
  ASSERT_TRUE(g.dump);
  g_dump = g.dump.get();
  ASSERT_EQ(g.dump->SetNotifyCallbackEx(&OnNotify, 1), S_OK);
  ASSERT_EQ(g.dump->SetFileName((dir + L"\\a.ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  g.source->StartStreaming(kSampleBytes);

  CWatchdog watchdog(120000, "the stress run");
  // The work, however long it takes: the stream delivers kSamples, at least
  // one notification comes, each steering thread makes kCalls calls and the
  // graph thread kChanges state changes.
  constexpr std::uint64_t kSamples = 20000;
  constexpr int kSteering = 3, kCalls = 500, kChanges = 30;
  std::atomic<bool> done{false};
  std::atomic<int> calls[kSteering] = {};
  std::vector<std::thread> threads;
  // Steering: every control method, in random order.
  for (int t = 0; t < kSteering; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t + 1);
      const std::wstring paths[] = {dir + L"\\a.ts", dir + L"\\b.ts", dir + L"\\sub\\c.ts"};
      ITamsFileWrite4* const d = g.dump.get();
      WCHAR wide[261];
      char narrow[260];
      ULONGLONG a, b;
      BOOL s;
      DWORD f;
      const SteeringSteps steps = {
          [&] { d->SetFileName(paths[random() % 3].c_str(), nullptr); },
          [&] { d->SetFileNameA(Narrow(paths[random() % 3]).c_str(), nullptr); },
          [&] { d->GetFileName(wide, nullptr); },
          [&] { d->GetFileNameA(narrow, nullptr); },
          [&] { d->SetSegmentLength(16 + random() % 256, &a); },
          [&] { d->GetByteCounts(&a, &b); },
          [&] { d->PauseWriting(); },
          [&] { d->ResumeWriting(); },
          [&] { d->StopWriting(); },
          [&] { d->RestartWriting(); },
          [&] { d->SetWriteFlags(random() % 2 ? FW_FLAG_SEGMENT : FW_FLAG_FLUSH, nullptr); },
          [&] { d->SetWriteFlagsA(FW_FLAG_SEGMENT, "x"); },
          [&] {
            d->GetStopState(&s);
            d->GetPauseState(&s);
          },
          [&] {
            d->GetWriteFlags(&f);
            d->GetSegmentLength(&a);
          },
          [&] { d->SetNotifyCallbackEx(&OnNotify, 2); },
          [&] { d->SetNotifyCallback(nullptr); },
      };
      while (!done) {
        StepAtRandom(random, steps);
        ++calls[t];
        Sleep(random() % 3);  // steering, not a second stream
      }
    });
  }
  // The graph: pause, run and stop.
  threads.emplace_back([&] {
    std::mt19937 random(99);
    for (int changes = 1; !done; ++changes) {
      switch (random() % 3) {
        case 0:
          g.control->Pause();
          break;
        case 1:
          g.control->Run();
          break;
        case 2:
          g.control->Stop();
          break;
      }
      Sleep(10 + random() % 60);  // a state change now and then, not a storm of them
      bool finished =
          changes >= kChanges && g.source->SamplesDelivered() >= kSamples && g_notifications > 0;
      for (const std::atomic<int>& made : calls) finished = finished && made >= kCalls;
      done = finished;
    }
  });
  for (std::thread& thread : threads) thread.join();
  g.source->StopStreaming();
  // The counter speaks of the file opened last. That is the stored path's
  // only while a file is open: a SetFileName after the opening names the
  // next file. PauseWriting succeeds only with a file open.
  g.dump->ResumeWriting();
  const bool fileOpen = g.dump->PauseWriting() == S_OK;
  g.dump->ResumeWriting();
  ASSERT_EQ(g.Stop(), S_OK);

  EXPECT_EQ(g.source->ReceiveFailures(), 0u) << std::hex << g.source->LastFailure();
  // The current file holds what the counter says. A RestartWriting after the
  // graph's last Stop opens a file that no Stop closes: StopWriting does.
  WCHAR current[261];
  ULONGLONG counted = 0;
  const bool named = g.dump->GetFileName(current, nullptr) == S_OK;
  ASSERT_EQ(g.dump->GetByteCounts(&counted, nullptr), S_OK);
  ASSERT_EQ(g.dump->StopWriting(), S_OK);
  if (fileOpen && named) {
    const CScan scan = ScanFile(current);
    // The marker's 9 bytes count, although the first data write covers them.
    EXPECT_EQ(counted, scan.markerOnly ? 9 : 9 + scan.bytes) << Narrow(current);
  }
  size_t files = 0;
  for (const std::wstring& sub : {dir, dir + L"\\sub"}) {
    for (const std::wstring& name : ListFiles(sub)) {
      EXPECT_TRUE(ScanFile(sub + L"\\" + name).verdict);
      ++files;
    }
  }
  std::printf("%llu samples delivered, %zu files checked, %d notifications\n",
              static_cast<unsigned long long>(g.source->SamplesDelivered()), files,
              g_notifications.load());

  // A quiet recording afterwards is exact.
  const std::wstring last = dir + L"\\last.ts";
  ASSERT_EQ(g.dump->SetWriteFlags(0, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetFileName(last.c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->RestartWriting(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  const std::uint64_t before = g.source->SamplesDelivered();
  g.source->StartStreaming(kSampleBytes);
  // A look at the count every millisecond until a thousand samples are in.
  while (g.source->SamplesDelivered() - before < 1000) Sleep(1);
  g.source->StopStreaming();
  const std::uint64_t delivered = g.source->SamplesDelivered() - before;
  ASSERT_EQ(g.Stop(), S_OK);
  ULONGLONG file = 0, total = 0;
  ASSERT_EQ(g.dump->GetByteCounts(&file, &total), S_OK);
  EXPECT_EQ(total, delivered * kSampleBytes);
  EXPECT_EQ(file, 9 + delivered * kSampleBytes);
  const CScan scan = ScanFile(last);
  EXPECT_EQ(scan.bytes, delivered * kSampleBytes);
  EXPECT_TRUE(scan.verdict);
  g_dump = nullptr;
  RemoveTree(dir);
}

// ---- A notification callback asking the filter, its pin and the object ----
//
// The graph thread arms the probe, and the next notification takes it: the
// graph thread then starts a state change, and the callback makes its call
// once that thread waits, inside the filter, for a lock the callback's
// thread holds. A call that waited on that state change would never return:
// the watchdog ends the run.

struct CallbackWorld {
  ITamsFileWrite4* dump = nullptr;
  IBaseFilter* filter = nullptr;
  IPin* pin = nullptr;
  IMemInputPin* memPin = nullptr;
  IFilterGraph* graph = nullptr;  // the graph the filter was added to
  IPin* sourcePin = nullptr;      // the peer of "Input"
};

// One call into the filter, its pin or the object; true when it answered as
// it should.
struct CallbackCall {
  const char* name;
  bool (*call)(const CallbackWorld& w);
};

const CallbackCall kCallbackCalls[] = {
    {"QueryFilterInfo",
     [](const CallbackWorld& w) {
       FILTER_INFO info = {};
       if (w.filter->QueryFilterInfo(&info) != S_OK || info.pGraph == nullptr) return false;
       const bool same = info.pGraph == w.graph;
       info.pGraph->Release();
       return same;
     }},
    {"GetSyncSource",
     [](const CallbackWorld& w) {
       IReferenceClock* clock = nullptr;
       if (w.filter->GetSyncSource(&clock) != S_OK) return false;
       if (clock != nullptr) clock->Release();
       return true;
     }},
    {"SetSyncSource",
     [](const CallbackWorld& w) {
       ComPtr<IReferenceClock> clock;
       return w.filter->GetSyncSource(clock.put()) == S_OK &&
              w.filter->SetSyncSource(clock.get()) == S_OK;
     }},
    {"FilterLookups",
     [](const CallbackWorld& w) {
       ComPtr<IEnumPins> pins;
       ComPtr<IPin> first, found;
       FILTER_STATE state;
       CLSID clsid;
       return w.filter->EnumPins(pins.put()) == S_OK &&
              pins->Next(1, first.put(), nullptr) == S_OK && first.get() == w.pin &&
              w.filter->FindPin(L"Input", found.put()) == S_OK && found.get() == w.pin &&
              w.filter->GetState(0, &state) == S_OK && w.filter->GetClassID(&clsid) == S_OK;
     }},
    {"FilterPause", [](const CallbackWorld& w) { return w.filter->Pause() == S_OK; }},
    {"ConnectedTo",
     [](const CallbackWorld& w) {
       ComPtr<IPin> peer;
       return w.pin->ConnectedTo(peer.put()) == S_OK && peer.get() == w.sourcePin;
     }},
    {"ConnectionMediaType",
     [](const CallbackWorld& w) {
       AM_MEDIA_TYPE type = {};
       if (w.pin->ConnectionMediaType(&type) != S_OK) return false;
       const bool stream = IsEqualGUID(type.majortype, MEDIATYPE_Stream) != FALSE;
       base::FreeMediaType(&type);
       return stream;
     }},
    {"PinQueries",
     [](const CallbackWorld& w) {
       PIN_INFO info = {};
       if (w.pin->QueryPinInfo(&info) != S_OK) return false;
       info.pFilter->Release();
       PIN_DIRECTION direction;
       LPWSTR id = nullptr;
       if (w.pin->QueryId(&id) != S_OK) return false;
       CoTaskMemFree(id);
       AM_MEDIA_TYPE type = {};
       type.majortype = MEDIATYPE_Stream;
       ComPtr<IEnumMediaTypes> types;
       return w.pin->QueryDirection(&direction) == S_OK && direction == PINDIR_INPUT &&
              w.pin->QueryAccept(&type) == S_OK && w.pin->EnumMediaTypes(types.put()) == S_OK &&
              w.memPin->ReceiveCanBlock() == S_FALSE;
     }},
    {"GetAllocator",
     [](const CallbackWorld& w) {
       ComPtr<IMemAllocator> allocator;
       return w.memPin->GetAllocator(allocator.put()) == S_OK && allocator;
     }},
    {"NotifyAllocator",
     [](const CallbackWorld& w) {
       ComPtr<IMemAllocator> allocator;  // the one the source delivers from
       return w.memPin->GetAllocator(allocator.put()) == S_OK &&
              w.memPin->NotifyAllocator(allocator.get(), FALSE) == S_OK;
     }},
    {"Flush",
     [](const CallbackWorld& w) {
       return w.pin->BeginFlush() == S_OK && w.pin->EndFlush() == S_OK;
     }},
    {"ObjectGetters",
     [](const CallbackWorld& w) {
       WCHAR path[261];
       ULONGLONG a, b;
       DWORD flags;
       BOOL state;
       ComPtr<IBaseFilter> filter;
       ComPtr<ISpecifyPropertyPages> pages;
       CAUUID list = {};
       const bool ok =
           w.dump->GetFileName(path, nullptr) == S_OK && w.dump->GetByteCounts(&a, &b) == S_OK &&
           w.dump->GetWriteFlags(&flags) == S_OK && w.dump->GetSegmentLength(&a) == S_OK &&
           w.dump->GetStopState(&state) == S_OK && w.dump->GetPauseState(&state) == S_OK &&
           w.dump->QueryInterface(IID_IBaseFilter, filter.put_void()) == S_OK &&
           filter.get() == w.filter &&
           w.dump->QueryInterface(IID_ISpecifyPropertyPages, pages.put_void()) == S_OK &&
           pages->GetPages(&list) == S_OK;
       CoTaskMemFree(list.pElems);
       return ok;
     }},
};

enum class NotifyKind { kNewFile, kStatus };

enum StateChange { kPause, kRun, kStop, kStateChanges };

struct CallbackProbe {
  CallbackWorld world;
  const CallbackCall* call = nullptr;
  NotifyKind kind = NotifyKind::kNewFile;
  std::atomic<int> change{kPause};         // the state change the graph thread makes next
  std::atomic<bool> armed{false};          // the next notification is to call during it
  HANDLE taken = nullptr;                  // set when a notification has taken the probe
  std::atomic<DWORD> graphThread{0};       // the thread that changes the graph's state
  std::atomic<int> during[kStateChanges];  // calls made inside each kind of change
  std::atomic<int> wrong{0};               // calls that answered wrongly, or unexpected texts
};
CallbackProbe g_probe;

void CALLBACK ProbeNotify(const WCHAR* text, DWORD) {
  const bool status = text[0] != 0 && text[1] == 0;
  if (status != (g_probe.kind == NotifyKind::kStatus) || (status && text[0] != L'F')) {
    ++g_probe.wrong;
  }
  if (!g_probe.armed.exchange(false)) return;
  const int change = g_probe.change;
  SetEvent(g_probe.taken);
  while (!IsWaitingForModuleLock(g_probe.graphThread)) SwitchToThread();
  if (!g_probe.call->call(g_probe.world)) ++g_probe.wrong;
  ++g_probe.during[change];
}

class CallbackDuringStateChange
    : public testing::TestWithParam<std::tuple<NotifyKind, const CallbackCall*>> {};

TEST_P(CallbackDuringStateChange, AnswersWithoutDeadlock) {
  const auto [kind, call] = GetParam();
  const std::string kindName = kind == NotifyKind::kNewFile ? "file_" : "status_";
  const std::wstring dir = FreshDirectory("callback_" + kindName + call->name);
  CGraph g(kSampleBytes);
  ASSERT_TRUE(g.dump);
  ComPtr<IMemInputPin> memPin;
  ASSERT_EQ(g.input->QueryInterface(IID_IMemInputPin, memPin.put_void()), S_OK);
  FILTER_INFO info = {};
  ASSERT_EQ(g.dumpFilter->QueryFilterInfo(&info), S_OK);
  ASSERT_NE(info.pGraph, nullptr);
  ComPtr<IFilterGraph> graph;
  graph.attach(info.pGraph);
  g_probe.world = {g.dump.get(), g.dumpFilter.get(), g.input.get(),
                   memPin.get(), graph.get(),        g.source->OutputPin()};
  ASSERT_TRUE(WatchModuleLocks());
  g_probe.call = call;
  g_probe.kind = kind;
  g_probe.armed = false;
  g_probe.taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_probe.graphThread = GetCurrentThreadId();
  for (std::atomic<int>& calls : g_probe.during) calls = 0;
  g_probe.wrong = 0;

  // New files: segments of two samples each. Status: "F" at the first
  // sample after each RestartWriting.
  const bool segments = kind == NotifyKind::kNewFile;
  ASSERT_EQ(g.dump->SetWriteFlags(segments ? FW_FLAG_SEGMENT : 0, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetFileName((dir + L"\\cb.ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetSegmentLength(segments ? 3 * kSampleBytes / 1024 : 1, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetNotifyCallbackEx(&ProbeNotify, 0), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  g.source->StartStreaming(kSampleBytes);

  {
    CWatchdog watchdog(60000, "a callback calling in during state changes");
    // Twice round from Running: Paused from Running, Running from Paused,
    // Paused from Running, Stopped from Paused, then Paused from Stopped. A
    // sample is in progress during each change but the last: no sample
    // reaches a stopped filter.
    const StateChange cycle[] = {kPause, kRun, kPause, kStop};
    bool stopped = false;
    for (int step = 0; step < 8; ++step) {
      const StateChange change = cycle[step % 4];
      const bool probed = !stopped;
      if (probed) {
        g_probe.change = change;
        ResetEvent(g_probe.taken);
        g_probe.armed = true;
      }
      if (!segments) g.dump->RestartWriting();  // "F" at the next sample
      if (probed) WaitForSingleObject(g_probe.taken, INFINITE);
      if (change == kPause) g.control->Pause();
      if (change == kRun) g.control->Run();
      if (change == kStop) g.control->Stop();
      stopped = change == kStop;
    }
    g.source->StopStreaming();
    g.control->Stop();
  }
  EXPECT_EQ(g_probe.during[kPause].load(), 3);
  EXPECT_EQ(g_probe.during[kRun].load(), 2);
  EXPECT_EQ(g_probe.during[kStop].load(), 2);
  CloseHandle(g_probe.taken);
  g_probe.taken = nullptr;
  EXPECT_EQ(g_probe.wrong.load(), 0);
  EXPECT_EQ(g.source->ReceiveFailures(), 0u) << std::hex << g.source->LastFailure();
  g_probe.world = {};
  RemoveTree(dir);
}

std::vector<const CallbackCall*> AllCallbackCalls() {
  std::vector<const CallbackCall*> calls;
  for (const CallbackCall& call : kCallbackCalls) calls.push_back(&call);
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallbackDuringStateChange,
    testing::Combine(testing::Values(NotifyKind::kNewFile, NotifyKind::kStatus),
                     testing::ValuesIn(AllCallbackCalls())),
    [](const testing::TestParamInfo<CallbackDuringStateChange::ParamType>& info) {
      return std::string(std::get<0>(info.param) == NotifyKind::kNewFile ? "NewFile_" : "Status_") +
             std::get<1>(info.param)->name;
    });

}  // namespace
}  // namespace tams::test
