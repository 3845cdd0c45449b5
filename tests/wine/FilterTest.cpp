// CDumpFilter: pins, lookup, and the graph's state changes opening and
// closing the output file, in Wine's filter graph with files on c:.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/GraphHelpers.h"

namespace tams::test {
namespace {

TEST(FilterPins, OnePinNamedInput) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(dump->QueryInterface(IID_IBaseFilter, filter.put_void()), S_OK);
  EXPECT_EQ(RefCount(filter.get()), 2);

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  EXPECT_EQ(RefCount(filter.get()), 3);  // the enumerator holds the filter
  EXPECT_EQ(RefCount(pins.get()), 1);
  IPin* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  ComPtr<IPin> first;
  first.attach(got[0]);
  EXPECT_EQ(RefCount(filter.get()), 4);  // the pin counts on the object
  PIN_INFO info = {};
  ASSERT_EQ(first->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(RefCount(filter.get()), 5);
  EXPECT_STREQ(info.achName, L"Input");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(static_cast<void*>(info.pFilter), static_cast<void*>(filter.get()));
  info.pFilter->Release();
  FILTER_INFO filterInfo = {};
  ASSERT_EQ(filter->QueryFilterInfo(&filterInfo), S_OK);
  EXPECT_EQ(filterInfo.pGraph, nullptr);
  EXPECT_EQ(RefCount(filter.get()), 4);

  struct Case {
    const WCHAR* name;
    HRESULT expected;
  };
  const Case cases[] = {{L"Input", S_OK},
                        {L"input", VFW_E_NOT_FOUND},
                        {L"Output", VFW_E_NOT_FOUND},
                        {L"", VFW_E_NOT_FOUND}};
  for (const Case& c : cases) {
    ComPtr<IPin> found;
    EXPECT_EQ(filter->FindPin(c.name, found.put()), c.expected) << Narrow(c.name);
    if (c.expected == S_OK) {
      EXPECT_EQ(found.get(), first.get());
    } else {
      EXPECT_EQ(found.get(), nullptr);
    }
    EXPECT_EQ(RefCount(filter.get()), c.expected == S_OK ? 5 : 4) << Narrow(c.name);
  }
  EXPECT_EQ(filter->QueryVendorInfo(nullptr), E_NOTIMPL);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  first.reset();
  pins.reset();
  filter.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
}

class FilterGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    if (HasFatalFailure()) return;
    NameFile(L"out.mpg");
  }
  ULONGLONG FileBytes() {
    ULONGLONG file = 0;
    g.dump->GetByteCounts(&file, nullptr);
    return file;
  }
};

TEST_F(FilterGraph, UnconnectedPauseOpensNothingAndStopClosesNothing) {
  ASSERT_EQ(g.Pause(), S_OK);
  EXPECT_FALSE(FileExists(path));
  ASSERT_EQ(g.Stop(), S_OK);
  ASSERT_EQ(g.dump->RestartWriting(), S_OK);  // opens the file by itself
  ASSERT_EQ(g.Pause(), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_EQ(g.dump->PauseWriting(), S_OK);  // still open
}

TEST_F(FilterGraph, FileOpenedOnceAcrossPauseAndRunAndRecreatedAfterStop) {
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_FALSE(FileExists(path));  // nothing before Pause
  ASSERT_EQ(g.Pause(), S_OK);
  EXPECT_TRUE(FileExists(path));
  const std::string a = Pattern(5000, 1), b = Pattern(3000, 2);
  ASSERT_EQ(g.source->Deliver(a), S_OK);  // written while paused
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver(b), S_OK);
  ASSERT_EQ(g.Pause(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  EXPECT_EQ(FileBytes(), 9 + a.size() + b.size());  // the marker counts
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, a + b));

  // Stopped: the file is closed and a sample is discarded.
  ASSERT_EQ(g.dump->PauseWriting(), E_FAIL);
  // The same path is created anew at the next run.
  ASSERT_EQ(g.Run(), S_OK);
  const std::string c = Pattern(100, 3);
  ASSERT_EQ(g.source->Deliver(c), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, c));
}

