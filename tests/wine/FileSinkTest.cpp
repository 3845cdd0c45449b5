// The platform's file-sink interface on the filter, as a graph editor or a
// generic host uses it: only the platform's headers, the documented
// identifiers typed in as text, the module loaded by path. The control
// interface is declared here from its documented slot table, to set and read
// the path both ways. The source of the graph test is the test suite's own
// push filter; it knows nothing of the writer either.
//
// Arguments: MODULE [gtest options].
#include <windows.h>
#include <objbase.h>
#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Bytes.h"
#include "tests/support/DocumentedHost.h"
#include "tests/support/GraphEvents.h"
#include "tests/support/HostGraph.h"
#include "tests/support/WinFiles.h"

namespace {

using tams::documented::COuter;
using tams::documented::FromText;
using tams::documented::IDocumentedControl;
using tams::documented::kFail;
using tams::documented::kFileSink2Text;
using tams::documented::kFileSinkText;
using tams::documented::kFilterClassText;
using tams::documented::kPathTooLong;
using tams::documented::kPersistStreamText;
using tams::documented::kPointer;
using tams::documented::NotifyExProc;
using tams::documented::Ref;
using tams::documented::RefCount;
using tams::test::Content;
using tams::test::ListFiles;
using tams::test::Pattern;
using tams::test::RemoveTree;
using tams::test::WriteAll;

constexpr const wchar_t* kControlText = tams::documented::kControlInterfaceTexts[3];

constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);  // E_NOINTERFACE
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);   // E_INVALIDARG
constexpr HRESULT kFileExists = static_cast<HRESULT>(0x80070050);   // ERROR_FILE_EXISTS
constexpr DWORD kOverwrite = 1;                                     // AM_FILE_OVERWRITE
constexpr long kErrorAbort = 0x03;                                  // EC_ERRORABORT
constexpr HRESULT kInvalidName = static_cast<HRESULT>(0x8007007B);  // ERROR_INVALID_NAME

// ---- The module under test ----

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
  return tams::documented::CreateFromModule(kFilterClassText, outer, riid, ppv);
}

// The stored path through IFileSinkFilter, or "<hr>" when it fails.
std::wstring CurFile(IFileSinkFilter* sink) {
  LPOLESTR path = reinterpret_cast<LPOLESTR>(1);
  const HRESULT hr = sink->GetCurFile(&path, nullptr);
  if (hr != S_OK) {
    EXPECT_EQ(path, nullptr);
    return L"<" + std::to_wstring(hr) + L">";
  }
  std::wstring copy = path;
  CoTaskMemFree(path);
  return copy;
}

// The stored path through the control interface, or "<hr>".
std::wstring ControlFile(IDocumentedControl* control) {
  WCHAR path[261] = {};
  const HRESULT hr = control->GetFileName(path, nullptr);
  return hr == S_OK ? std::wstring(path) : L"<" + std::to_wstring(hr) + L">";
}

// ---- Identity ----

TEST(FileSinkIdentity, AnsweredByTheObjectAndLeadingBackToIt) {
  const IID sinkId = FromText(kFileSinkText);
  EXPECT_TRUE(IsEqualIID(sinkId, IID_IFileSinkFilter)) << "the platform's identifier";
  Ref<IUnknown> object;
  ASSERT_EQ(Create(nullptr, IID_IUnknown, object.Put()), S_OK);
  EXPECT_EQ(RefCount(object.Get()), 1);

  Ref<IFileSinkFilter> sink;
  ASSERT_EQ(object->QueryInterface(sinkId, sink.Put()), S_OK);
  EXPECT_EQ(RefCount(object.Get()), 2);  // counted on the object
  Ref<IUnknown> identity;
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, identity.Put()), S_OK);
  EXPECT_EQ(identity.Get(), object.Get());
  identity.Reset();

  // Every interface reaches it, and it reaches every interface.
  Ref<IDocumentedControl> control;
  Ref<IBaseFilter> filter;
  ASSERT_EQ(object->QueryInterface(FromText(kControlText), control.Put()), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IBaseFilter, filter.Put()), S_OK);
  IUnknown* const others[] = {control.Get(), filter.Get(), sink.Get()};
  for (IUnknown* from : others) {
    Ref<IFileSinkFilter> again;
    ASSERT_EQ(from->QueryInterface(sinkId, again.Put()), S_OK);
    Ref<IUnknown> itsIdentity;
    ASSERT_EQ(again->QueryInterface(IID_IUnknown, itsIdentity.Put()), S_OK);
    EXPECT_EQ(itsIdentity.Get(), object.Get());
  }
  Ref<IDocumentedControl> controlAgain;
  ASSERT_EQ(sink->QueryInterface(FromText(kControlText), controlAgain.Put()), S_OK);
  EXPECT_EQ(controlAgain.Get(), control.Get());
  Ref<IBaseFilter> filterAgain;
  ASSERT_EQ(sink->QueryInterface(IID_IBaseFilter, filterAgain.Put()), S_OK);
  EXPECT_EQ(filterAgain.Get(), filter.Get());

  // The second file-sink interface and the saved settings are answered
  // from it too, on the same object.
  for (const wchar_t* text : {kFileSink2Text, kPersistStreamText}) {
    Ref<IUnknown> answered;
    ASSERT_EQ(sink->QueryInterface(FromText(text), answered.Put()), S_OK);
    Ref<IUnknown> itsIdentity;
    ASSERT_EQ(answered->QueryInterface(IID_IUnknown, itsIdentity.Put()), S_OK);
    EXPECT_EQ(itsIdentity.Get(), object.Get());
  }

  // What was refused stays refused; a null target is refused for it too.
  const IID refused[] = {IID_IAMovieSetup, IID_IPin, IID_IMemInputPin};
  for (const IID& id : refused) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink->QueryInterface(id, &p), kNoInterface);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(object->QueryInterface(sinkId, nullptr), kPointer);
  EXPECT_EQ(sink->QueryInterface(sinkId, nullptr), kPointer);

  controlAgain.Reset();
  filterAgain.Reset();
  control.Reset();
  filter.Reset();
  sink.Reset();
  EXPECT_EQ(RefCount(object.Get()), 1);
}

