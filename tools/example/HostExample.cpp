// A complete host of Tamsolite FileWrite: records the PCM payload of a .wav
// file into segments below 1 MiB, read by the system's File Source (Async)
// and WAVE parser, and prints each new file the filter announces.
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

// What the callback reports to the main thread, one entry per recording.
// The callback's context is 32 bits wide, too narrow for a pointer in a
// 64-bit process, so it carries an index into this table.
struct CRecording {
  volatile LONG newFiles;  // files announced after the one named by the path
  volatile LONG status;    // 'F', 'C' or 'A' once the filter stops writing
};
static CRecording g_recordings[1];

// On the graph's streaming thread, with the filter's locks held: it may call
// the control interface, but must not wait for another thread that does.
// The text is valid only during the call.
static void CALLBACK OnNotify(const WCHAR* text, DWORD context) {
  CRecording& recording = g_recordings[context];
  if (text[0] != 0 && text[1] == 0) {  // a status: buffers are dropped from now on
    InterlockedExchange(&recording.status, text[0]);
  } else {  // the full path of the next segment file
    InterlockedIncrement(&recording.newFiles);
    wprintf(L"next file: %ls\n", text);
  }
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

static HRESULT Record(const wchar_t* input, const wchar_t* output, DWORD context) {
  Ref<IGraphBuilder> graph;
  CHECK(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.Put()));

  // The writer, by its class identifier, from the registered module.
  Ref<IBaseFilter> writer;
  CHECK(CoCreateInstance(CLSID_TamsFileWrite, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         writer.Put()));
  CHECK(graph->AddFilter(writer.p, L"Tamsolite FileWrite"));
  Ref<ITamsFileWrite4> control;
  CHECK(writer->QueryInterface(IID_ITamsFileWrite4, control.Put()));

  // Flags before the path: SetFileName sizes the first file by them.
  CHECK(control->SetWriteFlags(FW_FLAG_SEGMENT, nullptr));
  CHECK(control->SetFileName(output, nullptr));  // fails over 260 characters
  ULONGLONG effectiveKB = 0;
  CHECK(control->SetSegmentLength(1024, &effectiveKB));
  wprintf(L"segments of %llu KB\n", effectiveKB);
  // Only while the graph is not running.
  CHECK(control->SetNotifyCallbackEx(OnNotify, context));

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
  while ((hr = events->WaitForCompletion(100, &code)) == E_ABORT &&
         g_recordings[context].status == 0) {
  }
  ULONGLONG totalBytes = 0;
  CHECK(control->GetByteCounts(nullptr, &totalBytes));
  CHECK(media->Stop());  // closes the last file
  CHECK(control->SetNotifyCallbackEx(nullptr, 0));

  wprintf(L"%llu bytes in %ld files\n", totalBytes, g_recordings[context].newFiles + 1);
  if (g_recordings[context].status != 0) {
    fwprintf(stderr, L"HostExample: writing stopped early, status %lc\n",
             (wint_t)g_recordings[context].status);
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
  const HRESULT recorded = Record(argv[1], argv[2], /*context=*/0);
  CoUninitialize();
  return SUCCEEDED(recorded) ? 0 : 1;
}
