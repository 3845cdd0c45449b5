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
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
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

// "1 byte", "900 bytes", "12.5 KiB", "3.0 MiB": no "0.0 MiB" for a few bytes.
std::wstring Size(ULONGLONG bytes) {
  if (bytes < 1024) return Format(L"%llu byte%s", bytes, bytes == 1 ? L"" : L"s");
  if (bytes < 1048576) return Format(L"%.1f KiB", bytes / 1024.0);
  return Format(L"%.1f MiB", bytes / 1048576.0);
}

// Below a tenth of a second the tick count says too little for a rate.
constexpr double kShortestTimedSeconds = 0.1;

// "2.5 s, 40.1 MiB/s", or "under 0.1 s" with no rate.
std::wstring DurationAndRate(ULONGLONG bytes, double seconds) {
  if (seconds < kShortestTimedSeconds) return L"under 0.1 s";
  return Format(L"%.1f s, %.1f MiB/s", seconds, bytes / 1048576.0 / seconds);
}

// "1 file", "3 files".
std::wstring Count(unsigned n, const wchar_t* noun) {
  return Format(L"%u %s%s", n, noun, n == 1 ? L"" : L"s");
}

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
  ComRef<IBaseFilter> reader;   // --wav: File Source (Async)
  ComRef<IBaseFilter> parser;   // --wav: WAVE parser
  CPushSource* push = nullptr;  // otherwise: tamsrec's own source, counted
  ComRef<IMediaControl> media;
  ComRef<IMediaEvent> events;

  ~CRecordingGraph() {
    if (push) push->Release();
  }
};

// Connects File Source (Async), loaded with `path`, to the WAVE parser in
// `graph`; the filters are added to it.
HRESULT ConnectWaveParser(IGraphBuilder* graph, const wchar_t* path, IBaseFilter** reader,
                          IBaseFilter** parser) {
  HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(reader));
  if (FAILED(hr)) return hr;
  ComRef<IFileSourceFilter> file;
  hr = (*reader)->QueryInterface(IID_IFileSourceFilter, file.put_void());
  if (SUCCEEDED(hr)) hr = file->Load(path, nullptr);
  if (SUCCEEDED(hr)) hr = graph->AddFilter(*reader, L"File Source (Async)");
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(CLSID_WaveParserFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(parser));
  if (SUCCEEDED(hr)) hr = graph->AddFilter(*parser, L"WAVE Parser");
  ComRef<IPin> readerOut, parserIn;
  if (SUCCEEDED(hr)) hr = FindPin(*reader, PINDIR_OUTPUT, readerOut.put());
  if (SUCCEEDED(hr)) hr = FindPin(*parser, PINDIR_INPUT, parserIn.put());
  if (SUCCEEDED(hr)) hr = graph->ConnectDirect(readerOut.get(), parserIn.get(), nullptr);
  return hr;
}

// Whether the WAVE parser takes a well-formed file at all. Under Wine it
// needs GStreamer's wavparse, without which it refuses every file; a file it
// merely dislikes must not send the user looking for packages.
bool WaveParserWorks() {
  wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(ARRAYSIZE(folder), folder);
  if (length == 0 || length >= ARRAYSIZE(folder) || !GetTempFileNameW(folder, L"tmr", 0, path))
    return true;  // cannot tell: no hint
  // A tenth of a second of 8 kHz 16-bit mono silence.
  const DWORD pcmBytes = 1600;
  const unsigned char header[44] = {'R',
                                    'I',
                                    'F',
                                    'F',
                                    (36 + pcmBytes) & 0xFF,
                                    (36 + pcmBytes) >> 8,
                                    0,
                                    0,
                                    'W',
                                    'A',
                                    'V',
                                    'E',
                                    'f',
                                    'm',
                                    't',
                                    ' ',
                                    16,
                                    0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    1,
                                    0,
                                    0x40,
                                    0x1F,
                                    0,
                                    0,
                                    0x80,
                                    0x3E,
                                    0,
                                    0,
                                    2,
                                    0,
                                    16,
                                    0,
                                    'd',
                                    'a',
                                    't',
                                    'a',
                                    pcmBytes & 0xFF,
                                    pcmBytes >> 8,
                                    0,
                                    0};
  std::string bytes(reinterpret_cast<const char*>(header), sizeof(header));
  bytes.append(pcmBytes, '\0');
  bool works = true;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  DWORD written = 0;
  const bool ready =
      file != INVALID_HANDLE_VALUE &&
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (ready) {
    ComRef<IGraphBuilder> graph;
    ComRef<IBaseFilter> reader, parser;
    if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.put_void())))
      works = SUCCEEDED(ConnectWaveParser(graph.get(), path, reader.put(), parser.put()));
  }  // the reader lets go of the file here
  DeleteFileW(path);
  return works;
}

