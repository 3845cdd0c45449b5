// The CDump object: identity and routing, aggregation, the page list,
// teardown, and the control interface with its results and state effects,
// in Wine's filter graph with files on c:.
#include <windows.h>
#include <ocidl.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/Handles.h"
#include "tests/support/DocumentedHost.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/ImportPatch.h"
#include "tests/support/ModuleLocks.h"

namespace tams::test {
namespace {

using tams::documented::COuter;

// ---- Identity ----

TEST(DumpIdentity, FourIdentifiersGiveOnePointerOnOneState) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  EXPECT_EQ(RefCount(dump.get()), 1);
  for (const IID& id : Published().control) {
    void* p = nullptr;
    ASSERT_EQ(dump->QueryInterface(id, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(dump.get()));
    EXPECT_EQ(RefCount(dump.get()), 2);
    EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 1u);
  }
  ComPtr<ITamsFileWrite> first;
  ASSERT_EQ(dump->QueryInterface(Published().control[0], first.put_void()), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 2);
  ASSERT_EQ(first->SetWriteFlagsA(6, "ignored"), S_OK);
  DWORD flags = 0;
  EXPECT_EQ(dump->GetWriteFlags(&flags), S_OK);
  EXPECT_EQ(flags, 6u);
  first.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
}

TEST(DumpIdentity, FilterInterfacesGoToTheFilterAndUnknownIsTheObject) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ComPtr<IUnknown> unknown, unknownAgain;
  ASSERT_EQ(dump->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 2);
  ComPtr<IBaseFilter> filter;
  ComPtr<IMediaFilter> media;
  ComPtr<IPersist> persist;
  ASSERT_EQ(dump->QueryInterface(IID_IBaseFilter, filter.put_void()), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 3);  // the filter's interfaces count on the object
  ASSERT_EQ(dump->QueryInterface(IID_IMediaFilter, media.put_void()), S_OK);
  ASSERT_EQ(dump->QueryInterface(IID_IPersist, persist.put_void()), S_OK);
  EXPECT_EQ(RefCount(filter.get()), 5);
  EXPECT_EQ(static_cast<void*>(filter.get()), static_cast<void*>(media.get()));
  EXPECT_EQ(static_cast<void*>(filter.get()), static_cast<void*>(persist.get()));
  // Every interface leads back to the one identity.
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, unknownAgain.put_void()), S_OK);
  EXPECT_EQ(unknown.get(), unknownAgain.get());
  ComPtr<ITamsFileWrite4> control;
  ASSERT_EQ(filter->QueryInterface(Published().control[3], control.put_void()), S_OK);
  EXPECT_EQ(control.get(), dump.get());
  EXPECT_EQ(RefCount(dump.get()), 7);
  CLSID clsid = {};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, Published().filter));
  control.reset();
  persist.reset();
  media.reset();
  filter.reset();
  unknownAgain.reset();
  unknown.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
}

TEST(DumpIdentity, RefusedInterfacesAndNullTargets) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  const IID* refused[] = {&IID_IAMovieSetup,    &IID_IPin,
                          &IID_IMemInputPin,    &IID_IMediaSeeking,
                          &IID_IReferenceClock, &IID_IQualityControl};
  for (const IID* id : refused) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(dump->QueryInterface(*id, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  const IID* any[] = {&Published().control[3], &IID_ISpecifyPropertyPages,
                      &IID_IBaseFilter,        &IID_IPersist,
                      &IID_IUnknown,           &IID_IPin};
  for (const IID* id : any) EXPECT_EQ(dump->QueryInterface(*id, nullptr), E_POINTER);
  EXPECT_EQ(FinalRelease(dump), 0u);  // nothing refused was counted
}

TEST(DumpIdentity, MiscFlagsMarkARenderer) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ComPtr<IAMFilterMiscFlags> flags;
  ASSERT_EQ(dump->QueryInterface(IID_IAMFilterMiscFlags, flags.put_void()), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 2);
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
  flags.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
}

