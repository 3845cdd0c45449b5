// A complete host of Tamsolite FileWrite: records the PCM payload of a .wav
// file into segments below 1 MiB, read by the system's File Source (Async)
// and WAVE parser, and keeps the exact list of the files it made, with their
// sizes, from the filter's events.
//
//   HostExample INPUT.wav OUTPUT     (OUTPUT: a full path, such as c:\rec\take.pcm)
//
// The module must be registered, with the regsvr32 of this program's bitness.
#include <windows.h>
#include <control.h>
#include <evcode.h>
#include <stdio.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <initguid.h>  // in one source file of the host: defines the identifiers below

#include "TamsFileWrite.h"

// The system's WAVE parser; mingw-w64's uuids.h does not declare it.
DEFINE_GUID(CLSID_WaveParser, 0xd51bd5a1, 0x7548, 0x11cf, 0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5,
            0x8a);

// Returns from the calling function with the result of a call that failed.
#define CHECK(call)                                                                           \
  do {                                                                                        \
    const HRESULT hr_ = (call);                                                               \
    if (FAILED(hr_)) {                                                                        \
      fwprintf(stderr, L"HostExample: %ls failed: 0x%08lX\n", L"" #call, (unsigned long)hr_); \
      return hr_;                                                                             \
    }                                                                                         \
  } while (0)

// Holds one reference and releases it at the end of its scope.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  void** Put() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

// What the events tell the main thread about one recording.
#define MAX_FILES 256
struct CRecording {
  CRITICAL_SECTION lock;  // events come on the streaming thread and on this one
  int files;
  WCHAR paths[MAX_FILES][261];
  ULONGLONG dataBytes[MAX_FILES];  // at its close, without the 9-byte head marker
  volatile LONG status;            // 'F', 'C' or 'A' once the filter stops writing
  HRESULT failure;                 // the first open or write that failed
};

// Called after the filter's locks are released, on the thread whose call
// caused the event: the streaming thread for what a sample does, this
// host's thread for its own calls and the graph's Run and Stop. It may call
// the control interface; it must not wait for the graph to change state.
// The path is valid only during the call.
static void CALLBACK OnEvent(const TAMS_FILEWRITE_EVENT* e, void* context) {
  CRecording* recording = (CRecording*)context;
  EnterCriticalSection(&recording->lock);
  switch (e->dwKind) {
    case TAMS_EVENT_FILE_OPENED:
      if (recording->files > 0) wprintf(L"next file: %ls\n", e->pszPath);
      if (recording->files < MAX_FILES) {
        lstrcpynW(recording->paths[recording->files], e->pszPath, 261);
        recording->dataBytes[recording->files] = 0;
        ++recording->files;
      }
      break;
    case TAMS_EVENT_FILE_CLOSED:  // always the last file opened
      if (recording->files > 0) recording->dataBytes[recording->files - 1] = e->ullFileBytes - 9;
      break;
    case TAMS_EVENT_OPEN_FAILED:
    case TAMS_EVENT_WRITE_FAILED:
      fwprintf(stderr, L"HostExample: %ls: 0x%08lX\n", e->pszPath, (unsigned long)e->hr);
      if (recording->failure == S_OK) recording->failure = e->hr;
      break;
    case TAMS_EVENT_FINISHED:  // buffers are dropped from now on
      InterlockedExchange(&recording->status, 'F');
      break;
    case TAMS_EVENT_NO_ROOM:
      InterlockedExchange(&recording->status, 'C');
      break;
    case TAMS_EVENT_NO_DRIVE:
      InterlockedExchange(&recording->status, 'A');
      break;
  }
  LeaveCriticalSection(&recording->lock);
}

// The first pin of a filter in one direction.
static HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, IPin** pin) {
  Ref<IEnumPins> pins;
  CHECK(filter->EnumPins(&pins.p));
  IPin* each = nullptr;
  while (pins->Next(1, &each, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(each->QueryDirection(&direction)) && direction == wanted) {
      *pin = each;
      return S_OK;
    }
    each->Release();
  }
  return VFW_E_NOT_FOUND;
}

