// Events through the module's object in Wine's graph with the test source:
// the kinds, their order, paths, sizes, codes and threads for each change of
// a recording, and SwitchFile at full rate from the host's thread and from a
// handler. The kinds and the fifth identifier are typed in as documented.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/EventKinds.h"
#include "tests/support/HeardEvents.h"
#include "tests/support/GraphHelpers.h"

namespace tams::test {
namespace {

using namespace tams::documented;  // the kinds

class GraphEvents : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_EQ(g.dump->QueryInterface(Fifth(), control.put_void()), S_OK);
    ASSERT_EQ(control.get(), static_cast<void*>(g.dump.get())) << "one table for five versions";
    ASSERT_EQ(control->Advise(&Heard::Handler, &heard, &cookie), S_OK);
    ASSERT_NE(cookie, 0u);
    ASSERT_EQ(g.Connect(), S_OK);
  }
  void TearDown() override {
    g.Stop();
    if (control) {
      EXPECT_EQ(control->Unadvise(cookie), S_OK);
    }
    control.reset();
    GraphTest::TearDown();
  }
  std::wstring In(const wchar_t* name) { return dir + L"\\" + name; }

  ComPtr<ITamsFileWrite5> control;
  Heard heard;
  DWORD cookie = 0;
};

// Each step of a recording, with the events it must raise and the thread
// they come on: the host's for its own calls and the graph's changes, the
// streaming thread for what a sample causes.
TEST_F(GraphEvents, EachChangeOfARecording) {
  const DWORD host = GetCurrentThreadId();
  ComPtr<IFileSinkFilter2> sink;
  ASSERT_EQ(g.dump->QueryInterface(IID_IFileSinkFilter2, sink.put_void()), S_OK);
  const std::wstring kept = In(L"kept.ts");
  ASSERT_TRUE(WriteAll(kept, "old"));
  ASSERT_TRUE(WriteAll(In(L"blocked"), "a file where a directory would go"));
  const HRESULT kExists = static_cast<HRESULT>(0x80070050u);
  const HRESULT kNoPath = static_cast<HRESULT>(0x80070003u);

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<Seen> expected;  // thread 0: the streaming thread
  } steps[] = {
      {"start",
       [&] {
         ASSERT_EQ(g.dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
         ASSERT_EQ(g.dump->SetFileName(In(L"a.ts").c_str(), nullptr), S_OK);
         ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);
         ASSERT_EQ(g.Run(), S_OK);
       },
       {{kEventOpened, S_OK, In(L"a.ts"), 9, 0, host}}},
      {"rollover",
       [&] {
         ASSERT_EQ(g.source->Deliver(Pattern(600, 'a')), S_OK);
         ASSERT_EQ(g.source->Deliver(Pattern(600, 'b')), S_OK);
       },
       {{kEventClosed, S_OK, In(L"a.ts"), 609, 600, 0},
        {kEventOpened, S_OK, In(L"a_1.ts"), 9, 600, 0}}},
      {"switch",
       [&] {
         ASSERT_EQ(control->SwitchFile(In(L"b.ts").c_str()), S_OK);
         ASSERT_EQ(g.source->Deliver(Pattern(100, 'c')), S_OK);
       },
       {{kEventClosed, S_OK, In(L"a_1.ts"), 609, 1200, host},
        {kEventOpened, S_OK, In(L"b.ts"), 9, 1200, host}}},
      {"stop writing",
       [&] { ASSERT_EQ(g.dump->StopWriting(), S_OK); },
       {{kEventClosed, S_OK, In(L"b.ts"), 109, 1300, host}}},
      {"restart",
       [&] {
         ASSERT_EQ(g.dump->SetFileName(In(L"c.ts").c_str(), nullptr), S_OK);
         ASSERT_EQ(g.dump->RestartWriting(), S_OK);
       },
       {{kEventOpened, S_OK, In(L"c.ts"), 9, 0, host}}},
      {"graph stop",
       [&] { ASSERT_EQ(g.Stop(), S_OK); },
       {{kEventClosed, S_OK, In(L"c.ts"), 9, 0, host}}},
      {"kept file",
       [&] {
         ASSERT_EQ(sink->SetMode(0), S_OK);
         ASSERT_EQ(g.dump->SetFileName(kept.c_str(), nullptr), S_OK);
         ASSERT_EQ(g.Run(), S_OK);
         ASSERT_EQ(g.Stop(), S_OK);
         ASSERT_EQ(sink->SetMode(1), S_OK);  // AM_FILE_OVERWRITE
       },
       // Run from Stopped passes through Pause: the opening is tried at both.
       {{kEventOpenFailed, kExists, kept, 0, 0, host},
        {kEventOpenFailed, kExists, kept, 0, 0, host}}},
      {"no directory",
       [&] {
         ASSERT_EQ(g.dump->SetFileName(In(L"blocked\\d.ts").c_str(), nullptr), S_OK);
         ASSERT_EQ(g.Pause(), S_OK);
         ASSERT_EQ(g.Stop(), S_OK);
       },
       {{kEventOpenFailed, kNoPath, In(L"blocked\\d.ts"), 0, 0, host}}},
      {"finished",
       [&] {
         ASSERT_EQ(g.dump->SetWriteFlags(0, nullptr), S_OK);
         ASSERT_EQ(g.dump->SetFileName(In(L"f.ts").c_str(), nullptr), S_OK);
         ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);
         ASSERT_EQ(g.Run(), S_OK);
         ASSERT_EQ(g.source->Deliver(Pattern(1000, 'f')), S_OK);
         ASSERT_EQ(g.source->Deliver(Pattern(100, 'g')), S_OK);
         ASSERT_EQ(g.Stop(), S_OK);
       },
       {{kEventOpened, S_OK, In(L"f.ts"), 9, 0, host},
        {kEventFinished, S_OK, In(L"f.ts"), 1009, 1000, 0},
        {kEventClosed, S_OK, In(L"f.ts"), 1009, 1000, host}}},
  };
  for (Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    const std::vector<Seen> seen = heard.Take();
    ASSERT_EQ(seen.size(), step.expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      const Seen& want = step.expected[i];
      EXPECT_EQ(seen[i].kind, want.kind);
      EXPECT_EQ(seen[i].hr, want.hr);
      EXPECT_EQ(Narrow(seen[i].path), Narrow(want.path));
      EXPECT_EQ(seen[i].fileBytes, want.fileBytes);
      EXPECT_EQ(seen[i].totalBytes, want.totalBytes);
      if (want.thread != 0) {
        EXPECT_EQ(seen[i].thread, want.thread);
      } else {
        EXPECT_NE(seen[i].thread, host) << "on the streaming thread";
      }
    }
  }
  EXPECT_TRUE(FileHolds(In(L"a.ts"), Pattern(600, 'a')));
  EXPECT_TRUE(FileHolds(In(L"a_1.ts"), Pattern(600, 'b')));
  EXPECT_TRUE(FileHolds(kept, "old"));
}

