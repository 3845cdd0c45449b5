// tamsrec: records a file or standard input through the Tamsolite FileWrite
// filter, the way any host uses it: create it by its class identifier from the
// registered module, connect a source to its "Input" pin, set the path,
// segment length and flags through ITamsFileWrite4, register a notification
// callback, run the graph to the end of the stream and report as it goes.
#include <windows.h>

#include <initguid.h>  // defines the filter's identifiers in this one file

#include "TamsFileWrite.h"

#include <control.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "ComRef.h"
#include "Options.h"
#include "PushSource.h"

// The system's WAVE parser, which mingw-w64's uuids.h does not declare.
DEFINE_GUID(CLSID_WaveParserFilter, 0xd51bd5a1, 0x7548, 0x11cf, 0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e,
            0xf5, 0x8a);

namespace {

// ---- Terminal output, from any thread ----

CRITICAL_SECTION g_csConsole;  // one line at a time on stdout and stderr

void WriteLine(DWORD stdHandle, const std::wstring& line) {
  std::wstring text = line + L"\n";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                        bytes, nullptr, nullptr);
  EnterCriticalSection(&g_csConsole);
  DWORD written = 0;
  WriteFile(GetStdHandle(stdHandle), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
            /*overlapped=*/nullptr);
  LeaveCriticalSection(&g_csConsole);
}

void Out(const std::wstring& line) { WriteLine(STD_OUTPUT_HANDLE, line); }
void Err(const std::wstring& line) { WriteLine(STD_ERROR_HANDLE, L"tamsrec: " + line); }

std::wstring Format(const wchar_t* format, ...) {
  wchar_t buffer[1024];
  va_list args;
  va_start(args, format);
  _vsnwprintf(buffer, ARRAYSIZE(buffer) - 1, format, args);
  va_end(args);
  buffer[ARRAYSIZE(buffer) - 1] = 0;
  return buffer;
}

std::wstring DescribeResult(HRESULT hr) {
  std::wstring text = Format(L"0x%08lX", static_cast<unsigned long>(hr));
  wchar_t* message = nullptr;
  if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     /*source=*/nullptr, static_cast<DWORD>(hr), /*language=*/0,
                     reinterpret_cast<wchar_t*>(&message), 0, /*args=*/nullptr) &&
      message) {
    std::wstring system = message;
    LocalFree(message);
    while (!system.empty() && (system.back() == L'\n' || system.back() == L'\r' ||
                               system.back() == L' ' || system.back() == L'.'))
      system.pop_back();
    if (!system.empty()) text += L" (" + system + L")";
  }
  return text;
}

std::wstring Mebibytes(ULONGLONG bytes) { return Format(L"%.1f MiB", bytes / 1048576.0); }

// ---- Notifications from the filter ----

// The callback runs on the streaming thread while the filter holds its
// receive and write locks, so it only queues the text; the main thread
// prints it. The queue is one per recording.
class CNotificationQueue {
 public:
  CNotificationQueue() { InitializeCriticalSection(&m_cs); }
  ~CNotificationQueue() { DeleteCriticalSection(&m_cs); }
  CNotificationQueue(const CNotificationQueue&) = delete;
  CNotificationQueue& operator=(const CNotificationQueue&) = delete;

  void Post(const WCHAR* text) noexcept {
    EnterCriticalSection(&m_cs);
    try {
      m_Pending.emplace_back(text);  // the text is valid only during the call
    } catch (...) {
      ++m_Lost;
    }
    LeaveCriticalSection(&m_cs);
  }

  std::vector<std::wstring> Take(unsigned* lost) {
    std::vector<std::wstring> taken;
    EnterCriticalSection(&m_cs);
    taken.swap(m_Pending);
    *lost = m_Lost;
    m_Lost = 0;
    LeaveCriticalSection(&m_cs);
    return taken;
  }

 private:
  CRITICAL_SECTION m_cs;  // guards m_Pending and m_Lost
  std::vector<std::wstring> m_Pending;
  unsigned m_Lost = 0;
};

// The callback's context is 32 bits, too small for a pointer on 64-bit
// Windows, so it carries a cookie: an index into this table plus one.
std::atomic<CNotificationQueue*> g_Queues[8];

