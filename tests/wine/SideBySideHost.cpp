// A host of its tree's bitness for tests/wine/side-by-side.sh. It creates the
// filter through COM by its class identifier, as written in the
// documentation, so from whatever module this process's registry view
// names, and records a little through Wine's graph.
//   side_by_side_host record MODULE  the object comes from MODULE (a Windows
//                                    path) and records segments exactly
//   side_by_side_host absent         the class is not registered in this view
// Prints what it saw; exits 0 when all is as expected.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/GraphHelpers.h"

namespace tams::test {
namespace {

// Creates the filter through COM and either expects that to fail as unregistered or drives a short
// recording and checks the files it leaves. Main parses the mode and makes the object; Record then
// confirms which module it came from, sets it up through its control interface and feeds it from a
// test source in a filter graph. The segment callback gathers its notes in two globals, which
// Record compares with the directory listing once the graph has stopped. Every check that fails
// goes through Fail, whose result becomes the exit code.
const wchar_t kClassText[] = L"{836335D0-EDB4-4577-92BB-35A93AECF575}";
const wchar_t kControlText[] = L"{89BD076C-41E9-473B-A01A-6EB574144A13}";
// All 32 bits are set, so a context cut short on its way through the callback would no longer
// compare equal.
constexpr DWORD kContext = 0xFFFFFFFF;
constexpr long kSampleBytes = 3000;
// 16 KB is 16384 bytes, while twelve samples of 3000 bytes make 36000, so the stream cannot fit in
// one segment.
constexpr ULONGLONG kSegmentKB = 16;

// Returns 1 so that a check can report and leave in one statement. Checks without an HRESULT of
// their own print the default, zero.
int Fail(const char* what, HRESULT hr = S_OK) {
  std::printf("FAILED: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// The module path this process's registry view gives the class.
std::wstring RegisteredPath() {
  WCHAR data[MAX_PATH * 2] = {};
  // RegGetValueW takes the size in bytes, not characters.
  DWORD bytes = sizeof(data);
  const std::wstring key = std::wstring(L"CLSID\\") + kClassText + L"\\InprocServer32";
  // The null value name reads the key's default value, which is where COM looks for an in-process
  // server's path.
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &bytes) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  return data;
}

HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  // The reference count stays unchanged, so the handle is borrowed: it holds only while the module
  // stays loaded, here through the filter the caller keeps.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCWSTR>(address), &module);
  return module;
}

WORD MachineOf(HMODULE module) {
  // A module handle is the address where the image is mapped, so the headers can be read in place.
  // Machine comes before the part of the headers whose layout differs between 32 and 64 bits, so
  // one cast serves both.
  const BYTE* image = reinterpret_cast<const BYTE*>(module);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(
             image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew)
      ->FileHeader.Machine;
}

// OnNote appends to both vectors together, so equal indexes describe the same notification.
std::vector<std::wstring> g_notes;
std::vector<DWORD> g_contexts;

void CALLBACK OnNote(const WCHAR* text, DWORD context) {
  g_notes.push_back(text);
  g_contexts.push_back(context);
}

int Record(IBaseFilter* filter, const std::wstring& expectedModule) {
  // The object's method table lies in the image of the module it came from.
  const std::wstring loaded = [&] {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(ModuleOf(*reinterpret_cast<void**>(filter)), path, MAX_PATH);
    return std::wstring(path);
  }();
  std::printf("module: %ls\n", loaded.c_str());
  // Case is ignored because Windows paths may differ in it and still name the same file.
  if (lstrcmpiW(loaded.c_str(), expectedModule.c_str()) != 0)
    return Fail("not the module expected");
  const HMODULE module = ModuleOf(*reinterpret_cast<void**>(filter));
  if (MachineOf(module) != MachineOf(GetModuleHandleW(nullptr)))
    return Fail("the module is not of this host's bitness");

  ComPtr<ITamsFileWrite4> control;
  IID controlId = {};
  IIDFromString(kControlText, &controlId);
  HRESULT hr = filter->QueryInterface(controlId, control.put_void());
  if (FAILED(hr)) return Fail("no control interface", hr);
  // Each bitness gets a directory of its own, so the two hosts do not mix their segments.
  const std::wstring dir = FreshDirectory(sizeof(void*) == 4 ? "side32" : "side64");
  const std::wstring path = dir + L"\\side.ts";
  if (FAILED(hr = control->SetWriteFlags(FW_FLAG_SEGMENT, nullptr)))
    return Fail("SetWriteFlags", hr);
  if (FAILED(hr = control->SetFileName(path.c_str(), nullptr))) return Fail("SetFileName", hr);
  if (FAILED(hr = control->SetSegmentLength(kSegmentKB, nullptr)))
    return Fail("SetSegmentLength", hr);
  if (FAILED(hr = control->SetNotifyCallbackEx(&OnNote, kContext)))
    return Fail("SetNotifyCallbackEx", hr);

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> media;
  if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.put_void())))
    return Fail("no filter graph", hr);
  graph->QueryInterface(IID_IMediaControl, media.put_void());
  CTestSource* source = CTestSource::Create(kSampleBytes);
  ComPtr<IPin> input;
  filter->FindPin(L"Input", input.put());
  std::string delivered;
  // From here each step runs only if the one before succeeded, and none returns early, so the
  // cleanup below is reached on failure too.
  hr = graph->AddFilter(source, L"source");
  if (SUCCEEDED(hr)) hr = graph->AddFilter(filter, L"dump");
  if (SUCCEEDED(hr)) hr = graph->ConnectDirect(source->OutputPin(), input.get(), nullptr);
  if (SUCCEEDED(hr)) hr = media->Run();
  OAFilterState state;
  // Run may return before the graph is running; this waits up to five seconds for the change to
  // finish before samples are sent.
  if (SUCCEEDED(hr)) hr = media->GetState(5000, &state);
  for (unsigned i = 0; SUCCEEDED(hr) && i < 12; ++i) {
    const std::string sample = Pattern(kSampleBytes, i);
    hr = source->Deliver(sample);
    delivered += sample;
  }
  media->Stop();
  // The callback is taken away before the notes are read below.
  control->SetNotifyCallbackEx(nullptr, 0);
  graph->RemoveFilter(source);
  graph->RemoveFilter(filter);
  source->Release();
  if (FAILED(hr)) return Fail("recording", hr);

  // The files in order: side.ts, side_1.ts, ...; each one after the first
  // announced with the context.
  const std::vector<std::wstring> files = ListFiles(dir);
  std::string joined;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::wstring name = i == 0 ? L"side.ts" : L"side_" + std::to_wstring(i) + L".ts";
    if (files[i] != name) return Fail("segment names");
    // The first file is not announced, so file i pairs with note i - 1: side_1.ts with note 0. The
    // size test comes first to keep that index in range.
    if (i > 0 && (i > g_notes.size() || g_notes[i - 1] != dir + L"\\" + name))
      return Fail("segment announcements");
    joined += Content(dir + L"\\" + name);
  }
  std::printf("recorded: %zu bytes in %zu files, %zu notifications\n", joined.size(), files.size(),
              g_notes.size());
  RemoveTree(dir);
  if (joined != delivered) return Fail("the files do not join into what was delivered");
  // With three files, for example, exactly two notifications must have arrived.
  if (files.size() < 2 || g_notes.size() != files.size() - 1) return Fail("segments");
  for (DWORD context : g_contexts) {
    if (context != kContext) return Fail("context");
  }
  return 0;
}