static HRESULT Record(const wchar_t* input, const wchar_t* output, CRecording* recording) {
  Ref<IGraphBuilder> graph;
  CHECK(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.Put()));

  // The writer, by its class identifier, from the registered module.
  Ref<IBaseFilter> writer;
  CHECK(CoCreateInstance(CLSID_TamsFileWrite, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         writer.Put()));
  CHECK(graph->AddFilter(writer.p, L"Tamsolite FileWrite"));
  Ref<ITamsFileWrite5> control;
  CHECK(writer->QueryInterface(IID_ITamsFileWrite5, control.Put()));

  // Flags before the path: SetFileName sizes the first file by them.
  CHECK(control->SetWriteFlags(FW_FLAG_SEGMENT, nullptr));
  CHECK(control->SetFileName(output, nullptr));  // fails over 260 characters
  ULONGLONG effectiveKB = 0;
  CHECK(control->SetSegmentLength(1024, &effectiveKB));
  wprintf(L"segments of %llu KB\n", effectiveKB);
  // From any thread, at any time; the context may be a pointer.
  DWORD cookie = 0;
  CHECK(control->Advise(OnEvent, recording, &cookie));

  // File Source (Async) only answers reads: the WAVE parser pushes the
  // payload to the writer, which records only what is pushed to it.
  Ref<IBaseFilter> reader, parser;
  CHECK(graph->AddSourceFilter(input, L"File Source (Async)", &reader.p));
  CHECK(CoCreateInstance(CLSID_WaveParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         parser.Put()));
  CHECK(graph->AddFilter(parser.p, L"WAVE Parser"));
  Ref<IPin> readerOut, parserIn, parserOut, writerIn;
  CHECK(FirstPin(reader.p, PINDIR_OUTPUT, &readerOut.p));
  CHECK(FirstPin(parser.p, PINDIR_INPUT, &parserIn.p));
  CHECK(graph->ConnectDirect(readerOut.p, parserIn.p, nullptr));
  CHECK(FirstPin(parser.p, PINDIR_OUTPUT, &parserOut.p));
  CHECK(writer->FindPin(L"Input", &writerIn.p));
  CHECK(graph->ConnectDirect(parserOut.p, writerIn.p, nullptr));

  // Run: the file at OUTPUT is created anew, replacing one of that name.
  Ref<IMediaControl> media;
  Ref<IMediaEvent> events;
  CHECK(graph->QueryInterface(IID_IMediaControl, media.Put()));
  CHECK(graph->QueryInterface(IID_IMediaEvent, events.Put()));
  CHECK(media->Run());
  // Until the end of the stream, or a status: then the graph keeps running
  // but nothing more is written, and this host stops.
  long code = 0;
  HRESULT hr;
  while ((hr = events->WaitForCompletion(100, &code)) == E_ABORT && recording->status == 0) {
  }
  ULONGLONG totalBytes = 0;
  CHECK(control->GetByteCounts(nullptr, &totalBytes));
  CHECK(media->Stop());  // closes the last file: its FILE_CLOSED comes on this thread
  // Returns once no call of the handler runs: the list is complete.
  CHECK(control->Unadvise(cookie));

  wprintf(L"%llu bytes in %d files\n", totalBytes, recording->files);
  for (int i = 0; i < recording->files; ++i) {
    wprintf(L"file: %ls %llu\n", recording->paths[i], recording->dataBytes[i]);
  }
  if (recording->failure != S_OK) return recording->failure;
  if (recording->status != 0) {
    fwprintf(stderr, L"HostExample: writing stopped early, status %lc\n",
             (wint_t)recording->status);
    return E_FAIL;
  }
  if (hr != S_OK || code != EC_COMPLETE) {
    fwprintf(stderr, L"HostExample: the graph ended with event 0x%lX\n", code);
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: HostExample INPUT.wav OUTPUT\n");
    return 2;
  }
  // Free-threaded: the graph and the filter call in from threads of their own.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    fwprintf(stderr, L"HostExample: CoInitializeEx failed: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  static CRecording recording;
  InitializeCriticalSection(&recording.lock);
  const HRESULT recorded = Record(argv[1], argv[2], &recording);
  DeleteCriticalSection(&recording.lock);
  CoUninitialize();
  return SUCCEEDED(recorded) ? 0 : 1;
}
