// Helpers of the COM tests: the module under test loaded from the path the
// test runner passes, Wine's filter graph with the test source connected to
// the filter's "Input" and a deadlock watchdog; the file and byte helpers
// come with it.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>

#include <string>

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "base/Handles.h"
#include "include/TamsFileWrite.h"
#include "tests/support/Bytes.h"
#include "tests/support/GraphEvents.h"
#include "tests/support/PublishedIds.h"
#include "tests/support/TestSource.h"
#include "tests/support/WinFiles.h"

namespace tams::test {

using base::ComPtr;

// The module's path as Wine sees it (from the first argument of the test).
const std::wstring& ModulePath();
void SetModulePathFromArgument(const char* unixPath);

// The module loaded with LoadLibrary and its four entry points.
struct CModule {
  static CModule& Get();
  HMODULE handle = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
  HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;
};

// Creates an object of the module through its class factory.
HRESULT CreateFromModule(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);
// The filter, by its published class and fourth control identifier.
ComPtr<ITamsFileWrite4> CreateDump();

// The filter with its IBaseFilter and its "Input" pin, outside a graph.
struct CFilterInput {
  ComPtr<ITamsFileWrite4> dump;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
};
// Fails the running test when a step fails.
void MakeFilterInput(CFilterInput* made);

// ---- References ----
// The count the object keeps now: what the Release after one AddRef returns.
inline LONG RefCount(IUnknown* unknown) {
  unknown->AddRef();
  return static_cast<LONG>(unknown->Release());
}
// Gives up the reference `p` holds and returns what its Release returned: 0
// when it was the last one.
template <typename T>
ULONG FinalRelease(ComPtr<T>& p) {
  return p.detach()->Release();
}

// ---- Graph ----
// Wine's Filter Graph Manager with a test source and a filter from the
// module, the source's output connected to "Input".
class CGraph {
 public:
  explicit CGraph(long bufferBytes = 65536);
  // The same with an object the test made, such as one on a storage of its
  // own, in place of the module's.
  CGraph(ComPtr<ITamsFileWrite4> object, long bufferBytes = 65536);
  ~CGraph();
  HRESULT Connect();  // ConnectDirect through the graph
  HRESULT Run();      // each waits until the state is reached
  HRESULT Pause();
  HRESULT Stop();
  // Events with `code` raised so far, draining the queue (TakeEvents).
  int CountEvents(long code);
  // Stops the graph, takes both filters out of it and lets go of everything
  // held; returns what the object's last Release returned, 0 unless a
  // reference leaked. The destructor does it when no test did.
  ULONG Dismantle();

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<ITamsFileWrite4> dump;
  ComPtr<IBaseFilter> dumpFilter;
  ComPtr<IPin> input;
  CTestSource* source = nullptr;  // one reference, released at the end

 private:
  void Assemble(ComPtr<ITamsFileWrite4> (*make)(ComPtr<ITamsFileWrite4>*),
                ComPtr<ITamsFileWrite4> given, long bufferBytes);
};

// A test on a CGraph in a fresh directory named after the test, emptied
// again afterwards; the graph is taken apart after the test, and no
// reference to the filter may be left by then.
class GraphTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The filter records into `name` in the directory, at `path`.
  void NameFile(const wchar_t* name);

  std::wstring dir, path;
  CGraph g;
};

// Ends the process with a failure when not disarmed within `ms`: a deadlock
// would otherwise hang the test run.
class CWatchdog {
 public:
  CWatchdog(DWORD ms, const char* what);
  ~CWatchdog();
  CWatchdog(const CWatchdog&) = delete;
  CWatchdog& operator=(const CWatchdog&) = delete;

 private:
  static DWORD WINAPI Watch(void* self);
  base::CKernelHandle m_hDisarm;
  base::CKernelHandle m_hThread;  // closed first
  DWORD m_ms;
  const char* m_pWhat;
};

}  // namespace tams::test