DWORD RegisterQueue(CNotificationQueue* queue) {
  for (DWORD i = 0; i < ARRAYSIZE(g_Queues); ++i) {
    CNotificationQueue* empty = nullptr;
    if (g_Queues[i].compare_exchange_strong(empty, queue)) return i + 1;
  }
  return 0;
}

void UnregisterQueue(DWORD cookie) {
  if (cookie != 0 && cookie <= ARRAYSIZE(g_Queues)) g_Queues[cookie - 1] = nullptr;
}

void CALLBACK OnFileWriteNotify(const WCHAR* text, DWORD context) {
  if (text == nullptr || context == 0 || context > ARRAYSIZE(g_Queues)) return;
  if (CNotificationQueue* queue = g_Queues[context - 1].load()) queue->Post(text);
}

// A status is one letter; anything else is the path of a new segment file.
bool IsStatus(const std::wstring& text) { return text == L"F" || text == L"C" || text == L"A"; }

std::wstring DescribeStatus(const std::wstring& status) {
  if (status == L"F") return L"status F: the file reached its length and writing has finished";
  if (status == L"C")
    return L"status C: the disk is full and moving to another drive is not allowed "
           L"(see --auto-change-disk)";
  return L"status A: no drive has room left; writing has finished";
}

std::atomic<bool> g_bInterrupted{false};

BOOL WINAPI OnConsoleControl(DWORD) {
  g_bInterrupted = true;  // the main loop stops the graph and reports
  return TRUE;
}

// ---- Graph building ----

HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, IPin** pin) {
  ComRef<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) return hr;
  IPin* candidate = nullptr;
  while (pins->Next(1, &candidate, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == wanted) {
      *pin = candidate;
      return S_OK;
    }
    candidate->Release();
  }
  return VFW_E_NOT_FOUND;
}

// The recording's whole graph: a source, optionally the WAVE parser, the writer.
struct CRecordingGraph {
  ComRef<IGraphBuilder> graph;
  ComRef<IBaseFilter> writer;
  ComRef<ITamsFileWrite4> control;
  ComRef<IBaseFilter> reader;  // --wav: File Source (Async)
  ComRef<IBaseFilter> parser;  // --wav: WAVE parser
  CPushSource* push = nullptr; // otherwise: tamsrec's own source, counted
  ComRef<IMediaControl> media;
  ComRef<IMediaEvent> events;

  ~CRecordingGraph() {
    if (push) push->Release();
  }
};

// Builds File Source (Async) -> WAVE parser and returns the parser's output.
bool BuildWaveSource(const RecorderOptions& options, CRecordingGraph* g, IPin** output) {
  HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                g->reader.put_void());
  if (FAILED(hr)) return Err(L"cannot create File Source (Async): " + DescribeResult(hr)), false;
  ComRef<IFileSourceFilter> file;
  hr = g->reader->QueryInterface(IID_IFileSourceFilter, file.put_void());
  if (SUCCEEDED(hr)) hr = file->Load(options.input.c_str(), nullptr);
  if (FAILED(hr))
    return Err(L"cannot open input \"" + options.input + L"\": " + DescribeResult(hr)), false;
  hr = g->graph->AddFilter(g->reader.get(), L"File Source (Async)");
  if (FAILED(hr)) return Err(L"cannot add the file source: " + DescribeResult(hr)), false;

  hr = CoCreateInstance(CLSID_WaveParserFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        g->parser.put_void());
  if (FAILED(hr)) return Err(L"cannot create the WAVE parser: " + DescribeResult(hr)), false;
  hr = g->graph->AddFilter(g->parser.get(), L"WAVE Parser");
  if (FAILED(hr)) return Err(L"cannot add the WAVE parser: " + DescribeResult(hr)), false;

  ComRef<IPin> readerOut, parserIn;
  hr = FindPin(g->reader.get(), PINDIR_OUTPUT, readerOut.put());
  if (SUCCEEDED(hr)) hr = FindPin(g->parser.get(), PINDIR_INPUT, parserIn.put());
  if (SUCCEEDED(hr)) hr = g->graph->ConnectDirect(readerOut.get(), parserIn.get(), nullptr);
  if (FAILED(hr)) {
    Err(L"the WAVE parser does not take \"" + options.input + L"\": " + DescribeResult(hr));
    if (hr == VFW_E_NO_ACCEPTABLE_TYPES)
      Err(L"(under Wine the WAVE parser needs GStreamer's wavparse, Debian package "
          L"gstreamer1.0-plugins-good)");
    return false;
  }
  hr = FindPin(g->parser.get(), PINDIR_OUTPUT, output);
  if (FAILED(hr)) return Err(L"the WAVE parser has no output: " + DescribeResult(hr)), false;
  return true;
}