TEST(FileSinkIdentity, InAnAggregateItCountsOnTheOuterObject) {
  COuter outer;
  ASSERT_EQ(Create(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  IFileSinkFilter* sink = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(FromText(kFileSinkText), reinterpret_cast<void**>(&sink)),
            S_OK);
  EXPECT_EQ(outer.count, 2);
  sink->AddRef();
  EXPECT_EQ(outer.count, 3);
  IUnknown* identity = nullptr;
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  EXPECT_EQ(sink->SetFileName(L"c:\\tamssink\\aggregate.ts", nullptr), S_OK);
  EXPECT_EQ(CurFile(sink), L"c:\\tamssink\\aggregate.ts");
  sink->Release();
  sink->Release();
  EXPECT_EQ(outer.count, 1);
  EXPECT_EQ(outer.inner->Release(), 0u);
}

// IFileSinkFilter2 is IFileSinkFilter with the mode: one destination.
TEST(FileSinkIdentity, TheSecondInterfaceSharesTheDestinationAndCountsOnTheObject) {
  Ref<IUnknown> object;
  ASSERT_EQ(Create(nullptr, IID_IUnknown, object.Put()), S_OK);
  Ref<IFileSinkFilter> sink;
  Ref<IFileSinkFilter2> sink2;
  ASSERT_EQ(object->QueryInterface(FromText(kFileSinkText), sink.Put()), S_OK);
  ASSERT_EQ(object->QueryInterface(FromText(kFileSink2Text), sink2.Put()), S_OK);
  EXPECT_EQ(RefCount(object.Get()), 3);
  ASSERT_EQ(sink2->SetFileName(L"c:\\tamssink\\two.ts", nullptr), S_OK);
  EXPECT_EQ(CurFile(sink.Get()), L"c:\\tamssink\\two.ts");
  ASSERT_EQ(sink->SetFileName(L"c:\\tamssink\\one.ts", nullptr), S_OK);
  EXPECT_EQ(CurFile(sink2.Get()), L"c:\\tamssink\\one.ts");
  Ref<IFileSinkFilter2> again;
  ASSERT_EQ(sink->QueryInterface(FromText(kFileSink2Text), again.Put()), S_OK);
  EXPECT_EQ(again.Get(), sink2.Get());
  again.Reset();
  sink.Reset();
  sink2.Reset();
  EXPECT_EQ(RefCount(object.Get()), 1);
}

TEST(FileSinkMode, OverwriteByDefaultAndOtherBitsRefusedWithNothingChanged) {
  Ref<IFileSinkFilter2> sink2;
  ASSERT_EQ(Create(nullptr, FromText(kFileSink2Text), sink2.Put()), S_OK);
  DWORD mode = 0xFFFF;
  ASSERT_EQ(sink2->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, kOverwrite);
  EXPECT_EQ(sink2->GetMode(nullptr), kPointer);
  const struct {
    DWORD mode;
    HRESULT expected;
  } cases[] = {
      {0, S_OK},
      {1, S_OK},
      {2, kInvalidArg},
      {3, kInvalidArg},
      {0x100, kInvalidArg},
      {0x80000000u, kInvalidArg},
      {0xFFFFFFFFu, kInvalidArg},
  };
  for (DWORD before : {DWORD{0}, kOverwrite}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << before << " then " << c.mode);
      ASSERT_EQ(sink2->SetMode(before), S_OK);
      EXPECT_EQ(sink2->SetMode(c.mode), c.expected);
      ASSERT_EQ(sink2->GetMode(&mode), S_OK);
      EXPECT_EQ(mode, c.expected == S_OK ? c.mode : before);
    }
  }
}

// ---- The path ----

class FileSinkPath : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Create(nullptr, FromText(kControlText), control.Put()), S_OK);
    ASSERT_EQ(control->QueryInterface(FromText(kFileSinkText), sink.Put()), S_OK);
  }
  Ref<IDocumentedControl> control;
  Ref<IFileSinkFilter> sink;
};

TEST_F(FileSinkPath, SetThroughEitherInterfaceWithTheSameResultsAndReadThroughBoth) {
  const std::wstring longest = L"c:\\tamssink\\" + std::wstring(260 - 15, L'n') + L".ts";
  ASSERT_EQ(longest.size(), 260u);
  const std::wstring tooLong = L"c:\\tamssink\\" + std::wstring(261 - 15, L'n') + L".ts";
  const struct {
    const char* name;
    const wchar_t* path;
    HRESULT expected;
  } cases[] = {
      {"plain", L"c:\\tamssink\\show.ts", S_OK},
      {"260 characters", longest.c_str(), S_OK},
      {"not ASCII", L"c:\\tamssink\\\u00e9t\u00e9 \u65e5\u672c.ts", S_OK},
      {"261 characters", tooLong.c_str(), kPathTooLong},
      {"null", nullptr, kPointer},
  };
  // A media type whose pointers lead nowhere: it must not be read.
  AM_MEDIA_TYPE hostile = {};
  hostile.majortype = MEDIATYPE_Video;
  hostile.cbFormat = 4096;
  hostile.pbFormat = reinterpret_cast<BYTE*>(16);
  hostile.pUnk = reinterpret_cast<IUnknown*>(16);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool throughSink : {true, false}) {
      SCOPED_TRACE(throughSink ? "set through IFileSinkFilter" : "set through the control");
      const std::wstring before = L"c:\\tamssink\\before.ts";
      ASSERT_EQ(control->SetFileName(before.c_str(), nullptr), S_OK);
      const HRESULT hr = throughSink ? sink->SetFileName(c.path, &hostile)
                                     : control->SetFileName(c.path, &hostile);
      EXPECT_EQ(hr, c.expected);
      const std::wstring stored = c.expected == S_OK ? std::wstring(c.path) : before;
      EXPECT_EQ(CurFile(sink.Get()), stored);
      EXPECT_EQ(ControlFile(control.Get()), stored);
    }
  }

  // GetCurFile gives a zeroed media type alongside the path.
  ASSERT_EQ(sink->SetFileName(L"c:\\tamssink\\typed.ts", &hostile), S_OK);
  AM_MEDIA_TYPE type;
  std::memset(&type, 0xAB, sizeof(type));
  LPOLESTR path = nullptr;
  ASSERT_EQ(sink->GetCurFile(&path, &type), S_OK);
  EXPECT_STREQ(path, L"c:\\tamssink\\typed.ts");
  CoTaskMemFree(path);
  const AM_MEDIA_TYPE zero = {};
  EXPECT_EQ(std::memcmp(&type, &zero, sizeof(type)), 0);
}