const wchar_t kWaveParserHint[] =
    L"the system's WAVE parser is missing: under Wine it needs GStreamer's wavparse, Debian "
    L"package gstreamer1.0-plugins-good";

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
  if (FAILED(hr)) {
    Err(L"cannot create the WAVE parser: " + DescribeResult(hr));
    return Err(kWaveParserHint), false;
  }
  hr = g->graph->AddFilter(g->parser.get(), L"WAVE Parser");
  if (FAILED(hr)) return Err(L"cannot add the WAVE parser: " + DescribeResult(hr)), false;

  ComRef<IPin> readerOut, parserIn;
  hr = FindPin(g->reader.get(), PINDIR_OUTPUT, readerOut.put());
  if (SUCCEEDED(hr)) hr = FindPin(g->parser.get(), PINDIR_INPUT, parserIn.put());
  if (SUCCEEDED(hr)) hr = g->graph->ConnectDirect(readerOut.get(), parserIn.get(), nullptr);
  if (FAILED(hr)) {
    Err(L"the WAVE parser does not take \"" + options.input + L"\": " + DescribeResult(hr));
    if (!WaveParserWorks()) Err(kWaveParserHint);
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
    return Err(L"cannot open input \"" + name + L"\": " +
               DescribeResult(HRESULT_FROM_WIN32(GetLastError()))),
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

// ---- The output before the recording ----

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The n-th segment after the file named by the path: the filter puts "_n"
// between the base name and the extension (from the name's last dot).
std::wstring SegmentPath(const std::wstring& path, unsigned n) {
  const size_t name = path.find_last_of(L"\\/") + 1;
  size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos || dot < name) dot = path.size();
  return path.substr(0, dot) + L"_" + std::to_wstring(n) + path.substr(dot);
}

// The filter creates the named file anew at every start, and a recording
// next to an earlier segment set would mix with it: both only when asked.
bool ClearOutput(const std::wstring& path, bool overwrite) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Err(L"the output path \"" + path + L"\" is a folder: name a file in it"), false;
  std::vector<std::wstring> earlier;
  if (attributes != INVALID_FILE_ATTRIBUTES) earlier.push_back(path);
  for (unsigned n = 1; Exists(SegmentPath(path, n)); ++n) earlier.push_back(SegmentPath(path, n));
  if (earlier.empty()) return true;
  if (!overwrite) {
    if (attributes != INVALID_FILE_ATTRIBUTES)
      Err(L"\"" + path + L"\" exists and the recording would replace it");
    else
      Err(L"\"" + SegmentPath(path, 1) + L"\" exists: it belongs to an earlier recording to \"" +
          path + L"\"");
    return Err(L"give --overwrite to replace the earlier recording (" +
               Count(static_cast<unsigned>(earlier.size()), L"file") + L")"),
           false;
  }
  for (const std::wstring& file : earlier) {
    if (!DeleteFileW(file.c_str()))
      return Err(L"cannot remove \"" + file + L"\" to overwrite it: " +
                 DescribeResult(HRESULT_FROM_WIN32(GetLastError()))),
             false;
  }
  Out(L"overwrite: removed " + Count(static_cast<unsigned>(earlier.size()), L"earlier file"));
  return true;
}