TEST(DumpIdentity, PagesNameThePropertyPage) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(dump->QueryInterface(IID_ISpecifyPropertyPages, pages.put_void()), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 2);
  CAUUID list = {};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(list.pElems[0], Published().page));
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  pages.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
}

TEST(DumpIdentity, ReferencesCountOnTheObjectAndReachZero) {
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CreateFromModule(Published().filter, nullptr, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  EXPECT_EQ(RefCount(unknown), 1);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(RefCount(unknown), 2);
  IPin* pin = nullptr;
  ASSERT_EQ(filter->FindPin(L"Input", &pin), S_OK);
  EXPECT_EQ(RefCount(unknown), 3);  // the pin counts on the object too
  pin->Release();
  filter->Release();
  EXPECT_EQ(unknown->Release(), 0u);
}

TEST(DumpIdentity, AggregatedReferencesGoToTheOuterObject) {
  COuter outer;
  ASSERT_EQ(CreateFromModule(Published().filter, &outer, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  EXPECT_EQ(outer.count, 1);
  // Aggregation asks for IUnknown only: another interface is none of the
  // inner unknown's.
  void* refused = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateFromModule(Published().filter, &outer, Published().control[3], &refused),
            static_cast<HRESULT>(0x80004002));  // E_NOINTERFACE
  EXPECT_EQ(refused, nullptr);

  ITamsFileWrite4* control = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(Published().control[3], reinterpret_cast<void**>(&control)),
            S_OK);
  EXPECT_EQ(outer.count, 2);
  control->AddRef();
  EXPECT_EQ(outer.count, 3);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(outer.count, 4);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(&outer));  // the aggregate's identity
  EXPECT_EQ(outer.count, 5);
  unknown->Release();
  filter->Release();
  control->Release();
  control->Release();
  EXPECT_EQ(outer.count, 1);
  EXPECT_EQ(outer.inner->Release(), 0u);  // the inner object goes
}

// ---- Teardown ----