TEST_F(FileSinkPath, TheCopyIsTaskMemoryOfTheCallersOwn) {
  ASSERT_EQ(sink->SetFileName(L"c:\\tamssink\\own.ts", nullptr), S_OK);
  LPOLESTR first = nullptr, second = nullptr;
  ASSERT_EQ(sink->GetCurFile(&first, nullptr), S_OK);
  ASSERT_EQ(sink->GetCurFile(&second, nullptr), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  Ref<IMalloc> taskMemory;
  ASSERT_EQ(CoGetMalloc(1, taskMemory.PutTyped()), S_OK);
  EXPECT_EQ(taskMemory->DidAlloc(first), 1);
  first[0] = L'x';  // the caller's to change
  EXPECT_STREQ(second, L"c:\\tamssink\\own.ts");
  EXPECT_EQ(CurFile(sink.Get()), L"c:\\tamssink\\own.ts");
  CoTaskMemFree(first);
  CoTaskMemFree(second);
}

TEST_F(FileSinkPath, NullPointersAndNoPathAfterStopWriting) {
  AM_MEDIA_TYPE type = {};
  EXPECT_EQ(sink->GetCurFile(nullptr, nullptr), kPointer);
  EXPECT_EQ(sink->GetCurFile(nullptr, &type), kPointer);
  EXPECT_EQ(sink->SetFileName(nullptr, nullptr), kPointer);
  EXPECT_EQ(CurFile(sink.Get()), L"c:\\tamsdump.mpg");  // the default stays

  ASSERT_EQ(control->StopWriting(), S_OK);
  LPOLESTR path = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(sink->GetCurFile(&path, &type), kFail);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(sink->SetFileName(std::wstring(300, L'x').c_str(), nullptr), kPathTooLong);
  EXPECT_EQ(CurFile(sink.Get()), L"<" + std::to_wstring(kFail) + L">");  // still none

  ASSERT_EQ(sink->SetFileName(L"c:\\tamssink\\after.ts", nullptr), S_OK);
  EXPECT_EQ(ControlFile(control.Get()), L"c:\\tamssink\\after.ts");
  EXPECT_EQ(CurFile(sink.Get()), L"c:\\tamssink\\after.ts");
}

// Another thread reads the path while this one keeps forgetting and setting
// it: every answer is either no path or a whole one.
TEST_F(FileSinkPath, ReadWhileAnotherThreadStopsAndSetsIt) {
  const std::wstring a = L"c:\\tamssink\\a.ts", b = L"c:\\tamssink\\" + std::wstring(200, L'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, none{0}, whole{0};
  // Set before the reader starts, or it may read the default path first.
  ASSERT_EQ(sink->SetFileName(a.c_str(), nullptr), S_OK);
  std::thread reader([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (!done) {
      LPOLESTR path = nullptr;
      const HRESULT hr = sink->GetCurFile(&path, nullptr);
      if (hr == kFail && path == nullptr) {
        ++none;
      } else if (hr == S_OK && (path == a || path == b)) {
        ++whole;
      } else {
        ++torn;
      }
      CoTaskMemFree(path);
    }
    CoUninitialize();
  });
  for (int i = 0; i < 500; ++i) {
    control->StopWriting();
    sink->SetFileName((i % 2 ? a : b).c_str(), nullptr);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(none.load() + whole.load(), 0);
}

// A name that no device check knows can still open something that is not a
// file on a disk: here a pipe whose other end this test holds. The filter
// closes it at once, writes nothing into it (not even its marker) and counts
// nothing.
TEST_F(FileSinkPath, APipeIsClosedUnwrittenAndUncounted) {
  const std::wstring pipeName = L"\\\\.\\pipe\\tamssink-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT,
                                   /*instances=*/1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The same opening the filter makes reaches the pipe: it is open to it.
  HANDLE probe =
      CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(GetFileType(probe), static_cast<DWORD>(3));  // FILE_TYPE_PIPE
  CloseHandle(probe);
  // Ready for the next client.
  const auto listen = [server] {
    DisconnectNamedPipe(server);
    ConnectNamedPipe(server, nullptr);  // a pipe that does not wait returns at once
  };
  listen();

  for (const bool throughSink : {false, true}) {
    SCOPED_TRACE(throughSink ? "set through IFileSinkFilter" : "set through the control");
    ULONGLONG fileBefore = 0, totalBefore = 0;
    ASSERT_EQ(control->GetByteCounts(&fileBefore, &totalBefore), S_OK);
    ASSERT_EQ(throughSink ? sink->SetFileName(pipeName.c_str(), nullptr)
                          : control->SetFileName(pipeName.c_str(), nullptr),
              S_OK);
    ASSERT_EQ(control->RestartWriting(), S_OK);
    DWORD available = 99;
    if (PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr)) {
      EXPECT_EQ(available, 0u) << "bytes reached the pipe";
    }
    ULONGLONG file = 1, total = 1;
    ASSERT_EQ(control->GetByteCounts(&file, &total), S_OK);
    EXPECT_EQ(file, fileBefore);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(control->PauseWriting(), kFail) << "no file is open";
    // The other end is free again: the filter holds nothing of the pipe.
    listen();
    HANDLE again =
        CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the filter still holds the pipe";
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    listen();
  }
  CloseHandle(server);
}

// ---- Recording in Wine's graph ----

// The writer reached through the platform's interfaces only.
class FileSinkGraph : public tams::test::HostGraphTest {
 protected:
  FileSinkGraph() : HostGraphTest(L"c:\\tamssink") {}
  void SetUp() override {
    ASSERT_EQ(Create(nullptr, IID_IBaseFilter, writer.Put()), S_OK);
    ASSERT_EQ(writer->QueryInterface(FromText(kFileSinkText), sink.Put()), S_OK);
    BuildGraph(writer.Get());
  }
  void TearDown() override {
    HostGraphTest::TearDown();
    sink.Reset();
    writer.Reset();
    RemoveTree(kFolder);
  }

  Ref<IBaseFilter> writer;
  Ref<IFileSinkFilter> sink;
};

TEST_F(FileSinkGraph, RecordsToThePathSetThroughTheSinkAlone) {
  const std::wstring path = kFolder + L"\\take.ts";
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  EXPECT_EQ(CurFile(sink.Get()), path);
  std::string expected;
  for (unsigned i = 0; i < 3; ++i) {
    const std::string bytes = Pattern(40000 + i * 1111, i + 1);
    ASSERT_EQ(source->Deliver(bytes), S_OK);
    expected += bytes;
  }
  ASSERT_EQ(source->DeliverEndOfStream(), S_OK);
  EXPECT_TRUE(Completed(5000));
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  EXPECT_EQ(Content(path), expected);

  // A new path set through the sink while stopped takes the next run.
  const std::wstring next = kFolder + L"\\next.ts";
  ASSERT_EQ(sink->SetFileName(next.c_str(), nullptr), S_OK);
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  const std::string more = Pattern(5000, 9);
  ASSERT_EQ(source->Deliver(more), S_OK);
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  EXPECT_EQ(Content(next), more);
  EXPECT_EQ(Content(path), expected);
}

// The error events the graph holds for the host, each with its first
// parameter; the queue is left empty.
std::vector<std::pair<long, LONG_PTR>> DrainEvents(IMediaEventEx* events) {
  std::vector<std::pair<long, LONG_PTR>> drained;
  long code = 0;
  LONG_PTR first = 0, second = 0;
  while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
    if (code == kErrorAbort) drained.emplace_back(code, first);
    events->FreeEventParams(code, first, second);
  }
  return drained;
}

// An existing file of 10000 bytes, and a start in each mode.
TEST_F(FileSinkGraph, WithoutOverwriteAnExistingFileSurvivesAStartAndWithItIsReplaced) {
  Ref<IFileSinkFilter2> sink2;
  ASSERT_EQ(writer->QueryInterface(FromText(kFileSink2Text), sink2.Put()), S_OK);
  const std::wstring path = kFolder + L"\\existing.ts";
  const std::string old = Pattern(10000, 7), fresh = Pattern(3000, 8);
  ASSERT_TRUE(CreateDirectoryW(kFolder.c_str(), nullptr));

  ASSERT_TRUE(WriteAll(path, old));
  ASSERT_EQ(sink2->SetMode(0), S_OK);
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  DrainEvents(events.Get());
  ASSERT_EQ(WaitState(media->Run()), S_OK);  // the graph runs; nothing is recorded
  EXPECT_EQ(source->Deliver(fresh), S_OK);   // dropped, as after any failed opening
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  EXPECT_EQ(Content(path), old);
  // Told once, though the graph pauses, then runs the writer, and each
  // tries the opening.
  EXPECT_EQ(DrainEvents(events.Get()),
            (std::vector<std::pair<long, LONG_PTR>>{{kErrorAbort, kFileExists}}));

  ASSERT_EQ(sink2->SetMode(kOverwrite), S_OK);
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  EXPECT_EQ(source->Deliver(fresh), S_OK);
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  EXPECT_EQ(Content(path), fresh);
  EXPECT_EQ(DrainEvents(events.Get()), (std::vector<std::pair<long, LONG_PTR>>{}));
}

// Mode 0 with no file of that name records; a Stop and a Run again then
// keep that recording instead of starting it over.
TEST_F(FileSinkGraph, WithoutOverwriteStopAndRunAgainKeepTheFirstRecording) {
  Ref<IFileSinkFilter2> sink2;
  ASSERT_EQ(writer->QueryInterface(FromText(kFileSink2Text), sink2.Put()), S_OK);
  ASSERT_EQ(sink2->SetMode(0), S_OK);
  const std::wstring path = kFolder + L"\\take.ts";
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  const std::string first = Pattern(20000, 1), second = Pattern(500, 2);
  DrainEvents(events.Get());
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  ASSERT_EQ(source->Deliver(first), S_OK);
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  EXPECT_EQ(DrainEvents(events.Get()), (std::vector<std::pair<long, LONG_PTR>>{}));
  EXPECT_EQ(Content(path), first);

  // Pause, then Run: one event from one Stop to the next, each time.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(WaitState(media->Pause()), S_OK);
    ASSERT_EQ(WaitState(media->Run()), S_OK);
    EXPECT_EQ(source->Deliver(second), S_OK);
    ASSERT_EQ(WaitState(media->Stop()), S_OK);
    EXPECT_EQ(Content(path), first);
    EXPECT_EQ(DrainEvents(events.Get()),
              (std::vector<std::pair<long, LONG_PTR>>{{kErrorAbort, kFileExists}}));
  }
}