// Why the file could not be created, as far as can be told from here: the
// filter reports no reason, and its state change succeeds regardless.
std::wstring DescribeOpenFailure(const std::wstring& path) {
  const std::wstring root = path.substr(0, 3);
  const std::wstring drive = path.substr(0, 2);
  if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR)
    return L"the drive " + drive + L" does not exist";
  DWORD volumeFlags = 0;
  if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
      (volumeFlags & FILE_READ_ONLY_VOLUME))
    return L"the drive " + drive + L" is read-only";
  // The deepest folder of the path that exists, and whether a file can be made there.
  std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
  while (folder.size() > 2 && !Exists(folder))
    folder = folder.substr(0, folder.find_last_of(L"\\/"));
  if (folder.size() <= 2) folder = root;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return L"\"" + folder + L"\" is a file, not a folder";
  std::wstring probe = folder;
  if (probe.back() != L'\\') probe += L'\\';
  probe += Format(L"tamsrec-probe-%lu.tmp", GetCurrentProcessId());
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return L"files can be made in \"" + folder + L"\" but not this one";
  }
  if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
    return L"\"" + folder + L"\" is read-only or not writable";
  if (error == ERROR_DISK_FULL) return L"the drive " + drive + L" is full";
  return L"nothing can be made in \"" + folder + L"\": " +
         DescribeResult(HRESULT_FROM_WIN32(error));
}

// ---- Recording ----

struct CProgress {
  ULONGLONG start = GetTickCount64();
  ULONGLONG lastPrint = start;
  unsigned files = 1;   // the file named by SetFileName
  std::wstring status;  // the first status text, if any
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
  if (lost) Err(Count(lost, L"notification") + L" lost for lack of memory");
}

constexpr ULONGLONG kHeadMarkerBytes = 9;

void PrintProgress(ITamsFileWrite4* control, const CProgress& progress) {
  ULONGLONG fileBytes = 0, totalBytes = 0;
  control->GetByteCounts(&fileBytes, &totalBytes);
  // GetFileName's 261 units: no path the filter stores, a segment's name
  // included, passes 260 characters.
  wchar_t current[MAX_PATH + 1] = {};
  if (control->GetFileName(current, nullptr) != S_OK) current[0] = 0;
  const double seconds = (GetTickCount64() - progress.start) / 1000.0;
  std::wstring line = L"progress: " + Size(totalBytes) + L" written";
  if (seconds >= kShortestTimedSeconds)
    line += Format(L", %.1f MiB/s", totalBytes / 1048576.0 / seconds);
  // The count includes the 9-byte head marker, which the first data write
  // overwrites: only a file without data is as long as the count.
  const ULONGLONG fileLength =
      fileBytes > kHeadMarkerBytes ? fileBytes - kHeadMarkerBytes : fileBytes;
  Out(line + L", current file " + current + L" (" + Size(fileLength) + L")");
}

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitEndedEarly = 3 };