TEST_F(FilterGraph, StopWhilePausedWritingKeepsThePause) {
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  const std::string a = Pattern(1000, 1);
  ASSERT_EQ(g.source->Deliver(a), S_OK);
  ASSERT_EQ(g.dump->PauseWriting(), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, a));
  BOOL paused = 0;
  ASSERT_EQ(g.dump->GetPauseState(&paused), S_OK);
  EXPECT_EQ(paused, 1);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver(Pattern(333, 5)), S_OK);  // still paused: discarded
  ASSERT_EQ(g.dump->ResumeWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(a), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, a));
}

TEST_F(FilterGraph, RunWithAnUncreatablePathRunsAndDiscards) {
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.dump->SetFileName(L"q:\\nodrive\\x.mpg", nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver(Pattern(100, 1)), S_OK);
  EXPECT_EQ(g.dump->PauseWriting(), E_FAIL);  // no file
  ULONGLONG total = 1;
  ASSERT_EQ(g.dump->GetByteCounts(nullptr, &total), S_OK);
  EXPECT_EQ(total, 0u);
}

TEST_F(FilterGraph, StopAfterStopWritingOpensNothingAgain) {
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.dump->StopWriting(), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  ASSERT_TRUE(DeleteFileW(path.c_str()));
  ASSERT_EQ(g.Run(), S_OK);
  EXPECT_TRUE(ListFiles(dir).empty());
}

// The graph pauses a running filter on its way to Stopped. With no file open
// at that moment, that step must not create the file anew: only a recording
// start (Pause or Run from Stopped, Run from Paused) opens one.
TEST_F(FilterGraph, StopAfterSetFileNameKeepsTheRecording) {
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  const std::string a = Pattern(10000, 1);
  ASSERT_EQ(g.source->Deliver(a), S_OK);
  ASSERT_EQ(g.dump->SetFileName(path.c_str(), nullptr), S_OK);  // closes the file
  ASSERT_EQ(g.source->Deliver(Pattern(500, 2)), S_OK);          // no file: discarded
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, a));

  // Running to Paused opens nothing; Paused to Running starts the file.
  ASSERT_EQ(g.Run(), S_OK);
  const std::wstring second = dir + L"\\second.mpg";
  ASSERT_EQ(g.dump->SetFileName(second.c_str(), nullptr), S_OK);
  ASSERT_EQ(g.Pause(), S_OK);
  EXPECT_FALSE(FileExists(second));
  ASSERT_EQ(g.Run(), S_OK);
  const std::string b = Pattern(700, 3);
  ASSERT_EQ(g.source->Deliver(b), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(second, b));
}