// Every byte the source sent is in exactly one of the files the events
// named, in order, while the host switches files from its own thread and a
// handler switches from the streaming thread at every third segment. The
// host waits for 40 samples between its switches, more than two segments of
// 16, so each of its files rolls over on the streaming thread at least twice
// whatever the two threads' speeds.
TEST_F(GraphEvents, SwitchFileAtFullRateLosesNothing) {
  constexpr long kSample = 4096;
  std::vector<std::wstring> opened;  // in order, with their sizes at close
  std::vector<ULONGLONG> closedBytes;
  int segments = 0;
  int switchedFromHandler = 0;
  const DWORD host = GetCurrentThreadId();
  heard.then = [&](const TAMS_FILEWRITE_EVENT& e) {
    if (e.dwKind != kEventOpened || GetCurrentThreadId() == host) return;
    if (++segments % 3 != 0) return;
    const std::wstring next = In((L"h" + std::to_wstring(segments) + L".ts").c_str());
    if (control->SwitchFile(next.c_str()) == S_OK) ++switchedFromHandler;
  };
  ASSERT_EQ(g.dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetFileName(In(L"s.ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetSegmentLength(64, nullptr), S_OK);
  CWatchdog watchdog(120000, "switching at full rate");
  ASSERT_EQ(g.Run(), S_OK);
  g.source->StartStreaming(kSample);
  for (int i = 0; i < 25; ++i) {
    const std::uint64_t before = g.source->SamplesDelivered();
    while (g.source->SamplesDelivered() < before + 40) Sleep(0);
    ASSERT_EQ(control->SwitchFile(In((L"w" + std::to_wstring(i) + L".ts").c_str()).c_str()), S_OK);
  }
  g.source->StopStreaming();
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_EQ(g.source->ReceiveFailures(), 0u);
  EXPECT_GT(switchedFromHandler, 0);

  std::string joined;
  ULONGLONG data = 0;
  for (const Seen& s : heard.Take()) {
    if (s.kind != kEventClosed) continue;
    EXPECT_EQ(s.hr, S_OK);
    data += s.fileBytes - 9;
    if (s.fileBytes == 9) continue;  // only its marker
    std::string bytes;
    ASSERT_TRUE(ReadAll(s.path, &bytes)) << Narrow(s.path);
    EXPECT_EQ(bytes.size(), s.fileBytes - 9) << Narrow(s.path);
    joined += bytes;
  }
  const std::uint64_t samples = g.source->SamplesDelivered();
  EXPECT_EQ(data, samples * kSample);
  ASSERT_EQ(joined.size(), samples * kSample);
  for (std::uint64_t word = 0; word < joined.size() / 8; ++word) {
    std::uint64_t value = 0;
    std::memcpy(&value, joined.data() + word * 8, 8);
    if (value != word / (kSample / 8) + 1) {
      ADD_FAILURE() << "word " << word << " holds " << value;
      break;
    }
  }
}

// A new file that cannot be made keeps the recording where it was.
TEST_F(GraphEvents, SwitchToAFileThatCannotBeMade) {
  ASSERT_TRUE(WriteAll(In(L"blocked"), "x"));
  ASSERT_EQ(g.dump->SetFileName(In(L"a.ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver("before the switch;"), S_OK);
  EXPECT_EQ(control->SwitchFile(In(L"blocked\\b.ts").c_str()), static_cast<HRESULT>(0x80070003u));
  ASSERT_EQ(g.source->Deliver("after it"), S_OK);
  WCHAR name[261] = {};
  ASSERT_EQ(g.dump->GetFileName(name, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), Narrow(In(L"a.ts")));
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(In(L"a.ts"), "before the switch;after it"));
  const std::vector<Seen> seen = heard.Take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].kind, kEventOpenFailed);
  EXPECT_EQ(seen[1].hr, static_cast<HRESULT>(0x80070003u));
  EXPECT_EQ(Narrow(seen[1].path), Narrow(In(L"blocked\\b.ts")));
  EXPECT_EQ(seen[2].kind, kEventClosed);
}

// Handlers that call back in from the streaming thread: the stop and the new
// destination they ask for hold, and their events follow in order.
TEST_F(GraphEvents, HandlersCallBackInAndSeveralHear) {
  Heard second;
  DWORD secondCookie = 0;
  ASSERT_EQ(control->Advise(&Heard::Handler, &second, &secondCookie), S_OK);
  EXPECT_NE(secondCookie, cookie);
  heard.then = [&](const TAMS_FILEWRITE_EVENT& e) {
    if (e.dwKind == kEventOpened && Narrow(e.pszPath) == Narrow(In(L"a_1.ts"))) {
      EXPECT_EQ(control->SetFileName(In(L"b.ts").c_str(), nullptr), S_OK);
      EXPECT_EQ(control->RestartWriting(), S_OK);
    }
    if (e.dwKind == kEventOpened && Narrow(e.pszPath) == Narrow(In(L"b.ts"))) {
      EXPECT_EQ(control->Unadvise(secondCookie), S_OK);
      EXPECT_EQ(control->StopWriting(), S_OK);
    }
  };
  ASSERT_EQ(g.dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetFileName(In(L"a.ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver(Pattern(1024, 'x')), S_OK);
  ASSERT_EQ(g.source->Deliver("dropped: stopped"), S_OK);
  const std::vector<Seen> seen = heard.Take();
  const std::vector<std::pair<DWORD, std::wstring>> expected = {
      {kEventOpened, In(L"a.ts")},   {kEventClosed, In(L"a.ts")}, {kEventOpened, In(L"a_1.ts")},
      {kEventClosed, In(L"a_1.ts")}, {kEventOpened, In(L"b.ts")}, {kEventClosed, In(L"b.ts")}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, expected[i].first) << i;
    EXPECT_EQ(Narrow(seen[i].path), Narrow(expected[i].second)) << i;
  }
  EXPECT_EQ(second.Take().size(), 4u) << "unadvised before the new file reached it";
  EXPECT_TRUE(FileHolds(In(L"a_1.ts"), Pattern(1024, 'x')));
  EXPECT_EQ(control->Unadvise(secondCookie), static_cast<HRESULT>(0x80040200u));
}

// SwitchFile as a careless host calls it: to a file another filter holds,
// to one path from two threads at once, back to a file this recording
// closed. Each refused switch keeps the recording where it is, and says why.
TEST_F(GraphEvents, SwitchFileAsACarelessHost) {
  const DWORD host = GetCurrentThreadId();
  const HRESULT kSharing = static_cast<HRESULT>(0x80070020u);
  const HRESULT kExists = static_cast<HRESULT>(0x80070050u);
  ComPtr<IFileSinkFilter2> sink;
  ASSERT_EQ(g.dump->QueryInterface(IID_IFileSinkFilter2, sink.put_void()), S_OK);
  ComPtr<ITamsFileWrite4> other = CreateDump();
  ASSERT_TRUE(other);
  const std::wstring held = In(L"held.ts");
  ASSERT_EQ(other->SetFileName(held.c_str(), nullptr), S_OK);
  ASSERT_EQ(other->RestartWriting(), S_OK);  // the other filter holds it open

  ASSERT_EQ(g.dump->SetFileName(In(L"a.ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver("one;"), S_OK);
  EXPECT_EQ(control->SwitchFile(held.c_str()), kSharing);
  ASSERT_EQ(g.source->Deliver("two;"), S_OK);

  // Both threads start together; one switches, the other then finds the
  // file held by this recording.
  std::atomic<int> ready{0};
  HRESULT results[2] = {E_UNEXPECTED, E_UNEXPECTED};
  std::thread racers[2];
  for (int i = 0; i < 2; ++i) {
    racers[i] = std::thread([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      results[i] = control->SwitchFile(In(L"b.ts").c_str());
    });
  }
  for (std::thread& t : racers) t.join();
  EXPECT_EQ(std::min(results[0], results[1]), kSharing);
  EXPECT_EQ(std::max(results[0], results[1]), S_OK);
  ASSERT_EQ(g.source->Deliver("three;"), S_OK);

  // Back to a file this recording wrote and closed: the sink mode decides,
  // as for any named file; mode 0 keeps it.
  ASSERT_EQ(sink->SetMode(0), S_OK);
  EXPECT_EQ(control->SwitchFile(In(L"a.ts").c_str()), kExists);
  ASSERT_EQ(sink->SetMode(1), S_OK);
  ASSERT_EQ(g.source->Deliver("four;"), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);

  EXPECT_TRUE(FileHolds(In(L"a.ts"), "one;two;"));
  EXPECT_TRUE(FileHolds(In(L"b.ts"), "three;four;"));
  EXPECT_EQ(FinalRelease(other), 0u);
  EXPECT_TRUE(FileHolds(held, "tamsolite")) << "the other filter's file untouched";
  const std::vector<Seen> seen = heard.Take();
  const std::vector<std::pair<DWORD, HRESULT>> expected = {
      {kEventOpened, S_OK}, {kEventOpenFailed, kSharing}, {kEventClosed, S_OK},
      {kEventOpened, S_OK}, {kEventOpenFailed, kSharing}, {kEventOpenFailed, kExists},
      {kEventClosed, S_OK}};
  const std::wstring paths[] = {In(L"a.ts"), held,        In(L"a.ts"), In(L"b.ts"),
                                In(L"b.ts"), In(L"a.ts"), In(L"b.ts")};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].kind, expected[i].first);
    EXPECT_EQ(seen[i].hr, expected[i].second);
    EXPECT_EQ(Narrow(seen[i].path), Narrow(paths[i]));
    if (i == 1 || i >= 5) EXPECT_EQ(seen[i].thread, host);  // 2 to 4: the racers'
  }
}

// The host switches files while another thread stops and runs the graph and
// samples stream: nothing deadlocks, every file that opens closes before the
// next opens, and each holds what its last close said.
TEST_F(GraphEvents, SwitchFileDuringGraphStopAndRun) {
  constexpr long kSample = 4096;
  ASSERT_EQ(g.dump->SetFileName(In(L"s.ts").c_str(), nullptr), S_OK);
  CWatchdog watchdog(120000, "switching during state changes");
  ASSERT_EQ(g.Run(), S_OK);
  g.source->StartStreaming(kSample);
  std::atomic<bool> done{false};
  std::thread graph([&] {
    for (int i = 0; i < 30; ++i) {
      const std::uint64_t before = g.source->SamplesDelivered();
      while (i % 2 == 0 && g.source->SamplesDelivered() < before + 3) Sleep(0);
      if (i % 2 == 0) {
        g.control->Stop();
      } else {
        g.control->Run();
      }
    }
    g.control->Run();
    done.store(true);
  });
  int switches = 0;
  for (; !done.load(); ++switches) {
    const HRESULT hr =
        control->SwitchFile(In((L"w" + std::to_wstring(switches) + L".ts").c_str()).c_str());
    EXPECT_EQ(hr, S_OK);
    Sleep(0);
  }
  graph.join();
  g.source->StopStreaming();
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_GT(switches, 0);

  std::wstring open;  // the file open now, as the events tell it
  std::vector<std::pair<std::wstring, ULONGLONG>> lastClose;
  for (const Seen& s : heard.Take()) {
    ASSERT_TRUE(s.kind == kEventOpened || s.kind == kEventClosed)
        << s.kind << " " << std::hex << s.hr;
    if (s.kind == kEventOpened) {
      ASSERT_TRUE(open.empty()) << Narrow(s.path) << " opened while " << Narrow(open) << " is";
      open = s.path;
    } else {
      ASSERT_EQ(Narrow(s.path), Narrow(open));
      EXPECT_EQ(s.hr, S_OK);
      open.clear();
      auto at = std::find_if(lastClose.begin(), lastClose.end(),
                             [&](const auto& c) { return c.first == s.path; });
      if (at == lastClose.end()) {
        lastClose.emplace_back(s.path, s.fileBytes);
      } else {
        at->second = s.fileBytes;
      }
    }
  }
  EXPECT_TRUE(open.empty()) << Narrow(open) << " never closed";
  for (const auto& [file, bytes] : lastClose) {
    std::string disk;
    ASSERT_TRUE(ReadAll(file, &disk)) << Narrow(file);
    EXPECT_EQ(disk.size(), bytes == 9 ? 9 : bytes - 9) << Narrow(file);
  }
}

// ---- Real volumes without room ----

constexpr ULONGLONG kReserve = 41943040;  // kept free on every volume
const HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);

// The status texts, from the old callback beside the events.
std::mutex g_textsMutex;
std::vector<std::wstring> g_texts;
void CALLBACK OnText(const WCHAR* text) {
  std::lock_guard<std::mutex> lock(g_textsMutex);
  g_texts.push_back(text);
}
std::vector<std::wstring> TakeTexts() {
  std::lock_guard<std::mutex> lock(g_textsMutex);
  std::vector<std::wstring> taken;
  taken.swap(g_texts);
  return taken;
}

ULONGLONG Available(const wchar_t* volume) {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(volume, &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

// Leaves exactly `target` bytes available on the volume of `filler`, which
// takes the rest; 0 fills it until a write fails.
::testing::AssertionResult LeaveAvailable(const std::wstring& filler, const wchar_t* volume,
                                          ULONGLONG target) {
  DeleteFileW(filler.c_str());
  const ULONGLONG now = Available(volume);
  if (now < target) return ::testing::AssertionFailure() << Narrow(volume) << " has " << now;
  HANDLE file = CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "no filler";
  const std::string chunk(1 << 20, 'x');
  for (ULONGLONG left = now - target; left > 0;) {
    const DWORD part = static_cast<DWORD>(std::min<ULONGLONG>(left, chunk.size()));
    DWORD done = 0;
    if (!WriteFile(file, chunk.data(), part, &done, nullptr) || done == 0) break;
    left -= done;
  }
  CloseHandle(file);
  const ULONGLONG after = Available(volume);
  if (after != target) return ::testing::AssertionFailure() << Narrow(volume) << " left " << after;
  return ::testing::AssertionSuccess();
}

// Events of a recording on a volume that a filler file fills; `volume` is
// f: (a 48 MiB tmpfs) in the test prefix, c: (an overlay whose writes go to
// a 48 MiB tmpfs) in the prefix where no drive takes segments.
class VolumeEvents : public GraphEvents {
 protected:
  void Prepare(const wchar_t* volume) {
    m_volume = volume;
    folder = std::wstring(volume) + L"\\tamsevents";
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << Narrow(folder);
    ASSERT_EQ(g.dump->SetNotifyCallback(&OnText), S_OK);
    TakeTexts();
  }
  void TearDown() override {
    GraphEvents::TearDown();
    if (!folder.empty()) RemoveTree(folder);
  }
  ::testing::AssertionResult Leave(ULONGLONG bytes) {
    return LeaveAvailable(folder + L"\\filler", m_volume, bytes);
  }
  std::wstring At(const wchar_t* name) { return folder + L"\\" + name; }
  void Record(DWORD flags, const wchar_t* name, ULONGLONG segmentKB) {
    ASSERT_EQ(g.dump->SetWriteFlags(flags, nullptr), S_OK);
    ASSERT_EQ(g.dump->SetFileName(At(name).c_str(), nullptr), S_OK);
    ASSERT_EQ(g.dump->SetSegmentLength(segmentKB, nullptr), S_OK);
    m_base = Total();  // a new path keeps the total counting
    ASSERT_EQ(g.Run(), S_OK);
  }
  // What the host heard since Record, against what it should, and the sizes
  // at close less the markers against the bytes the object counted.
  void Expect(const std::vector<Seen>& expected, ULONGLONG streamBytes) {
    const DWORD host = GetCurrentThreadId();
    const std::vector<Seen> seen = heard.Take();
    ASSERT_EQ(seen.size(), expected.size());
    ULONGLONG data = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      const Seen& want = expected[i];
      EXPECT_EQ(seen[i].kind, want.kind);
      EXPECT_EQ(seen[i].hr, want.hr);
      EXPECT_EQ(Narrow(seen[i].path), Narrow(want.path));
      EXPECT_EQ(seen[i].fileBytes, want.fileBytes);
      EXPECT_EQ(seen[i].totalBytes - m_base, want.totalBytes);
      if (want.thread != 0) {
        EXPECT_EQ(seen[i].thread, want.thread);
      } else {
        EXPECT_NE(seen[i].thread, host) << "on the streaming thread";
      }
      if (seen[i].kind == kEventClosed) data += seen[i].fileBytes - 9;
    }
    EXPECT_EQ(data, streamBytes - m_base);
  }
  // A buffer that meets the volume full: Receive's result is the event's,
  // and the file keeps what it had, without a fragment of that buffer.
  void WriteFailsOnAFullVolume(DWORD flags, HRESULT hr) {
    const DWORD host = GetCurrentThreadId();
    ASSERT_TRUE(Leave(kReserve + (1 << 20)));
    Record(flags, L"w.ts", 1ull << 30);
    ASSERT_EQ(g.source->Deliver(Pattern(4096, 'a')), S_OK);
    ASSERT_TRUE(Leave(0));
    EXPECT_EQ(g.source->Deliver(Pattern(65536, 'b')), hr);
    ASSERT_EQ(g.Stop(), S_OK);
    EXPECT_TRUE(FileHolds(At(L"w.ts"), Pattern(4096, 'a')));
    Expect({{kEventOpened, S_OK, At(L"w.ts"), 9, 0, host},
            {kEventWriteFailed, hr, At(L"w.ts"), 4105, 4096, 0},
            {kEventClosed, S_OK, At(L"w.ts"), 4105, 4096, host}},
           Total());
    EXPECT_TRUE(TakeTexts().empty()) << "a failed write sends no status text";
  }
  // A rollover, a Stop, the volume left without room, and a start: it opens
  // nothing, and the host hears `kind` with the segment it would follow,
  // without a status text.
  void StartAfterARolloverWithoutRoom(DWORD flags, DWORD kind) {
    const DWORD host = GetCurrentThreadId();
    ASSERT_TRUE(Leave(kReserve + (1 << 20)));
    Record(flags, L"s.ts", 1);
    ASSERT_EQ(g.source->Deliver(Pattern(600, 'a')), S_OK);
    ASSERT_EQ(g.source->Deliver(Pattern(600, 'b')), S_OK);
    ASSERT_EQ(g.Stop(), S_OK);
    EXPECT_EQ(TakeTexts(), std::vector<std::wstring>{At(L"s_1.ts")});
    ASSERT_TRUE(Leave(kReserve));
    ASSERT_EQ(g.Pause(), S_OK);
    ASSERT_EQ(g.source->Deliver(Pattern(100, 'c')), S_OK) << "dropped: no file";
    ASSERT_EQ(g.Stop(), S_OK);
    Expect({{kEventOpened, S_OK, At(L"s.ts"), 9, 0, host},
            {kEventClosed, S_OK, At(L"s.ts"), 609, 600, 0},
            {kEventOpened, S_OK, At(L"s_1.ts"), 9, 600, 0},
            {kEventClosed, S_OK, At(L"s_1.ts"), 609, 1200, host},
            {kind, S_OK, At(L"s_1.ts"), 0, 1200, host}},
           Total());
    EXPECT_TRUE(TakeTexts().empty()) << "no status text at a start";
    EXPECT_TRUE(FileHolds(At(L"s_1.ts"), Pattern(600, 'b')));
  }
  ULONGLONG Total() {
    ULONGLONG total = 0;
    EXPECT_EQ(g.dump->GetByteCounts(nullptr, &total), S_OK);
    return total;
  }

  std::wstring folder;

 private:
  const wchar_t* m_volume = nullptr;
  ULONGLONG m_base = 0;  // the total when the recording started
};

class FullVolumeEvents : public VolumeEvents {
 protected:
  void SetUp() override {
    if (!DriveMarker("f.tmpfs")) GTEST_SKIP() << "f: needs root to be a 48 MiB tmpfs";
    VolumeEvents::SetUp();
    Prepare(L"f:");
  }
};

// A write that fails on a real full volume, after its retry where there is
// one: Receive's result is the event's, the file keeps what it had.
TEST_F(FullVolumeEvents, WriteFailedOnAFullVolume) {
  const struct {
    const char* name;
    DWORD flags;
    HRESULT hr;
  } cases[] = {
      {"one file", 0, kDiskFull},
      {"segments, no drive change", FW_FLAG_SEGMENT, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFailsOnAFullVolume(c.flags, c.hr);
  }
}

// A start after a rollover goes on in the next segment; with no room for it
// the host hears NO_ROOM, with the segment it would follow, and no "C".
TEST_F(FullVolumeEvents, StartAfterARolloverWithNoRoom) {
  StartAfterARolloverWithoutRoom(FW_FLAG_SEGMENT, kEventNoRoom);
}

// The same start with room opens the next segment and announces it; one
// whose directory became a file is told with its path and error.
TEST_F(GraphEvents, StartAfterARolloverOpensTheNextOrSaysWhyNot) {
  const DWORD host = GetCurrentThreadId();
  const std::wstring sub = In(L"sub");
  ASSERT_EQ(g.dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetFileName((sub + L"\\a.ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver(Pattern(600, 'a')), S_OK);
  ASSERT_EQ(g.source->Deliver(Pattern(600, 'b')), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver(Pattern(300, 'c')), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  RemoveTree(sub);
  ASSERT_TRUE(WriteAll(sub, "a file where the directory was"));
  ASSERT_EQ(g.Pause(), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  const HRESULT kNoPath = static_cast<HRESULT>(0x80070003u);
  const std::vector<std::pair<DWORD, std::wstring>> expected = {
      {kEventOpened, sub + L"\\a.ts"},      {kEventClosed, sub + L"\\a.ts"},
      {kEventOpened, sub + L"\\a_1.ts"},    {kEventClosed, sub + L"\\a_1.ts"},
      {kEventOpened, sub + L"\\a_2.ts"},    {kEventClosed, sub + L"\\a_2.ts"},
      {kEventOpenFailed, sub + L"\\a_3.ts"}};
  const std::vector<Seen> seen = heard.Take();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].kind, expected[i].first);
    EXPECT_EQ(Narrow(seen[i].path), Narrow(expected[i].second));
  }
  EXPECT_EQ(seen[4].thread, host);
  EXPECT_EQ(seen[4].fileBytes, 9u);
  EXPECT_EQ(seen[5].fileBytes, 309u);
  EXPECT_EQ(seen[6].hr, kNoPath);
  EXPECT_EQ(seen[6].thread, host);
}

// In the prefix where no drive that takes segments has room (c: alone, an
// overlay on a 48 MiB tmpfs; z: typed network).
class NoDriveEvents : public VolumeEvents {
 protected:
  void SetUp() override {
    if (!DriveMarker("c.overlay")) {
      GTEST_SKIP() << "needs the nodrive prefix, which prefix.sh lays out only as root";
    }
    VolumeEvents::SetUp();
    Prepare(L"c:");
  }
};

// "A" where a rollover finds no drive, as NO_DRIVE; a failed write with no
// drive to move to, as WRITE_FAILED; a start after a rollover with no drive,
// as NO_DRIVE without the text.
TEST_F(NoDriveEvents, NoDriveHasRoom) {
  const DWORD host = GetCurrentThreadId();
  const DWORD flags = FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK;
  {
    SCOPED_TRACE("rollover");
    ASSERT_TRUE(Leave(kReserve + (1 << 20)));
    Record(flags, L"a.ts", 1);
    ASSERT_TRUE(Leave(kReserve));
    ASSERT_EQ(g.source->Deliver(Pattern(600, 'a')), S_OK);
    ASSERT_EQ(g.source->Deliver(Pattern(600, 'b')), S_OK) << "dropped: no drive";
    ASSERT_EQ(g.source->Deliver(Pattern(600, 'c')), S_OK);
    EXPECT_EQ(TakeTexts(), std::vector<std::wstring>{L"A"});
    ASSERT_EQ(g.Stop(), S_OK);
    EXPECT_TRUE(FileHolds(At(L"a.ts"), Pattern(600, 'a')));
    Expect({{kEventOpened, S_OK, At(L"a.ts"), 9, 0, host},
            {kEventNoDrive, S_OK, At(L"a.ts"), 609, 600, 0},
            {kEventClosed, S_OK, At(L"a.ts"), 609, 600, host}},
           Total());
  }
  {
    SCOPED_TRACE("failed write");
    WriteFailsOnAFullVolume(flags, E_FAIL);
  }
  {
    SCOPED_TRACE("start after a rollover");
    StartAfterARolloverWithoutRoom(flags, kEventNoDrive);
  }
}

// The object's end closes a file still open without an event: the handler
// would be called into an object being destroyed.
TEST(ObjectEvents, TeardownClosesWithoutAnEvent) {
  const std::wstring folder = FreshDirectory("ObjectEventsTeardown");
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ComPtr<ITamsFileWrite5> control;
  ASSERT_EQ(dump->QueryInterface(Fifth(), control.put_void()), S_OK);
  Heard heard;
  DWORD cookie = 0;
  ASSERT_EQ(control->Advise(&Heard::Handler, &heard, &cookie), S_OK);
  const std::wstring path = folder + L"\\open.ts";
  ASSERT_EQ(control->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(control->RestartWriting(), S_OK);  // opens the file, the graph stopped
  control.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
  const std::vector<Seen> seen = heard.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, kEventOpened);
  EXPECT_TRUE(FileHolds(path, "tamsolite"));
  RemoveTree(folder);
}

}  // namespace
}  // namespace tams::test