int Record(const RecorderOptions& options) {
  std::wstring outputPath;
  if (!ResolveOutputPath(options.output, &outputPath)) return kExitUsage;
  for (const std::wstring& warning : OptionWarnings(options)) Err(L"warning: " + warning);
  if (!ClearOutput(outputPath, options.overwrite)) return kExitFailed;
  // The input is opened before anything else is created, so a wrong name
  // costs nothing; the source owns the handle from here on.
  CRecordingGraph g;
  if (options.wav) {
    if (GetFileAttributesW(options.input.c_str()) == INVALID_FILE_ATTRIBUTES)
      return Err(L"cannot open input \"" + options.input + L"\": " +
                 DescribeResult(HRESULT_FROM_WIN32(GetLastError()))),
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
  if (FAILED(hr))
    return Err(L"cannot create Tamsolite FileWrite: " + DescribeResult(hr)), kExitFailed;
  hr = g.writer->QueryInterface(IID_ITamsFileWrite4, g.control.put_void());
  if (FAILED(hr))
    return Err(L"the filter has no ITamsFileWrite4: " + DescribeResult(hr)), kExitFailed;

  // Flags first: SetFileName sizes the first segment by them.
  DWORD flags = 0;
  if (options.segment) flags |= FW_FLAG_SEGMENT;
  if (options.autoChangeDisk) flags |= FW_FLAG_AUTO_CHANGE_DISK;
  if (options.flush) flags |= FW_FLAG_FLUSH;
  if (options.coalesce) flags |= FW_FLAG_COALESCE;
  g.control->SetWriteFlags(flags, nullptr);
  // Anything but S_OK is refused: a too-long path can come back as the bare,
  // non-negative Win32 code.
  hr = g.control->SetFileName(outputPath.c_str(), nullptr);
  if (hr != S_OK)
    return Err(L"the filter refuses the output path \"" + outputPath + L"\": " +
               DescribeResult(hr)),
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
  if (FAILED(hr))
    return Err(L"cannot add the filter to the graph: " + DescribeResult(hr)), kExitFailed;
  ComRef<IPin> writerIn, sourceOut;
  hr = g.writer->FindPin(L"Input", writerIn.put());
  if (FAILED(hr))
    return Err(L"the filter has no pin \"Input\": " + DescribeResult(hr)), kExitFailed;
  if (!(options.wav ? BuildWaveSource(options, &g, sourceOut.put())
                    : BuildPushSource(&g, sourceOut.put())))
    return kExitFailed;
  hr = g.graph->ConnectDirect(sourceOut.get(), writerIn.get(), nullptr);
  if (FAILED(hr))
    return Err(L"cannot connect the source to \"Input\": " + DescribeResult(hr)), kExitFailed;

  CNotificationQueue queue;
  const DWORD cookie = RegisterQueue(&queue);
  hr = g.control->SetNotifyCallbackEx(OnFileWriteNotify, cookie);
  if (FAILED(hr)) {
    UnregisterQueue(cookie);
    return Err(L"cannot register the notification callback: " + DescribeResult(hr)), kExitFailed;
  }

  // Paused first: the filter opens its file then, while the source does not
  // stream before the graph runs. A file that could not be opened leaves the
  // state change successful and drops every buffer, so it is looked for here.
  hr = g.graph->QueryInterface(IID_IMediaControl, g.media.put_void());
  if (SUCCEEDED(hr)) hr = g.graph->QueryInterface(IID_IMediaEvent, g.events.put_void());
  if (SUCCEEDED(hr)) hr = g.media->Pause();
  std::wstring openFailure;
  if (SUCCEEDED(hr)) {
    // The head marker counts once the file is open; a file that took no
    // marker (a full volume) still exists, since nothing was there before.
    ULONGLONG fileBytes = 0;
    g.control->GetByteCounts(&fileBytes, nullptr);
    if (fileBytes == 0 && !Exists(outputPath)) openFailure = DescribeOpenFailure(outputPath);
  }
  CProgress progress;  // timed from the start of streaming
  if (SUCCEEDED(hr) && openFailure.empty()) {
    progress.start = progress.lastPrint = GetTickCount64();
    hr = g.media->Run();
  }
  if (FAILED(hr) || !openFailure.empty()) {
    if (g.media) g.media->Stop();
    g.control->SetNotifyCallbackEx(nullptr, 0);
    UnregisterQueue(cookie);
    if (!openFailure.empty())
      return Err(L"the filter could not open the output file \"" + outputPath + L"\": " +
                 openFailure),
             kExitFailed;
    return Err(L"cannot run the graph: " + DescribeResult(hr)), kExitFailed;
  }

  Out(L"recording " + options.input + L" to " + outputPath);
  Out(L"file: " + outputPath);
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
  std::wstring done = L"done: " + Format(L"%llu byte%s", totalBytes, totalBytes == 1 ? L"" : L"s");
  if (totalBytes >= 1024) done += L" (" + Size(totalBytes) + L")";
  Out(done + L" in " + Count(progress.files, L"file") + L", " +
      DurationAndRate(totalBytes, seconds));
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