TEST(DumpLifecycle, TeardownWithAnOpenFileClosesItAndCallsNoCallback) {
  const std::wstring dir = FreshDirectory("teardown");
  static std::atomic<int> calls{0};
  calls = 0;
  {
    ComPtr<ITamsFileWrite4> dump = CreateDump();
    ASSERT_TRUE(dump);
    ASSERT_EQ(dump->SetNotifyCallback([](const WCHAR*) CALLBACK { ++calls; }), S_OK);
    ASSERT_EQ(dump->SetFileName((dir + L"\\open.mpg").c_str(), nullptr), S_OK);
    ASSERT_EQ(dump->RestartWriting(), S_OK);  // opens without a graph
    // Open and unshared while the object lives.
    {
      const base::CFileHandle probe(CreateFileW((dir + L"\\open.mpg").c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
      EXPECT_EQ(probe.get(), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(FinalRelease(dump), 0u);
  }
  EXPECT_TRUE(FileHolds(dir + L"\\open.mpg", "tamsolite"));
  EXPECT_TRUE(DeleteFileW((dir + L"\\open.mpg").c_str()));  // closed
  EXPECT_EQ(calls.load(), 0);
  RemoveTree(dir);
}

TEST(DumpLifecycle, NewObjectStartsWithTheDefaultPathAndNothingOpen) {
  DeleteFileW(L"c:\\tamsdump.mpg");
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  WCHAR path[261];
  ASSERT_EQ(dump->GetFileName(path, nullptr), S_OK);
  EXPECT_STREQ(path, L"c:\\tamsdump.mpg");
  DWORD flags = 99;
  ASSERT_EQ(dump->GetWriteFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  BOOL stopped = 9, paused = 9;
  EXPECT_EQ(dump->GetStopState(&stopped), S_OK);
  EXPECT_EQ(dump->GetPauseState(&paused), S_OK);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(paused, 0);
  EXPECT_EQ(dump->PauseWriting(), E_FAIL);  // no file open
  EXPECT_FALSE(FileExists(L"c:\\tamsdump.mpg"));
  EXPECT_EQ(FinalRelease(dump), 0u);
}

// ---- Control interface without a graph ----

TEST(DumpControl, NullPointers) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->SetFileName(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(dump->GetFileName(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(dump->SetFileNameA(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(dump->GetWriteFlags(nullptr), E_FAIL);
  EXPECT_EQ(dump->GetSegmentLength(nullptr), E_FAIL);
  EXPECT_EQ(dump->GetStopState(nullptr), E_POINTER);
  EXPECT_EQ(dump->GetPauseState(nullptr), E_POINTER);
  EXPECT_EQ(dump->GetByteCounts(nullptr, nullptr), S_OK);
  EXPECT_EQ(dump->SetSegmentLength(100, nullptr), S_OK);
  EXPECT_EQ(dump->SetWriteFlagsA(1, nullptr), S_OK);
  EXPECT_EQ(dump->GetFileNameA(nullptr, nullptr), S_OK);
  EXPECT_EQ(FinalRelease(dump), 0u);
}

TEST(DumpControl, PathsWideAndNarrow) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->SetFileName(L"c:\\rec\\show.mpg", nullptr), S_OK);
  char narrow[260];
  ASSERT_EQ(dump->GetFileNameA(narrow, nullptr), S_OK);
  EXPECT_STREQ(narrow, "c:\\rec\\show.mpg");

  struct Case {
    std::size_t length;  // whole path, "c:\" included
    bool narrowForm;
    HRESULT expected;
  };
  const Case cases[] = {
      {259, true, S_OK},
      {260, true, static_cast<HRESULT>(0x800700CE)},  // does not convert into 260 units
      {260, false, S_OK},
      {261, false, static_cast<HRESULT>(0x800700CE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.narrowForm ? " narrow" : " wide"));
    ASSERT_EQ(dump->SetFileName(L"c:\\before.mpg", nullptr), S_OK);
    const std::string path = "c:\\" + std::string(c.length - 7, 'n') + ".mpg";
    ASSERT_EQ(path.size(), c.length);
    const HRESULT hr = c.narrowForm ? dump->SetFileNameA(path.c_str(), nullptr)
                                    : dump->SetFileName(Wide(path).c_str(), nullptr);
    EXPECT_EQ(hr, c.expected);
    WCHAR stored[261];
    ASSERT_EQ(dump->GetFileName(stored, nullptr), S_OK);
    EXPECT_EQ(std::wstring(stored), c.expected == S_OK ? Wide(path) : L"c:\\before.mpg");
  }

  // A stored path of 260 characters does not fit the narrow buffer with its
  // terminator: nothing cut, an empty string and a failure.
  ASSERT_EQ(dump->SetFileName(Wide("c:\\" + std::string(253, 'n') + ".mpg").c_str(), nullptr),
            S_OK);
  char small[261];
  memset(small, 'x', sizeof(small));
  EXPECT_TRUE(FAILED(dump->GetFileNameA(small, nullptr)));
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(small[260], 'x');
  EXPECT_EQ(FinalRelease(dump), 0u);
}

// The module's conversion of a narrow path standing in for one that fails
// without saying why (no last error): the path is refused with a failure,
// never S_OK, and nothing changes.
struct CSilentConversion {
  static int WINAPI Convert(UINT, DWORD, LPCCH, int, LPWSTR, int) {
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  CSilentConversion()
      : original(tams::test::PatchImport(CModule::Get().handle, "kernel32.dll",
                                         "MultiByteToWideChar",
                                         reinterpret_cast<void*>(&Convert))) {}
  ~CSilentConversion() {
    if (original != nullptr) {
      tams::test::PatchImport(CModule::Get().handle, "kernel32.dll", "MultiByteToWideChar",
                              original);
    }
  }
  void* const original;
};

TEST(DumpControl, ANarrowPathThatFailsToConvertSilentlyIsRefused) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->SetFileName(L"c:\\before.mpg", nullptr), S_OK);
  HRESULT hr = S_OK;
  {
    CSilentConversion silent;
    ASSERT_NE(silent.original, nullptr) << "no import of MultiByteToWideChar to stand in for";
    hr = dump->SetFileNameA("c:\\after.mpg", nullptr);
  }
  EXPECT_EQ(hr, E_FAIL);
  WCHAR stored[261];
  ASSERT_EQ(dump->GetFileName(stored, nullptr), S_OK);
  EXPECT_EQ(std::wstring(stored), L"c:\\before.mpg");
  EXPECT_EQ(FinalRelease(dump), 0u);
}

TEST(DumpControl, NoPathStoredAfterStopWriting) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->StopWriting(), S_OK);
  WCHAR wide[261];
  wmemset(wide, L'x', 261);
  EXPECT_EQ(dump->GetFileName(wide, nullptr), E_FAIL);
  EXPECT_EQ(wide[0], 0);
  char narrow[260];
  memset(narrow, 'x', sizeof(narrow));
  EXPECT_EQ(dump->GetFileNameA(narrow, nullptr), E_FAIL);
  EXPECT_EQ(narrow[0], 0);
  EXPECT_EQ(dump->GetFileNameA(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(FinalRelease(dump), 0u);
}

TEST(DumpControl, SegmentLengthFlagsAndCounters) {
  const std::wstring dir = FreshDirectory("segment");
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->SetFileName((dir + L"\\a.mpg").c_str(), nullptr), S_OK);
  ULONGLONG effective = 0, requested = 0;
  ASSERT_EQ(dump->SetSegmentLength(10240, &effective), S_OK);
  EXPECT_EQ(effective, 10240u);
  ASSERT_EQ(dump->GetSegmentLength(&requested), S_OK);
  EXPECT_EQ(requested, 10240u);

  ASSERT_EQ(dump->SetWriteFlagsA(FW_FLAG_SEGMENT | 0x100, "x"), S_OK);
  DWORD flags = 0;
  ASSERT_EQ(dump->GetWriteFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0x101u);
  ASSERT_EQ(dump->SetWriteFlags(FW_FLAG_FLUSH, L"anything"), S_OK);
  ASSERT_EQ(dump->GetWriteFlags(&flags), S_OK);
  EXPECT_EQ(flags, 4u);

  ULONGLONG file = 1, total = 1;
  ASSERT_EQ(dump->GetByteCounts(&file, &total), S_OK);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(total, 0u);
  ASSERT_EQ(dump->RestartWriting(), S_OK);
  ASSERT_EQ(dump->GetByteCounts(&file, &total), S_OK);
  EXPECT_EQ(file, 9u);  // the head marker
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(FinalRelease(dump), 0u);
  RemoveTree(dir);
}

TEST(DumpControl, PauseResumeStopRestartStates) {
  const std::wstring dir = FreshDirectory("states");
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->SetFileName((dir + L"\\s.mpg").c_str(), nullptr), S_OK);
  EXPECT_EQ(dump->ResumeWriting(), E_FAIL);
  EXPECT_EQ(dump->PauseWriting(), E_FAIL);  // no file yet
  ASSERT_EQ(dump->RestartWriting(), S_OK);
  EXPECT_EQ(dump->PauseWriting(), S_OK);
  EXPECT_EQ(dump->PauseWriting(), E_FAIL);
  BOOL state = 0;
  ASSERT_EQ(dump->GetPauseState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(dump->ResumeWriting(), S_OK);
  EXPECT_EQ(dump->ResumeWriting(), E_FAIL);
  ASSERT_EQ(dump->GetPauseState(&state), S_OK);
  EXPECT_EQ(state, 0);

  ASSERT_EQ(dump->StopWriting(), S_OK);
  ASSERT_EQ(dump->GetStopState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(dump->PauseWriting(), E_FAIL);  // the file is closed
  ASSERT_EQ(dump->RestartWriting(), S_OK);  // no path: nothing opens
  ASSERT_EQ(dump->GetStopState(&state), S_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(dump->PauseWriting(), E_FAIL);

  // SetFileName clears a pause.
  ASSERT_EQ(dump->SetFileName((dir + L"\\t.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(dump->RestartWriting(), S_OK);
  ASSERT_EQ(dump->PauseWriting(), S_OK);
  ASSERT_EQ(dump->SetFileName((dir + L"\\u.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(dump->GetPauseState(&state), S_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(FinalRelease(dump), 0u);
  RemoveTree(dir);
}

// ---- Control interface in a graph ----

class DumpGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(g.Connect(), S_OK);
  }
  std::wstring Path(const char* name) { return dir + L"\\" + Wide(name); }
};

TEST_F(DumpGraph, CallbackChangesOnlyWhileNotRunning) {
  FileWriteNotifyProc plain = [](const WCHAR*) CALLBACK {};
  FileWriteNotifyExProc extended = [](const WCHAR*, DWORD) CALLBACK {};
  EXPECT_EQ(g.dump->SetNotifyCallback(plain), S_OK);
  ASSERT_EQ(g.Pause(), S_OK);
  EXPECT_EQ(g.dump->SetNotifyCallbackEx(extended, 7), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  EXPECT_EQ(g.dump->SetNotifyCallback(nullptr), E_FAIL);
  EXPECT_EQ(g.dump->SetNotifyCallbackEx(nullptr, 0), E_FAIL);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_EQ(g.dump->SetNotifyCallback(nullptr), S_OK);
}

TEST_F(DumpGraph, TheExtendedCallbackWinsAndIsRestoredAfterARefusal) {
  static std::wstring seenPlain, seenEx;
  static DWORD seenContext = 0;
  seenPlain.clear();
  seenEx.clear();
  ASSERT_EQ(g.dump->SetNotifyCallback([](const WCHAR* t) CALLBACK { seenPlain += t; }), S_OK);
  ASSERT_EQ(g.dump->SetNotifyCallbackEx(
                [](const WCHAR* t, DWORD c) CALLBACK {
                  seenEx += t;
                  seenContext = c;
                },
                42),
            S_OK);
  ASSERT_EQ(g.dump->SetFileName(Path("f.mpg").c_str(), nullptr), S_OK);
  ULONGLONG effective = 0;
  ASSERT_EQ(g.dump->SetSegmentLength(1, &effective), S_OK);  // 1 KB, then finished
  ASSERT_EQ(g.Run(), S_OK);
  EXPECT_EQ(g.dump->SetNotifyCallbackEx(nullptr, 0), E_FAIL);
  ASSERT_EQ(g.source->Deliver(Pattern(2048, 1)), S_OK);
  EXPECT_EQ(seenEx, L"F");
  EXPECT_EQ(seenContext, 42u);
  EXPECT_EQ(seenPlain, L"");
}

TEST_F(DumpGraph, PauseResumeStopRestartWhileTheGraphRuns) {
  ASSERT_EQ(g.dump->SetFileName(Path("one.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  const std::string a = Pattern(1000, 1), b = Pattern(1500, 2), c = Pattern(700, 3),
                    d = Pattern(300, 4), e = Pattern(900, 5);
  ASSERT_EQ(g.source->Deliver(a), S_OK);
  ASSERT_EQ(g.dump->PauseWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(b), S_OK);  // discarded, answered S_OK
  ASSERT_EQ(g.dump->ResumeWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(c), S_OK);
  ULONGLONG file = 0, total = 0;
  ASSERT_EQ(g.dump->GetByteCounts(&file, &total), S_OK);
  EXPECT_EQ(file, 9 + a.size() + c.size());  // the marker counts, though overwritten
  EXPECT_EQ(total, a.size() + c.size());

  ASSERT_EQ(g.dump->StopWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(d), S_OK);  // stopped: discarded
  EXPECT_TRUE(FileHolds(Path("one.mpg"), a + c));
  ASSERT_EQ(g.dump->RestartWriting(), S_OK);  // no path stored: no file
  ASSERT_EQ(g.source->Deliver(d), S_OK);
  EXPECT_EQ(ListFiles(dir).size(), 1u);

  ASSERT_EQ(g.dump->SetFileName(Path("two.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.source->Deliver(d), S_OK);  // no file open until the restart
  ASSERT_EQ(g.dump->RestartWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(e), S_OK);
  ASSERT_EQ(g.dump->GetByteCounts(&file, &total), S_OK);
  EXPECT_EQ(file, 9 + e.size());
  EXPECT_EQ(total, e.size());
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(Path("two.mpg"), e));
  EXPECT_TRUE(FileHolds(Path("one.mpg"), a + c));
}

// The bytes are in the file whether or not the pause flushed them: the
// flush is counted at the storage by
// DumpOnFullVolume.PauseFlushesThroughTheStorageOnlyWithTheFlushFlag (the
// object on a storage of the test's) and EngineTest.PauseFlushesOnlyWithTheFlushFlag.
// This is the same pause on the system's storage, which loses nothing.
TEST_F(DumpGraph, PauseWithFlushFlagKeepsWhatWasWritten) {
  ASSERT_EQ(g.dump->SetFileName(Path("flush.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetWriteFlags(FW_FLAG_FLUSH, nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  const std::string a = Pattern(4096, 9);
  ASSERT_EQ(g.source->Deliver(a), S_OK);
  ASSERT_EQ(g.dump->PauseWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(a), S_OK);  // discarded
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(Path("flush.mpg"), a));
}

// A callback that calls into the object on the streaming thread while
// another thread stops the graph: the stop waits for the sample in progress,
// so nothing the callback calls may wait on the stop. The callback makes its
// calls once the stopping thread waits for a lock this thread holds.
struct CallbackProbe {
  static inline ITamsFileWrite4* dump = nullptr;
  static inline base::CKernelHandle inCallback;
  static inline std::atomic<DWORD> stopper{0};  // the stopping thread, once it is one
  static inline std::atomic<int> answered{0};
  // SetNotifyCallbackEx, GetByteCounts, GetPauseState, GetFileName
  static inline HRESULT results[4] = {};
  static inline ULONGLONG total = 1;
  static inline BOOL paused = 1;
  static inline WCHAR path[261] = {};
};

TEST_F(DumpGraph, CallbackCallingBackDuringAGraphStopDoesNotDeadlock) {
  ASSERT_TRUE(WatchModuleLocks());
  CallbackProbe::dump = g.dump.get();
  CallbackProbe::inCallback.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CallbackProbe::stopper = 0;
  CallbackProbe::answered = 0;
  ASSERT_EQ(g.dump->SetNotifyCallbackEx(
                [](const WCHAR*, DWORD) CALLBACK {
                  SetEvent(CallbackProbe::inCallback.get());
                  // The stop has reached the filter and waits for this thread.
                  while (!IsWaitingForModuleLock(CallbackProbe::stopper)) SwitchToThread();
                  ITamsFileWrite4* dump = CallbackProbe::dump;
                  ComPtr<IBaseFilter> filter;
                  ComPtr<ISpecifyPropertyPages> pages;
                  if (dump->QueryInterface(IID_IBaseFilter, filter.put_void()) == S_OK)
                    ++CallbackProbe::answered;
                  if (dump->QueryInterface(IID_ISpecifyPropertyPages, pages.put_void()) == S_OK) {
                    CAUUID list = {};
                    if (pages->GetPages(&list) == S_OK) ++CallbackProbe::answered;
                    CoTaskMemFree(list.pElems);
                  }
                  FILTER_STATE state;
                  if (filter && filter->GetState(0, &state) == S_OK) ++CallbackProbe::answered;
                  // Still running: the stop has changed nothing yet.
                  CallbackProbe::results[0] = dump->SetNotifyCallbackEx(nullptr, 0);
                  CallbackProbe::results[1] = dump->GetByteCounts(nullptr, &CallbackProbe::total);
                  CallbackProbe::results[2] = dump->GetPauseState(&CallbackProbe::paused);
                  CallbackProbe::results[3] = dump->GetFileName(CallbackProbe::path, nullptr);
                },
                0),
            S_OK);
  ASSERT_EQ(g.dump->SetFileName(Path("cb.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  CWatchdog watchdog(20000, "stop during a callback");
  std::thread stream([&] { g.source->Deliver(Pattern(2048, 1)); });
  ASSERT_EQ(WaitForSingleObject(CallbackProbe::inCallback.get(), 10000), WAIT_OBJECT_0);
  std::thread stopper([&] {
    CallbackProbe::stopper = GetCurrentThreadId();
    g.control->Stop();
  });
  stopper.join();
  stream.join();
  EXPECT_EQ(CallbackProbe::answered.load(), 3);
  EXPECT_EQ(CallbackProbe::results[0], E_FAIL) << "a callback is not changed while running";
  EXPECT_EQ(CallbackProbe::results[1], S_OK);
  EXPECT_EQ(CallbackProbe::total, 0u) << "\"F\" at the first buffer, which is dropped";
  EXPECT_EQ(CallbackProbe::results[2], S_OK);
  EXPECT_EQ(CallbackProbe::paused, 0);
  EXPECT_EQ(CallbackProbe::results[3], S_OK);
  EXPECT_EQ(std::wstring(CallbackProbe::path), Path("cb.mpg")) << "the file that finished";
  CallbackProbe::inCallback.reset();
}

// ---- Gathering, the timer held off ----

// The module's WriteFile refused, with nothing written, on every thread but
// the test's own. The filter's timer keeps a run whose write landed nothing,
// so what a teardown finds gathered is certain rather than a race with the
// timer's 100 ms.
struct CTimerHeldOff {
  using WriteProc = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  static inline WriteProc write = nullptr;
  static inline std::atomic<DWORD> allowed{0};
  static inline std::atomic<int> refused{0};
  static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD length, LPDWORD done,
                           LPOVERLAPPED overlapped) {
    if (GetCurrentThreadId() == allowed.load()) return write(file, data, length, done, overlapped);
    if (done != nullptr) *done = 0;
    ++refused;
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  CTimerHeldOff() : original(Patch()) {}
  ~CTimerHeldOff() {
    if (original != nullptr)
      PatchImport(CModule::Get().handle, "kernel32.dll", "WriteFile", original);
  }
  static void* Patch() {
    write = reinterpret_cast<WriteProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile")));
    allowed = GetCurrentThreadId();
    refused = 0;
    return PatchImport(CModule::Get().handle, "kernel32.dll", "WriteFile",
                       reinterpret_cast<void*>(&Write));
  }
  void* const original;
};

// A running graph that gathers (bit 0x10) into take.ts, the timer held off.
class DumpGathering : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.dump->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(g.dump->SetWriteFlags(0x10, nullptr), S_OK);  // FW_FLAG_COALESCE
    held.emplace();
    ASSERT_NE(held->original, nullptr) << "no import of WriteFile to stand in for";
    ASSERT_EQ(g.Run(), S_OK);  // opens the file on this thread
  }
  void TearDown() override {
    EXPECT_EQ(g.Dismantle(), 0u);
    held.reset();
    RemoveTree(dir);
  }

  const std::wstring dir = FreshDirectory("gathering"), path = dir + L"\\take.ts";
  CGraph g;
  std::optional<CTimerHeldOff> held;  // gone before the graph
};

// A host that lets go of a running graph without stopping it, 188-byte
// packets gathered and none of them written yet: the file holds them all.
// Wine's graph stops its filters as it goes, so here the state change
// writes them; the object's own end does it where nothing stopped it.
TEST_F(DumpGathering, TearingDownARunningGraphWritesWhatIsGathered) {
  std::string expected;
  for (unsigned i = 1; i <= 40; ++i) {
    const std::string packet = Pattern(188, i);
    ASSERT_EQ(g.source->Deliver(packet), S_OK);
    expected += packet;
  }
  EXPECT_EQ(SizeOf(path), 9) << "the head marker alone: every packet is gathered";
  g.input.reset();
  g.events.reset();
  g.control.reset();
  g.graph.reset();
  EXPECT_EQ(g.Dismantle(), 0u);
  EXPECT_TRUE(FileHolds(path, expected));
}

// The timer's write of a file's first run fails with nothing landed, the run
// shorter than the head marker: the write that takes it later still cuts the
// marker's tail.
TEST_F(DumpGathering, ARunTheTimerCouldNotWriteLeavesNoMarkerTail) {
  const std::string packet = Pattern(4, 1);
  ASSERT_EQ(g.source->Deliver(packet), S_OK);
  const DWORD watchdog = GetTickCount() + 30000;
  while (CTimerHeldOff::refused.load() == 0 && GetTickCount() < watchdog) Sleep(1);
  ASSERT_GT(CTimerHeldOff::refused.load(), 0) << "the timer never tried";
  EXPECT_EQ(SizeOf(path), 9);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, packet));
}

}  // namespace
}  // namespace tams::test

namespace tams::test {
namespace {

// Runs only as dump_object_tests_cp932, whose locale gives Wine the
// double-byte ANSI code page 932; the other entry leaves it out.
TEST(DumpNarrowCodePage, UnconvertiblePathChangesNothing) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "ANSI code page " << GetACP()
                 << ", not 932: Wine took no Japanese locale from LC_ALL=ja_JP.UTF-8";
  }
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  const std::wstring dir = FreshDirectory("cp932");
  ASSERT_EQ(dump->SetFileName((dir + L"\\before.mpg").c_str(), nullptr), S_OK);
  ASSERT_EQ(dump->RestartWriting(), S_OK);
  ASSERT_EQ(dump->PauseWriting(), S_OK);
  // A lead byte without its trail byte.
  EXPECT_EQ(dump->SetFileNameA("c:\\tamstest\\cp932\\\x81.mpg", nullptr),
            static_cast<HRESULT>(0x80070459));  // ERROR_NO_UNICODE_TRANSLATION, folded
  WCHAR stored[261];
  ASSERT_EQ(dump->GetFileName(stored, nullptr), S_OK);
  EXPECT_EQ(std::wstring(stored), dir + L"\\before.mpg");
  BOOL paused = 0;
  ASSERT_EQ(dump->GetPauseState(&paused), S_OK);
  EXPECT_EQ(paused, 1);  // SetFileName would have cleared it

  // A valid double-byte character converts, and back.
  ASSERT_EQ(dump->SetFileNameA("c:\\tamstest\\cp932\\\x82\xa0.mpg", nullptr), S_OK);
  ASSERT_EQ(dump->GetFileName(stored, nullptr), S_OK);
  EXPECT_EQ(std::wstring(stored), dir + L"\\\x3042.mpg");
  char narrow[260];
  ASSERT_EQ(dump->GetFileNameA(narrow, nullptr), S_OK);
  EXPECT_STREQ(narrow, "c:\\tamstest\\cp932\\\x82\xa0.mpg");
  EXPECT_EQ(FinalRelease(dump), 0u);
  RemoveTree(dir);
}

}  // namespace
}  // namespace tams::test