// Set while running, the mode waits for the next opening: here the one
// RestartWriting makes, which reports the kept file to its caller.
TEST_F(FileSinkGraph, AModeSetWhileRunningAppliesAtTheNextOpening) {
  Ref<IFileSinkFilter2> sink2;
  ASSERT_EQ(writer->QueryInterface(FromText(kFileSink2Text), sink2.Put()), S_OK);
  Ref<IDocumentedControl> control;
  ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
  const std::wstring path = kFolder + L"\\running.ts";
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  const std::string a = Pattern(4000, 3), b = Pattern(4000, 4);
  ASSERT_EQ(source->Deliver(a), S_OK);
  ASSERT_EQ(sink2->SetMode(0), S_OK);
  ASSERT_EQ(source->Deliver(b), S_OK);                        // the open file goes on
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);  // closes it
  EXPECT_EQ(control->RestartWriting(), kFileExists);
  EXPECT_EQ(source->Deliver(Pattern(100, 5)), S_OK);  // dropped
  EXPECT_EQ(Content(path), a + b);
  ASSERT_EQ(sink2->SetMode(kOverwrite), S_OK);
  EXPECT_EQ(control->RestartWriting(), S_OK);
  const std::string c = Pattern(2000, 6);
  ASSERT_EQ(source->Deliver(c), S_OK);
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  EXPECT_EQ(Content(path), c);
}

// ---- Reading a recording while it is made ----

// Opens `path` that exists, with the sharing `share` allows; the Win32
// error in *error when it cannot be opened.
HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD share, DWORD* error) {
  SetLastError(0);
  HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  *error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return file;
}

// What a reader gets from where it stands to the end of what is written.
std::string ReadOn(HANDLE file) {
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
    bytes.append(chunk, read);
  return bytes;
}

