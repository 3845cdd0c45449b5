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

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  ComPtr<IPin> first(got[0]);
  PIN_INFO info = {};
  ASSERT_EQ(first->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Input");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(static_cast<void*>(info.pFilter), static_cast<void*>(filter.get()));
  info.pFilter->Release();

  struct Case {
    const WCHAR* name;
    HRESULT expected;
  };
  const Case cases[] = {{L"Input", S_OK}, {L"input", VFW_E_NOT_FOUND}, {L"Output", VFW_E_NOT_FOUND},
                        {L"", VFW_E_NOT_FOUND}};
  for (const Case& c : cases) {
    ComPtr<IPin> found;
    EXPECT_EQ(filter->FindPin(c.name, found.put()), c.expected) << Narrow(c.name);
    if (c.expected == S_OK) {
      EXPECT_EQ(found.get(), first.get());
    }
  }
  EXPECT_EQ(filter->QueryVendorInfo(nullptr), E_NOTIMPL);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

class FilterGraph : public testing::Test {
 protected:
  void SetUp() override {
    dir = FreshDirectory(testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(g.dump);
    path = dir + L"\\out.mpg";
    ASSERT_EQ(g.dump->SetFileName(path.c_str(), nullptr), S_OK);
  }
  void TearDown() override {
    g.Stop();
    RemoveTree(dir);
  }
  ULONGLONG FileBytes() {
    ULONGLONG file = 0;
    g.dump->GetByteCounts(&file, nullptr);
    return file;
  }

  std::wstring dir, path;
  CGraph g;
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