// Standard input, or the file opened for reading; false with a message.
bool OpenInput(const std::wstring& name, HANDLE* input, bool* owns) {
  if (name == L"-") {
    *input = GetStdHandle(STD_INPUT_HANDLE);
    *owns = false;
    if (*input == nullptr || *input == INVALID_HANDLE_VALUE)
      return Err(L"there is no standard input to record"), false;
    return true;
  }
  *input = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, /*security=*/nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, /*template=*/nullptr);
  *owns = true;
  if (*input == INVALID_HANDLE_VALUE)
    return Err(L"cannot open input \"" + name +
               L"\": " + DescribeResult(HRESULT_FROM_WIN32(GetLastError()))),
           false;
  return true;
}

// A sample at least as long as a whole segment would leave the file before it
// holding only its head marker, so samples stay below the effective length.
long SampleBytes(const RecorderOptions& options, ULONGLONG effectiveKB) {
  const ULONGLONG wanted = static_cast<ULONGLONG>(options.bufferKB) * 1024;
  if (!options.segment || wanted < effectiveKB * 1024) return static_cast<long>(wanted);
  return effectiveKB > 0 ? static_cast<long>(effectiveKB * 1024 - 1) : 1;
}

// Adds the source made in Record to the graph.
bool BuildPushSource(CRecordingGraph* g, IPin** output) {
  const HRESULT hr = g->graph->AddFilter(g->push, L"tamsrec source");
  if (FAILED(hr)) return Err(L"cannot add the source: " + DescribeResult(hr)), false;
  *output = g->push->OutputPin();
  (*output)->AddRef();
  return true;
}

// A full path that begins with a drive letter: the filter takes the first two
// characters of the path for its volume.
bool ResolveOutputPath(const std::wstring& given, std::wstring* full) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetFullPathNameW(given.c_str(), ARRAYSIZE(buffer), buffer, nullptr);
  if (length == 0 || length >= ARRAYSIZE(buffer) || length > MAX_PATH)
    return Err(L"output path too long or invalid (at most 260 characters): \"" + given + L"\""),
           false;
  const bool drive = ((buffer[0] | 0x20) >= L'a' && (buffer[0] | 0x20) <= L'z') &&
                     buffer[1] == L':' && buffer[2] == L'\\';
  const size_t last = std::wstring(buffer).find_last_of(L"\\/");
  if (!drive || last == std::wstring::npos || buffer[last + 1] == 0)
    return Err(L"output path must name a file on a drive, such as c:\\rec\\show.mpg: \"" + given +
               L"\""),
           false;
  *full = buffer;
  return true;
}

// ---- Recording ----

struct CProgress {
  ULONGLONG start = GetTickCount64();
  ULONGLONG lastPrint = start;
  unsigned files = 1;  // the file named by SetFileName
  std::wstring status; // the first status text, if any
};

// Prints what the callback queued; remembers a status.
void PrintNotifications(CNotificationQueue* queue, CProgress* progress) {
  unsigned lost = 0;
  for (const std::wstring& text : queue->Take(&lost)) {
    if (IsStatus(text)) {
      if (progress->status.empty()) progress->status = text;
      Out(DescribeStatus(text));
    } else {
      ++progress->files;
      Out(L"file: " + text);
    }
  }
  if (lost) Err(Format(L"%u notifications lost for lack of memory", lost));
}

void PrintProgress(ITamsFileWrite4* control, const CProgress& progress) {
  ULONGLONG fileBytes = 0, totalBytes = 0;
  control->GetByteCounts(&fileBytes, &totalBytes);
  // Wider than any path the filter reports: a segment name can pass 260.
  wchar_t current[1024] = {};
  if (control->GetFileName(current, nullptr) != S_OK) current[0] = 0;
  const double seconds = (GetTickCount64() - progress.start) / 1000.0;
  Out(L"progress: " + Mebibytes(totalBytes) + L" written" +
      Format(L", %.1f MiB/s", seconds > 0 ? totalBytes / 1048576.0 / seconds : 0.0) +
      L", current file " + current + L" (" + Mebibytes(fileBytes) + L")");
}

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitEndedEarly = 3 };