// Bit 8 (FW_FLAG_SHARE_READ), with segments (bit 1) of 3 KB: a reader that
// allows write sharing follows the named file while it grows, then the
// segment after it; a writer is refused. Without bit 8 every open fails
// with a sharing violation (32).
TEST_F(FileSinkGraph, WithTheShareFlagAReaderFollowsEveryFileAndWritersStayOut) {
  constexpr DWORD kSharingViolation = 32;
  constexpr DWORD kReaderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  Ref<IDocumentedControl> control;
  ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
  for (DWORD flags : {DWORD{1 | 8}, DWORD{1}}) {
    SCOPED_TRACE(flags);
    const bool shared = (flags & 8) != 0;
    ASSERT_EQ(control->SetWriteFlags(flags, nullptr), S_OK);
    const std::wstring path = kFolder + (shared ? L"\\shared.ts" : L"\\alone.ts");
    const std::wstring segment = kFolder + (shared ? L"\\shared_1.ts" : L"\\alone_1.ts");
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(control->SetSegmentLength(3, nullptr), S_OK);
    ASSERT_EQ(WaitState(media->Run()), S_OK);
    const std::string a1 = Pattern(1000, 1), a2 = Pattern(1000, 2), b1 = Pattern(1000, 3);
    const std::string b2 = Pattern(1000, 4);
    ASSERT_EQ(source->Deliver(a1), S_OK);

    for (const std::wstring* name : {&path, &segment}) {
      SCOPED_TRACE(tams::test::Narrow(*name));
      const std::string& first = name == &path ? a1 : b1;
      const std::string& second = name == &path ? a2 : b2;
      if (name == &segment) {
        ASSERT_EQ(source->Deliver(b1), S_OK);  // 3000 + 1000 rolls over
      }
      DWORD error = 0;
      HANDLE reader = OpenExisting(*name, GENERIC_READ, kReaderShare, &error);
      DWORD writerError = 0;
      HANDLE second_writer = OpenExisting(*name, GENERIC_WRITE, kReaderShare, &writerError);
      EXPECT_EQ(second_writer, INVALID_HANDLE_VALUE);
      EXPECT_EQ(writerError, kSharingViolation);
      if (second_writer != INVALID_HANDLE_VALUE) CloseHandle(second_writer);
      DWORD strictError = 0;
      HANDLE strict = OpenExisting(*name, GENERIC_READ, FILE_SHARE_READ, &strictError);
      EXPECT_EQ(strict, INVALID_HANDLE_VALUE) << "a reader must allow write sharing";
      EXPECT_EQ(strictError, kSharingViolation);
      if (strict != INVALID_HANDLE_VALUE) CloseHandle(strict);
      if (!shared) {
        EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, kSharingViolation);
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        if (name == &path) {
          ASSERT_EQ(source->Deliver(a2), S_OK);
          ASSERT_EQ(source->Deliver(Pattern(1000, 5)), S_OK);
        }
        continue;
      }
      ASSERT_NE(reader, INVALID_HANDLE_VALUE) << error;
      EXPECT_EQ(ReadOn(reader), first);
      ASSERT_EQ(source->Deliver(second), S_OK);
      EXPECT_EQ(ReadOn(reader), second) << "the bytes written since";
      if (name == &path) {
        ASSERT_EQ(source->Deliver(Pattern(1000, 5)), S_OK);  // 3000 bytes: no rollover
      }
      CloseHandle(reader);
    }
    ASSERT_EQ(WaitState(media->Stop()), S_OK);
    EXPECT_EQ(Content(path), a1 + a2 + Pattern(1000, 5));
    EXPECT_EQ(Content(segment), shared ? b1 + b2 : b1);
  }
}

// Read from inside the notification callback, on the streaming thread with
// the writer's locks held: the sink names the segment just announced.
struct SegmentProbe {
  static inline IFileSinkFilter* sink = nullptr;
  static inline std::vector<std::wstring> announced, read;
  static inline std::vector<DWORD> contexts;
  static void CALLBACK Notify(const WCHAR* text, DWORD context) {
    announced.push_back(text);
    contexts.push_back(context);
    read.push_back(CurFile(sink));
  }
};

TEST_F(FileSinkGraph, TheCallbackReadsEachNewSegmentThroughTheSink) {
  Ref<IDocumentedControl> control;
  ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
  SegmentProbe::sink = sink.Get();
  SegmentProbe::announced.clear();
  SegmentProbe::read.clear();
  SegmentProbe::contexts.clear();
  ASSERT_EQ(control->SetNotifyCallbackEx(&SegmentProbe::Notify, 0x5EC5), S_OK);
  ASSERT_EQ(control->SetWriteFlags(1, nullptr), S_OK);  // segments
  const std::wstring path = kFolder + L"\\seg.ts";
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(control->SetSegmentLength(1, nullptr), S_OK);  // 1 KB
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  const std::string a = Pattern(1000, 1), b = Pattern(1000, 2), c = Pattern(1000, 3);
  for (const std::string* bytes : {&a, &b, &c}) ASSERT_EQ(source->Deliver(*bytes), S_OK);
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  ASSERT_EQ(control->SetNotifyCallbackEx(nullptr, 0), S_OK);

  const std::vector<std::wstring> segments = {kFolder + L"\\seg_1.ts", kFolder + L"\\seg_2.ts"};
  EXPECT_EQ(SegmentProbe::announced, segments);
  EXPECT_EQ(SegmentProbe::read, segments);
  EXPECT_EQ(SegmentProbe::contexts, (std::vector<DWORD>{0x5EC5, 0x5EC5}));
  EXPECT_EQ(CurFile(sink.Get()), segments[1]);
  EXPECT_EQ(Content(path), a);
  EXPECT_EQ(Content(segments[0]), b);
  EXPECT_EQ(Content(segments[1]), c);
}

// Windows maps these names to devices wherever they stand in a path: a
// recording there would be taken and lost. Either interface refuses them and
// the recording goes on in its own file, with every byte on disk and counted;
// the names beside them are ordinary files.
TEST_F(FileSinkGraph, DeviceNamesAreRefusedAndTheRecordingGoesOn) {
  Ref<IDocumentedControl> control;
  ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
  const struct {
    const wchar_t* name;  // in kFolder, or a whole path
    bool device;
  } cases[] = {
      {L"nul.ts", true},   {L"NUL", true},          {L"Aux.mpg", true},    {L"com1.mpg", true},
      {L"COM9", true},     {L"lpt1.ts", true},      {L"prn", true},        {L"con .ts", true},
      {L"nul.", true},     {L"nul\\take.ts", true}, {L"\\\\.\\nul", true}, {L"nul_1.ts", false},
      {L"null.ts", false}, {L"com10.ts", false},    {L"lpt0.ts", false},
  };
  const std::wstring good = kFolder + L"\\good.ts";
  const std::string first = Pattern(3000, 1), second = Pattern(2000, 2);
  for (const auto& c : cases) {
    for (const bool throughSink : {false, true}) {
      SCOPED_TRACE(tams::test::Narrow(c.name) + (throughSink ? ", sink" : ", control"));
      const std::wstring path = c.name[0] == L'\\' ? c.name : kFolder + L"\\" + c.name;
      ASSERT_EQ(sink->SetFileName(good.c_str(), nullptr), S_OK);
      ASSERT_EQ(WaitState(media->Run()), S_OK);
      ASSERT_EQ(source->Deliver(first), S_OK);

      const HRESULT hr = throughSink ? sink->SetFileName(path.c_str(), nullptr)
                                     : control->SetFileName(path.c_str(), nullptr);
      EXPECT_EQ(hr, c.device ? kInvalidName : S_OK);
      const std::wstring stored = c.device ? good : path;
      EXPECT_EQ(CurFile(sink.Get()), stored);
      EXPECT_EQ(ControlFile(control.Get()), stored);
      ASSERT_EQ(control->RestartWriting(), S_OK);
      ASSERT_EQ(source->Deliver(second), S_OK);
      ULONGLONG file = 0, total = 0;
      ASSERT_EQ(control->GetByteCounts(&file, &total), S_OK);
      ASSERT_EQ(WaitState(media->Stop()), S_OK);

      EXPECT_EQ(total, second.size());
      if (c.device) {
        EXPECT_EQ(file, 9 + first.size() + second.size());
        EXPECT_EQ(Content(good), first + second);
        EXPECT_EQ(ListFiles(kFolder), std::vector<std::wstring>{L"good.ts"});
      } else {
        EXPECT_EQ(file, 9 + second.size());
        EXPECT_EQ(Content(good), first);
        EXPECT_EQ(Content(path), second);
      }
      RemoveTree(kFolder);
    }
  }
}

