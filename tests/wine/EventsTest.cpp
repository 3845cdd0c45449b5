// Events through the module's object in Wine's graph with the test source:
// the kinds, their order, paths, sizes, codes and threads for each change of
// a recording, and SwitchFile at full rate from the host's thread and from a
// handler. The kinds and the fifth identifier are typed in as documented.
#include <windows.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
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