int Record(const RecorderOptions& options) {
  std::wstring outputPath;
  if (!ResolveOutputPath(options.output, &outputPath)) return kExitUsage;
  // The input is opened before anything else is created, so a wrong name
  // costs nothing; the source owns the handle from here on.
  CRecordingGraph g;
  if (options.wav) {
    if (GetFileAttributesW(options.input.c_str()) == INVALID_FILE_ATTRIBUTES)
      return Err(L"cannot open input \"" + options.input +
                 L"\": " + DescribeResult(HRESULT_FROM_WIN32(GetLastError()))),
             kExitFailed;
  } else {
    HANDLE input;
    bool owns;
    if (!OpenInput(options.input, &input, &owns)) return kExitFailed;
    g.push = new (std::nothrow) CPushSource(input, owns, options.bufferKB * 1024);
    if (g.push == nullptr) {
      if (owns) CloseHandle(input);
      return Err(L"out of memory"), kExitFailed;
    }
  }

  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                g.graph.put_void());
  if (FAILED(hr)) return Err(L"cannot create the filter graph: " + DescribeResult(hr)), kExitFailed;

  // The filter, by its class identifier, from the registered module.
  hr = CoCreateInstance(CLSID_TamsFileWrite, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        g.writer.put_void());
  if (hr == REGDB_E_CLASSNOTREG)
    return Err(L"Tamsolite FileWrite is not registered: run regsvr32 TamsFileWrite.ax"),
           kExitFailed;
  if (FAILED(hr)) return Err(L"cannot create Tamsolite FileWrite: " + DescribeResult(hr)), kExitFailed;
  hr = g.writer->QueryInterface(IID_ITamsFileWrite4, g.control.put_void());
  if (FAILED(hr)) return Err(L"the filter has no ITamsFileWrite4: " + DescribeResult(hr)), kExitFailed;

  // Flags first: SetFileName sizes the first segment by them.
  DWORD flags = 0;
  if (options.segment) flags |= FW_FLAG_SEGMENT;
  if (options.autoChangeDisk) flags |= FW_FLAG_AUTO_CHANGE_DISK;
  if (options.flush) flags |= FW_FLAG_FLUSH;
  g.control->SetWriteFlags(flags, nullptr);
  // Anything but S_OK is refused: a too-long path can come back as the bare,
  // non-negative Win32 code.
  hr = g.control->SetFileName(outputPath.c_str(), nullptr);
  if (hr != S_OK)
    return Err(L"the filter refuses the output path \"" + outputPath + L"\": " + DescribeResult(hr)),
           kExitFailed;
  ULONGLONG effectiveKB = 0;
  if (options.segment) {
    g.control->SetSegmentLength(options.segmentKB, &effectiveKB);
    Out(Format(L"segments: %llu KB requested, %llu KB effective", options.segmentKB, effectiveKB));
  } else {
    g.control->GetSegmentLength(&effectiveKB);
    Out(Format(L"one file: writing finishes at %llu KB (the volume's ceiling or free space)",
               effectiveKB));
  }

  if (g.push) g.push->SetSampleBytes(SampleBytes(options, effectiveKB));

  hr = g.graph->AddFilter(g.writer.get(), L"Tamsolite FileWrite");
  if (FAILED(hr)) return Err(L"cannot add the filter to the graph: " + DescribeResult(hr)), kExitFailed;
  ComRef<IPin> writerIn, sourceOut;
  hr = g.writer->FindPin(L"Input", writerIn.put());
  if (FAILED(hr)) return Err(L"the filter has no pin \"Input\": " + DescribeResult(hr)), kExitFailed;
  if (!(options.wav ? BuildWaveSource(options, &g, sourceOut.put())
                    : BuildPushSource(&g, sourceOut.put())))
    return kExitFailed;
  hr = g.graph->ConnectDirect(sourceOut.get(), writerIn.get(), nullptr);
  if (FAILED(hr)) return Err(L"cannot connect the source to \"Input\": " + DescribeResult(hr)), kExitFailed;

  CNotificationQueue queue;
  const DWORD cookie = RegisterQueue(&queue);
  hr = g.control->SetNotifyCallbackEx(OnFileWriteNotify, cookie);
  if (FAILED(hr)) {
    UnregisterQueue(cookie);
    return Err(L"cannot register the notification callback: " + DescribeResult(hr)), kExitFailed;
  }

  hr = g.graph->QueryInterface(IID_IMediaControl, g.media.put_void());
  if (SUCCEEDED(hr)) hr = g.graph->QueryInterface(IID_IMediaEvent, g.events.put_void());
  if (SUCCEEDED(hr)) hr = g.media->Run();
  if (FAILED(hr)) {
    if (g.media) g.media->Stop();
    g.control->SetNotifyCallbackEx(nullptr, 0);
    UnregisterQueue(cookie);
    return Err(L"cannot run the graph: " + DescribeResult(hr)), kExitFailed;
  }

  Out(L"recording " + options.input + L" to " + outputPath);
  Out(L"file: " + outputPath);
  CProgress progress;
  std::wstring failure;
  ULONGLONG endOfStreamAt = 0;
  for (;;) {
    long code = 0;
    if (g.events->WaitForCompletion(250, &code) == S_OK) {
      if (code != EC_COMPLETE) failure = Format(L"the graph ended with event 0x%lX", code);
      break;
    }
    PrintNotifications(&queue, &progress);
    if (!progress.status.empty()) break;  // the filter drops everything from here on
    LONG_PTR p1 = 0, p2 = 0;
    bool complete = false;
    while (g.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_COMPLETE) complete = true;
      if (code == EC_ERRORABORT || code == EC_USERABORT)
        failure = L"the graph aborted: " + DescribeResult(static_cast<HRESULT>(p1));
      g.events->FreeEventParams(code, p1, p2);
    }
    if (complete || !failure.empty()) break;
    if (g.push && FAILED(g.push->StreamResult())) {
      failure = L"streaming failed: " + DescribeResult(g.push->StreamResult());
      break;
    }
    if (g_bInterrupted) {
      failure = L"interrupted";
      break;
    }
    // A renderer answers the end of the stream with EC_COMPLETE at once.
    const ULONGLONG now = GetTickCount64();
    if (g.push && g.push->EndOfStreamSent()) {
      if (endOfStreamAt == 0) endOfStreamAt = now;
      if (now - endOfStreamAt > 30000) {
        failure = L"the filter did not report completion 30 s after the end of the stream";
        break;
      }
    }
    if (now - progress.lastPrint >= 1000) {
      PrintProgress(g.control.get(), progress);
      progress.lastPrint = now;
    }
  }

  PrintNotifications(&queue, &progress);
  PrintProgress(g.control.get(), progress);
  ULONGLONG totalBytes = 0;
  g.control->GetByteCounts(nullptr, &totalBytes);
  g.media->Stop();  // closes the last file
  g.control->SetNotifyCallbackEx(nullptr, 0);
  PrintNotifications(&queue, &progress);
  UnregisterQueue(cookie);

  const double seconds = (GetTickCount64() - progress.start) / 1000.0;
  Out(Format(L"done: %llu bytes (", totalBytes) + Mebibytes(totalBytes) +
      Format(L") in %u file%s, %.1f s, %.1f MiB/s", progress.files, progress.files == 1 ? L"" : L"s",
             seconds, seconds > 0 ? totalBytes / 1048576.0 / seconds : 0.0));
  if (!failure.empty()) return Err(failure), kExitFailed;
  if (!progress.status.empty()) {
    Err(L"the recording ended before the input did (status " + progress.status + L")");
    return kExitEndedEarly;
  }
  if (g.push && g.push->BytesDelivered() != totalBytes) {
    Err(Format(L"the source delivered %llu bytes but the filter counts %llu written",
               g.push->BytesDelivered(), totalBytes));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  InitializeCriticalSection(&g_csConsole);
  SetConsoleOutputCP(CP_UTF8);
  RecorderOptions options;
  const std::wstring error = ParseOptions(argc, argv, &options);
  if (options.help) {
    Out(kUsage);
    return kExitOk;
  }
  if (!error.empty()) {
    Err(error);
    WriteLine(STD_ERROR_HANDLE, kUsage);
    return kExitUsage;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // Free-threaded: the callback and the streaming run on the graph's threads.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Err(L"cannot initialise COM: " + DescribeResult(hr)), kExitFailed;
  const int result = Record(options);
  CoUninitialize();
  return result;
}