// A file that received data holds exactly that data, whatever its length
// and however it ends; one that received none keeps the 9-byte marker alone.
TEST_F(FileSinkGraph, ShortFirstWritesLeaveExactlyTheirBytesHoweverTheFileEnds) {
  const std::vector<std::vector<std::string>> writes = {
      {"xxxx"}, {"1"}, {"12345678"}, {"123456789"}, {"AA", "BBB"}, {""}, {"", "abcd"},
  };
  enum Ending { kRollover, kSetFileName, kStopWriting, kGraphStop, kTeardown };
  const struct {
    const char* name;
    Ending ending;
  } endings[] = {{"rollover", kRollover},
                 {"SetFileName", kSetFileName},
                 {"StopWriting", kStopWriting},
                 {"graph Stop", kGraphStop},
                 {"teardown", kTeardown}};
  const std::wstring path = kFolder + L"\\s.ts", segment = kFolder + L"\\s_1.ts";
  const std::string big = Pattern(1024, 7);  // reaches the 1 KB segment by itself
  for (const auto& data : writes) {
    std::string expected;
    for (const std::string& d : data) expected += d;
    if (expected.empty()) expected = "tamsolite";
    for (const auto& end : endings) {
      SCOPED_TRACE(std::string(end.name) + " after " + expected);
      HostGraphTest::TearDown();  // a fresh object for every case
      sink.Reset();
      writer.Reset();
      RemoveTree(kFolder);
      SetUp();
      Ref<IDocumentedControl> control;
      ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
      ASSERT_EQ(control->SetWriteFlags(1, nullptr), S_OK);  // segments
      ASSERT_EQ(control->SetSegmentLength(1, nullptr), S_OK);
      ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
      ASSERT_EQ(WaitState(media->Run()), S_OK);
      for (const std::string& d : data) ASSERT_EQ(source->Deliver(d), S_OK);
      switch (end.ending) {
        case kRollover:
          ASSERT_EQ(source->Deliver(big), S_OK);
          break;
        case kSetFileName:
          ASSERT_EQ(sink->SetFileName((kFolder + L"\\other.ts").c_str(), nullptr), S_OK);
          break;
        case kStopWriting:
          ASSERT_EQ(control->StopWriting(), S_OK);
          break;
        case kGraphStop:
          ASSERT_EQ(WaitState(media->Stop()), S_OK);
          break;
        case kTeardown:
          control.Reset();
          HostGraphTest::TearDown();
          sink.Reset();
          writer.Reset();
          break;
      }
      if (end.ending == kTeardown) {
        EXPECT_TRUE(tams::test::SameBytes(Content(path), expected));
        SetUp();
        continue;
      }
      ASSERT_EQ(WaitState(media->Stop()), S_OK);
      EXPECT_TRUE(tams::test::SameBytes(Content(path), expected));
      if (end.ending == kRollover) EXPECT_EQ(Content(segment), big);
      ULONGLONG file = 0, total = 0;
      ASSERT_EQ(control->GetByteCounts(&file, &total), S_OK);
      if (end.ending != kRollover) {
        EXPECT_EQ(total, expected == "tamsolite" ? 0 : expected.size());
      }
    }
  }
}

// Announced by a start as by a rollover: each new path, in order.
struct NewFiles {
  static inline std::vector<std::wstring> paths;
  static void CALLBACK Notify(const WCHAR* text, DWORD) { paths.push_back(text); }
};

