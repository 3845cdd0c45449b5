/*
 * Loads the module under test by path and builds what the graph tests run on. The module path has
 * to be set before the first CModule::Get, which loads once and keeps the result. CreateDump makes
 * the filter through the module's own class factory, CGraph joins it to a test source in a filter
 * graph, and GraphTest wraps that in a fresh directory and a check that no reference is left over.
 * CWatchdog ends the process when a guarded step hangs.
 */
#include "tests/support/GraphHelpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tams::test {

namespace {

std::wstring g_modulePath;

// Through void(*)(): GetProcAddress's type says nothing of the export's.
template <typename F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

const std::wstring& ModulePath() { return g_modulePath; }

void SetModulePathFromArgument(const char* unixPath) {
  // Relies on Wine's usual mapping of Z: to the Unix root, so the argument should be absolute:
  // /tmp/a.dll becomes Z:\tmp\a.dll.
  std::string path(unixPath);
  std::replace(path.begin(), path.end(), '/', '\\');
  g_modulePath = L"Z:" + Wide(path);
}

CModule& CModule::Get() {
  // Initialised on the first call only, and a failed load is kept as well: later calls get the
  // same null handle and entries without trying again.
  static CModule module = [] {
    CModule m;
    m.handle = LoadLibraryW(ModulePath().c_str());
    if (m.handle != nullptr) {
      m.getClassObject = Export<decltype(m.getClassObject)>(m.handle, "DllGetClassObject");
      m.canUnloadNow = Export<decltype(m.canUnloadNow)>(m.handle, "DllCanUnloadNow");
      m.registerServer = Export<decltype(m.registerServer)>(m.handle, "DllRegisterServer");
      m.unregisterServer = Export<decltype(m.unregisterServer)>(m.handle, "DllUnregisterServer");
    }
    return m;
  }();
  return module;
}

HRESULT CreateFromModule(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) {
  CModule& module = CModule::Get();
  if (module.getClassObject == nullptr) return E_UNEXPECTED;
  ComPtr<IClassFactory> factory;
  HRESULT hr = module.getClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

ComPtr<ITamsFileWrite4> CreateDump() {
  ComPtr<ITamsFileWrite4> dump;
  // The result code is dropped; callers see a failure as an empty pointer and test for that.
  CreateFromModule(Published().filter, nullptr, Published().control[3], dump.put_void());
  return dump;
}

// A failed ASSERT leaves only this function, so the caller must check for a fatal failure before
// it uses the pin.
void MakeFilterInput(CFilterInput* made) {
  made->dump = CreateDump();
  ASSERT_TRUE(made->dump);
  ASSERT_EQ(made->dump->QueryInterface(IID_IBaseFilter, made->filter.put_void()), S_OK);
  ASSERT_EQ(made->filter->FindPin(L"Input", made->pin.put()), S_OK);
}

// ---- Graph ----

CGraph::CGraph(long bufferBytes) {
  Assemble([](ComPtr<ITamsFileWrite4>*) { return CreateDump(); }, {}, bufferBytes);
}

CGraph::CGraph(ComPtr<ITamsFileWrite4> object, long bufferBytes) {
  Assemble([](ComPtr<ITamsFileWrite4>* given) { return std::move(*given); }, std::move(object),
           bufferBytes);
}

// The object is made once the graph is, as the module's always was.
void CGraph::Assemble(ComPtr<ITamsFileWrite4> (*make)(ComPtr<ITamsFileWrite4>*),
                      ComPtr<ITamsFileWrite4> given, long bufferBytes) {
  // Needs COM initialised on the calling thread. Either early return below leaves the later
  // members empty, which Dismantle allows for.
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.put_void());
  EXPECT_EQ(hr, S_OK) << "Wine's filter graph";
  if (FAILED(hr)) return;
  graph->QueryInterface(IID_IMediaControl, control.put_void());
  graph->QueryInterface(IID_IMediaEventEx, events.put_void());
  dump = make(&given);
  EXPECT_TRUE(dump) << "the module's filter";
  if (!dump) return;
  dump->QueryInterface(IID_IBaseFilter, dumpFilter.put_void());
  source = CTestSource::Create(bufferBytes);
  EXPECT_EQ(graph->AddFilter(source, L"source"), S_OK);
  EXPECT_EQ(graph->AddFilter(dumpFilter.get(), L"dump"), S_OK);
  dumpFilter->FindPin(L"Input", input.put());
}

CGraph::~CGraph() { Dismantle(); }

// Stops the graph before taking it apart, then drops each other pointer to the filter before the
// last one, so that the count returned shows only references leaked elsewhere. Releasing dump
// earlier would count the fixture's own pointers as leaks.
ULONG CGraph::Dismantle() {
  if (control) control->Stop();
  if (graph) {
    if (source != nullptr) graph->RemoveFilter(source);
    if (dumpFilter) graph->RemoveFilter(dumpFilter.get());
  }
  input.reset();
  events.reset();
  control.reset();
  graph.reset();
  dumpFilter.reset();
  const ULONG last = dump ? FinalRelease(dump) : 0;
  if (source != nullptr) {
    source->Release();
    source = nullptr;
  }
  return last;
}

HRESULT CGraph::Connect() {
  return graph->ConnectDirect(source->OutputPin(), input.get(), nullptr);
}

namespace {

// A transition may finish later, so this waits up to five seconds for it. The wait is compared
// with S_OK because an unfinished transition is reported by a success code, which SUCCEEDED would
// let through. When it settles, the caller gets the original result, S_FALSE included.
HRESULT WaitState(IMediaControl* control, HRESULT hr) {
  if (FAILED(hr)) return hr;
  OAFilterState state;
  const HRESULT wait = control->GetState(5000, &state);
  return wait == S_OK ? hr : wait;
}

}  // namespace

HRESULT CGraph::Run() { return WaitState(control.get(), control->Run()); }
HRESULT CGraph::Pause() { return WaitState(control.get(), control->Pause()); }
HRESULT CGraph::Stop() { return WaitState(control.get(), control->Stop()); }

// Empties the queue, so a second call for another code sees only events raised since; to count
// several codes, take the events once.
int CGraph::CountEvents(long code) { return CountOf(TakeEvents(graph.get()), code); }

void GraphTest::SetUp() {
  dir = FreshDirectory(testing::UnitTest::GetInstance()->current_test_info()->name());
  ASSERT_TRUE(g.dump);
}

void GraphTest::TearDown() {
  g.Stop();
  // Checked before the directory goes: a filter still alive could hold its file open and block the
  // removal.
  EXPECT_EQ(g.Dismantle(), 0u);
  RemoveTree(dir);
}

void GraphTest::NameFile(const wchar_t* name) {
  path = dir + L"\\" + name;
  ASSERT_EQ(g.dump->SetFileName(path.c_str(), nullptr), S_OK);
}

// ---- Watchdog ----

CWatchdog::CWatchdog(DWORD ms, const char* what)
    : m_hDisarm(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_ms(ms), m_pWhat(what) {
  // Started in the body, when the event, limit and name that Watch reads are already set.
  m_hThread.reset(CreateThread(nullptr, 0, &CWatchdog::Watch, this, 0, nullptr));
}

// Waits for the thread to end, since it uses this object's members until then.
CWatchdog::~CWatchdog() {
  SetEvent(m_hDisarm.get());
  WaitForSingleObject(m_hThread.get(), INFINITE);
}

DWORD WINAPI CWatchdog::Watch(void* self) {
  auto* watchdog = static_cast<CWatchdog*>(self);
  if (WaitForSingleObject(watchdog->m_hDisarm.get(), watchdog->m_ms) == WAIT_TIMEOUT) {
    std::fprintf(stderr, "DEADLOCK: %s did not finish within %lu ms\n", watchdog->m_pWhat,
                 static_cast<unsigned long>(watchdog->m_ms));
    std::fflush(stderr);
    // Ends the process without running destructors or exit handlers, which could block on the very
    // locks that are stuck; hence the flush first.
    TerminateProcess(GetCurrentProcess(), 3);
  }
  return 0;
}

}  // namespace tams::test