int Main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "absent" && argc == 2) && !(mode == "record" && argc == 3)) {
    std::fprintf(stderr, "usage: side_by_side_host record MODULE | absent\n");
    return 2;
  }
  std::printf("host: %u-bit\nregistered: %ls\n", unsigned(sizeof(void*) * 8),
              RegisteredPath().c_str());
  CLSID clsid = {};
  if (FAILED(CLSIDFromString(kClassText, &clsid))) return Fail("class identifier");
  ComPtr<IBaseFilter> filter;
  const HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.put_void());
  // Only the one code for an unregistered class passes; a successful creation and any other error
  // both fail.
  if (mode == "absent") {
    // REGDB_E_CLASSNOTREG
    if (hr == static_cast<HRESULT>(0x80040154)) return std::printf("not registered\n"), 0;
    return Fail("the class should not be registered in this view", hr);
  }
  if (FAILED(hr)) return Fail("CoCreateInstance", hr);
  const std::string module = argv[2];
  // Widens the argument byte by byte, so MODULE has to be plain ASCII.
  return Record(filter.get(), std::wstring(module.begin(), module.end()));
}

}  // namespace
}  // namespace tams::test

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The COM pointers live inside this call, so they are released before CoUninitialize.
  const int result = tams::test::Main(argc, argv);
  CoUninitialize();
  std::fflush(stdout);
  return result;
}