// After rollovers the stored path names the last segment. A start without a
// new path (the graph's Stop and Run, or RestartWriting after a Stop) never
// empties it: the recording goes on in the next segment, created anew and
// announced, and every earlier file keeps its bytes.
TEST_F(FileSinkGraph, AStartAfterARolloverGoesOnInTheNextSegment) {
  const struct {
    const char* name;
    bool restart;
    const wchar_t* next;  // in kFolder
  } cases[] = {
      {"stop and run", false, L"s_3.bin"},
      // RestartWriting numbers segments from 1 again; that name is taken.
      {"RestartWriting after Stop", true, L"s(1)_1.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(kFolder);
    Ref<IDocumentedControl> control;
    ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
    NewFiles::paths.clear();
    ASSERT_EQ(control->SetNotifyCallbackEx(&NewFiles::Notify, 0), S_OK);
    ASSERT_EQ(control->SetWriteFlags(1, nullptr), S_OK);  // segments
    ASSERT_EQ(control->SetSegmentLength(47, nullptr), S_OK);
    const std::wstring path = kFolder + L"\\s.bin";
    ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(WaitState(media->Run()), S_OK);
    std::vector<std::string> parts;
    for (unsigned i = 0; i < 3; ++i) {
      parts.push_back(Pattern(40000 + 8000 * i, 1 + i));  // each reaches the next segment
      ASSERT_EQ(source->Deliver(parts.back()), S_OK);
    }
    ASSERT_EQ(WaitState(media->Stop()), S_OK);
    const std::vector<std::wstring> earlier = {path, kFolder + L"\\s_1.bin",
                                               kFolder + L"\\s_2.bin"};
    ASSERT_EQ(CurFile(sink.Get()), earlier[2]);

    if (c.restart) {
      ASSERT_EQ(control->RestartWriting(), S_OK);
      ASSERT_EQ(WaitState(media->Run()), S_OK);
    } else {
      ASSERT_EQ(WaitState(media->Run()), S_OK);
    }
    const std::wstring next = kFolder + L"\\" + c.next;
    EXPECT_EQ(CurFile(sink.Get()), next);
    const std::string more = Pattern(16000, 9);
    ASSERT_EQ(source->Deliver(more), S_OK);
    ASSERT_EQ(WaitState(media->Stop()), S_OK);
    ASSERT_EQ(control->SetNotifyCallbackEx(nullptr, 0), S_OK);

    EXPECT_EQ(NewFiles::paths, (std::vector<std::wstring>{earlier[1], earlier[2], next}));
    for (std::size_t i = 0; i < earlier.size(); ++i) {
      EXPECT_TRUE(tams::test::SameBytes(Content(earlier[i]), parts[i])) << i;
    }
    EXPECT_TRUE(tams::test::SameBytes(Content(next), more));
  }
}

// A path that cannot name a file (nothing, a drive, a volume or share root,
// a directory) is refused through every setter as device names are, and
// the recording goes on in its own file; the names beside them are files.
TEST_F(FileSinkGraph, PathsThatNameNoFileAreRefusedThroughEverySetter) {
  Ref<IDocumentedControl> control;
  ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
  const struct {
    std::wstring path;
    bool refused;
  } cases[] = {
      {L"", true},
      {L"c:", true},
      {L"c:\\", true},
      {L"c:/", true},
      {L"\\", true},
      {L"\\\\?\\c:\\", true},
      {L"\\\\?\\c:", true},
      {L"\\\\server\\share\\", true},
      {L"\\\\server\\share", true},
      {kFolder + L"\\", true},
      {kFolder + L"/", true},
      {kFolder + L"\\.", true},
      {kFolder + L"\\sub\\..", true},
      {L".", true},
      {L"..", true},
      {L"c:..", true},
      {kFolder + L"\\.hidden", false},
      {kFolder + L"\\..ts", false},
      {kFolder + L"\\sub\\..\\up.ts", false},
      {kFolder + L"\\.\\here.ts", false},
  };
  enum Way { kWide, kNarrow, kSink };
  const std::wstring good = kFolder + L"\\good.ts";
  const std::string first = Pattern(3000, 1), second = Pattern(2000, 2);
  for (const auto& c : cases) {
    for (const Way way : {kWide, kNarrow, kSink}) {
      SCOPED_TRACE(tams::test::Narrow(c.path) + " way " + std::to_string(way));
      ASSERT_EQ(sink->SetFileName(good.c_str(), nullptr), S_OK);
      ASSERT_EQ(WaitState(media->Run()), S_OK);
      ASSERT_EQ(source->Deliver(first), S_OK);
      HRESULT hr = E_UNEXPECTED;
      if (way == kWide) hr = control->SetFileName(c.path.c_str(), nullptr);
      if (way == kNarrow) hr = control->SetFileNameA(tams::test::Narrow(c.path).c_str(), nullptr);
      if (way == kSink) hr = sink->SetFileName(c.path.c_str(), nullptr);
      EXPECT_EQ(hr, c.refused ? kInvalidName : S_OK);
      if (c.refused) {
        EXPECT_EQ(CurFile(sink.Get()), good);
        EXPECT_EQ(ControlFile(control.Get()), good);
      }
      ASSERT_EQ(source->Deliver(second), S_OK);
      ASSERT_EQ(WaitState(media->Stop()), S_OK);
      EXPECT_EQ(Content(good), c.refused ? first + second : first);
      RemoveTree(kFolder);
    }
  }
}

// A callback that takes its time (a host that asks its user, say) runs on
// the streaming thread with the writer's locks held. A window that shows the
// path meanwhile gets it at once, whole, and it names the file the callback
// is about. The callback waits for the getter; a getter that waited for the
// callback would never return, so a watchdog ends the wait and fails.
struct SlowCallback {
  static inline HANDLE entered = nullptr;
  static inline HANDLE release = nullptr;
  static inline std::wstring text;
  static void CALLBACK Notify(const WCHAR* t, DWORD) {
    text = t;
    SetEvent(entered);
    WaitForSingleObject(release, INFINITE);
  }
};

TEST_F(FileSinkGraph, PathGettersAnswerWhileASlowCallbackRuns) {
  Ref<IDocumentedControl> control;
  ASSERT_EQ(writer->QueryInterface(FromText(kControlText), control.Put()), S_OK);
  const std::wstring path = kFolder + L"\\slow.ts", segment = kFolder + L"\\slow_1.ts";
  const struct {
    const char* what;
    DWORD flags;
    std::wstring text, current;  // announced; what the getters must give
  } cases[] = {
      {"status F", 0, L"F", path},
      {"a new segment", 1, segment, segment},
  };
  const struct {
    const char* what;
    std::wstring (*get)(IDocumentedControl*, IFileSinkFilter*);
  } getters[] = {
      {"GetFileName", [](IDocumentedControl* c, IFileSinkFilter*) { return ControlFile(c); }},
      {"GetCurFile", [](IDocumentedControl*, IFileSinkFilter* s) { return CurFile(s); }},
      {"GetFileNameA",
       [](IDocumentedControl* c, IFileSinkFilter*) {
         char narrow[260] = {};
         const HRESULT hr = c->GetFileNameA(narrow, nullptr);
         return hr == S_OK ? tams::test::Wide(narrow) : L"<" + std::to_wstring(hr) + L">";
       }},
  };
  SlowCallback::entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SlowCallback::release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (const auto& c : cases) {
    for (const auto& getter : getters) {
      SCOPED_TRACE(std::string(c.what) + ", " + getter.what);
      ResetEvent(SlowCallback::entered);
      ResetEvent(SlowCallback::release);
      SlowCallback::text.clear();
      ASSERT_EQ(control->SetNotifyCallbackEx(&SlowCallback::Notify, 0), S_OK);
      ASSERT_EQ(control->SetWriteFlags(c.flags, nullptr), S_OK);
      ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
      ASSERT_EQ(control->SetSegmentLength(1, nullptr), S_OK);  // 1 KB: the first sample reaches it
      ASSERT_EQ(WaitState(media->Run()), S_OK);

      std::thread streaming([this] { source->Deliver(Pattern(1024, 7)); });
      ASSERT_EQ(WaitForSingleObject(SlowCallback::entered, 30000), WAIT_OBJECT_0);
      auto answer = std::async(std::launch::async, [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::wstring got = getter.get(control.Get(), sink.Get());
        CoUninitialize();
        return got;
      });
      const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      EXPECT_TRUE(answered) << "the getter waited for the callback";
      SetEvent(SlowCallback::release);
      streaming.join();
      EXPECT_EQ(answer.get(), c.current);
      EXPECT_EQ(SlowCallback::text, c.text);
      ASSERT_EQ(WaitState(media->Stop()), S_OK);
      ASSERT_EQ(control->SetNotifyCallbackEx(nullptr, 0), S_OK);
      RemoveTree(kFolder);
    }
  }
  CloseHandle(SlowCallback::entered);
  CloseHandle(SlowCallback::release);
}

// A pull-mode reader connects to "Input", since the pin takes any type,
// but pushes nothing: a host must put a parser between them.
TEST(FileSinkPull, AReaderAloneConnectsButDeliversNothing) {
  const std::wstring folder = L"c:\\tamssink-pull", source = folder + L"\\input.bin";
  const std::wstring path = folder + L"\\pulled.ts";
  RemoveTree(folder);
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteAll(source, Pattern(300000, 4)));
  Ref<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.Put()),
            S_OK);
  Ref<IMediaControl> media;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, media.Put()), S_OK);
  Ref<IBaseFilter> reader, writer;
  ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reader.Put()),
            S_OK);
  Ref<IFileSourceFilter> load;
  ASSERT_EQ(reader->QueryInterface(IID_IFileSourceFilter, load.Put()), S_OK);
  ASSERT_EQ(load->Load(source.c_str(), nullptr), S_OK);
  ASSERT_EQ(Create(nullptr, IID_IBaseFilter, writer.Put()), S_OK);
  Ref<IFileSinkFilter> sink;
  ASSERT_EQ(writer->QueryInterface(FromText(kFileSinkText), sink.Put()), S_OK);
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(reader.Get(), L"reader"), S_OK);
  ASSERT_EQ(graph->AddFilter(writer.Get(), L"writer"), S_OK);
  Ref<IEnumPins> pins;
  ASSERT_EQ(reader->EnumPins(pins.PutTyped()), S_OK);
  Ref<IPin> output, input;
  ASSERT_EQ(pins->Next(1, output.PutTyped(), nullptr), S_OK);
  ASSERT_EQ(writer->FindPin(L"Input", input.PutTyped()), S_OK);
  ASSERT_EQ(graph->ConnectDirect(output.Get(), input.Get(), nullptr), S_OK);

  ASSERT_TRUE(SUCCEEDED(media->Run()));
  EXPECT_EQ(tams::test::CountOf(tams::test::TakeEvents(graph.Get()), 0x01), 0);  // EC_COMPLETE
  media->Stop();
  EXPECT_EQ(Content(path), "tamsolite");
  graph->RemoveFilter(reader.Get());
  graph->RemoveFilter(writer.Get());
  sink.Reset();
  RemoveTree(folder);
}