// A second filter on the same path cannot open it while the first records;
// its Stop must leave the first one's finished file as it is.
TEST_F(FilterGraph, SecondFilterOnThePathLeavesTheFirstsFile) {
  CGraph other;
  ASSERT_TRUE(other.dump);
  ASSERT_EQ(other.dump->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(other.Connect(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(other.Run(), S_OK);
  EXPECT_EQ(other.dump->PauseWriting(), E_FAIL);  // it has no file
  const std::string a = Pattern(10000, 4);
  ASSERT_EQ(g.source->Deliver(a), S_OK);
  ASSERT_EQ(other.source->Deliver(Pattern(300, 5)), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  ASSERT_EQ(other.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, a));
  EXPECT_EQ(other.Dismantle(), 0u);
}

// What a status callback asks for takes effect: a restart from "F" resumes
// writing, in the same file or in one just named.
ITamsFileWrite4* g_target = nullptr;
const WCHAR* g_renameTo = nullptr;

void CALLBACK RestartOnFinish(const WCHAR* text) {
  if (lstrcmpW(text, L"F") != 0) return;
  if (g_renameTo != nullptr) g_target->SetFileName(g_renameTo, nullptr);
  g_target->RestartWriting();
}

TEST_F(FilterGraph, RestartFromTheFinishCallbackRecordsLaterBuffers) {
  const std::wstring second = dir + L"\\second.mpg";
  struct Case {
    const WCHAR* renameTo;
    std::wstring later;  // the file that takes the buffers after the restart
  };
  const Case cases[] = {{nullptr, path}, {second.c_str(), second}};
  ASSERT_EQ(g.Connect(), S_OK);
  g_target = g.dump.get();
  ASSERT_EQ(g.dump->SetNotifyCallback(&RestartOnFinish), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.later));
    g_renameTo = c.renameTo;
    ASSERT_EQ(g.dump->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);  // 1 KB, no segments
    ASSERT_EQ(g.Run(), S_OK);
    const std::string a = Pattern(1000, 6), b = Pattern(100, 7), c1 = Pattern(600, 8),
                      c2 = Pattern(300, 9);
    ASSERT_EQ(g.source->Deliver(a), S_OK);
    ASSERT_EQ(g.source->Deliver(b), S_OK);  // reaches the limit: "F", dropped
    ASSERT_EQ(g.source->Deliver(c1), S_OK);
    ASSERT_EQ(g.source->Deliver(c2), S_OK);
    ASSERT_EQ(g.Stop(), S_OK);
    if (c.renameTo == nullptr) {
      EXPECT_TRUE(FileHolds(path, a + c1 + c2));
    } else {
      EXPECT_TRUE(FileHolds(path, a));
      EXPECT_TRUE(FileHolds(c.later, c1 + c2));
    }
  }
  ASSERT_EQ(g.dump->SetNotifyCallback(nullptr), S_OK);
}

// A new-file callback that stops writing or names another file closes the
// file the buffer was meant for: the buffer is dropped, not failed.
void CALLBACK StopOnNewFile(const WCHAR* text) {
  if (lstrlenW(text) > 1) g_target->StopWriting();
}

void CALLBACK RenameOnNewFile(const WCHAR* text) {
  if (lstrlenW(text) > 1) g_target->SetFileName(g_renameTo, nullptr);
}

TEST_F(FilterGraph, NewFileCallbackThatClosesTheFileDropsTheBuffer) {
  const std::wstring second = dir + L"\\second.mpg";
  g_renameTo = second.c_str();
  const FileWriteNotifyProc callbacks[] = {&StopOnNewFile, &RenameOnNewFile};
  for (FileWriteNotifyProc callback : callbacks) {
    SCOPED_TRACE(callback == &StopOnNewFile ? "StopWriting" : "SetFileName");
    CGraph h;
    ASSERT_TRUE(h.dump);
    g_target = h.dump.get();
    ASSERT_EQ(h.dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
    ASSERT_EQ(h.dump->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(h.dump->SetSegmentLength(1, nullptr), S_OK);
    ASSERT_EQ(h.dump->SetNotifyCallback(callback), S_OK);
    ASSERT_EQ(h.Connect(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    const std::string a = Pattern(1000, 10);
    ASSERT_EQ(h.source->Deliver(a), S_OK);
    EXPECT_EQ(h.source->Deliver(Pattern(100, 11)), S_OK);  // rolls over
    EXPECT_EQ(h.source->Deliver(Pattern(100, 12)), S_OK);
    ASSERT_EQ(h.Stop(), S_OK);
    EXPECT_TRUE(FileHolds(path, a));
    EXPECT_TRUE(FileHolds(dir + L"\\out_1.mpg", "tamsolite"));
    EXPECT_FALSE(FileExists(second));
    EXPECT_EQ(h.Dismantle(), 0u);
    ASSERT_TRUE(DeleteFileW((dir + L"\\out_1.mpg").c_str()));
  }
}

TEST_F(FilterGraph, CompletionReachesWaitForCompletion) {
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  ASSERT_EQ(g.source->Deliver(Pattern(100, 1)), S_OK);
  ASSERT_EQ(g.source->DeliverEndOfStream(), S_OK);
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(g.graph->QueryInterface(IID_IMediaEvent, events.put_void()), S_OK);
  long code = 0;
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

}  // namespace
}  // namespace tams::test