// Bit 0x10 (FW_FLAG_COALESCE): the same samples and calls through Wine's
// graph, recorded with and without it, leave the same files with the same
// bytes; a reader with sharing (bit 8) sees a quiet stream's every byte
// within the timer's bound, waited for by polling under a watchdog.
TEST_F(FileSinkGraph, GatheringRecordsTheFilesOfTheDefaultPath) {
  Ref<tams::documented::IDocumentedControl5> control;
  ASSERT_EQ(writer->QueryInterface(FromText(tams::documented::kControl5Text), control.Put()), S_OK);
  std::vector<std::pair<std::wstring, std::string>> recorded[2];
  for (int gather = 0; gather < 2; ++gather) {
    SCOPED_TRACE(gather);
    const std::wstring folder = kFolder + (gather ? L"\\gathered" : L"\\plain");
    ASSERT_EQ(control->SetWriteFlags(1 | 8 | (gather ? 0x10 : 0), nullptr), S_OK);
    ASSERT_EQ(sink->SetFileName((folder + L"\\take.ts").c_str(), nullptr), S_OK);
    ASSERT_EQ(control->SetSegmentLength(3, nullptr), S_OK);
    ASSERT_EQ(WaitState(media->Run()), S_OK);
    unsigned index = 0;
    auto deliver = [&](unsigned count, std::size_t size) {
      for (unsigned i = 0; i < count; ++i) ASSERT_EQ(source->Deliver(Pattern(size, ++index)), S_OK);
    };
    deliver(1, 5);  // shorter than the head marker
    deliver(40, 188);
    ASSERT_EQ(control->PauseWriting(), S_OK);
    deliver(3, 188);
    ASSERT_EQ(control->ResumeWriting(), S_OK);
    deliver(7, 188);
    ASSERT_EQ(WaitState(media->Pause()), S_OK);
    ASSERT_EQ(WaitState(media->Run()), S_OK);
    deliver(9, 188);
    ASSERT_EQ(control->SwitchFile((folder + L"\\other.ts").c_str()), S_OK);
    deliver(4, 188);
    // A quiet stream: the reader sees its last bytes without anything else
    // pushing them out.
    const std::string last = Pattern(188, 1000);
    ASSERT_EQ(source->Deliver(last), S_OK);
    DWORD error = 0;
    HANDLE reader = OpenExisting(folder + L"\\other.ts", GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &error);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << error;
    std::string seen;
    const DWORD watchdog = GetTickCount() + 30000;
    while (seen.size() < 5 * 188 && GetTickCount() < watchdog) {
      seen += ReadOn(reader);
      if (seen.size() < 5 * 188) Sleep(1);  // polling, not waiting a fixed time
    }
    CloseHandle(reader);
    ASSERT_EQ(seen.size(), 5u * 188);
    EXPECT_EQ(seen.substr(4 * 188), last);
    deliver(1, 70000);
    ASSERT_EQ(control->RestartWriting(), S_OK);
    deliver(30, 188);
    ASSERT_EQ(source->DeliverEndOfStream(), S_OK);
    EXPECT_TRUE(Completed(5000));
    ASSERT_EQ(WaitState(media->Stop()), S_OK);
    for (const std::wstring& name : ListFiles(folder)) {
      recorded[gather].emplace_back(name, Content(folder + L"\\" + name));
    }
  }
  EXPECT_GT(recorded[0].size(), 3u);
  EXPECT_TRUE(recorded[0] == recorded[1]) << "the same files, the same bytes";
}

}  // namespace
