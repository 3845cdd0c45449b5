// tamsrec: records a file or standard input through the Tamsolite FileWrite
// filter, the way any host uses it: create it by its class identifier from the
// registered module, connect a source to its "Input" pin, set the path,
// segment length and flags through ITamsFileWrite4, advise an event handler
// through ITamsFileWrite5, run the graph to the end of the stream and report
// as it goes: each file as it opens, and as it closes in the join list.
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
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "ComRef.h"
#include "JoinList.h"
#include "Options.h"
#include "PushSource.h"

// The system's WAVE parser, which mingw-w64's uuids.h does not declare.
DEFINE_GUID(CLSID_WaveParserFilter, 0xd51bd5a1, 0x7548, 0x11cf, 0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e,
            0xf5, 0x8a);

namespace {

// ---- Terminal output, from any thread ----

CRITICAL_SECTION g_csConsole;  // one line at a time on stdout and stderr

void WriteLine(DWORD stdHandle, const std::wstring& line) {
  const std::string utf8 = Utf8(line + L"\n");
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

// ---- Events from the filter ----

// One event as the handler copied it.
struct CFileEvent {
  DWORD kind = 0;
  HRESULT hr = S_OK;
  std::wstring path;
  ULONGLONG totalBytes = 0;  // the recording's data bytes when it was raised
};

// The handler runs outside the filter's locks, on the streaming thread or
// on the thread whose call raised the event; it only queues the event, and
// the main thread reports it. The queue is one per recording.
class CEventQueue {
 public:
  CEventQueue() { InitializeCriticalSection(&m_cs); }
  ~CEventQueue() { DeleteCriticalSection(&m_cs); }
  CEventQueue(const CEventQueue&) = delete;
  CEventQueue& operator=(const CEventQueue&) = delete;

  void Post(const TAMS_FILEWRITE_EVENT& event) noexcept {
    EnterCriticalSection(&m_cs);
    try {
      // The path is valid only during the call.
      m_Pending.push_back({event.dwKind, event.hr, event.pszPath, event.ullTotalBytes});
    } catch (...) {
      ++m_Lost;
    }
    LeaveCriticalSection(&m_cs);
  }

  std::vector<CFileEvent> Take(unsigned* lost) {
    std::vector<CFileEvent> taken;
    EnterCriticalSection(&m_cs);
    taken.swap(m_Pending);
    *lost = m_Lost;
    m_Lost = 0;
    LeaveCriticalSection(&m_cs);
    return taken;
  }

 private:
  CRITICAL_SECTION m_cs;  // guards m_Pending and m_Lost
  std::vector<CFileEvent> m_Pending;
  unsigned m_Lost = 0;
};

void CALLBACK OnFileWriteEvent(const TAMS_FILEWRITE_EVENT* event, void* context) {
  // Only the fields this recorder knows, and only when they were filled.
  if (event == nullptr || context == nullptr ||
      event->cbSize < offsetof(TAMS_FILEWRITE_EVENT, ullTotalBytes) + sizeof(ULONGLONG))
    return;
  static_cast<CEventQueue*>(context)->Post(*event);
}

// The status text the filter sends with an event that ends the recording.
std::wstring StatusOf(DWORD kind) {
  if (kind == TAMS_EVENT_FINISHED) return L"F";
  if (kind == TAMS_EVENT_NO_ROOM) return L"C";
  if (kind == TAMS_EVENT_NO_DRIVE) return L"A";
  return L"";
}

// "o: has 39.8 MiB free", for the drive of a full path.
std::wstring FreeOn(const std::wstring& path) {
  const std::wstring root = path.substr(0, 3);
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr))
    return path.substr(0, 2) + L" cannot say how much room it has";
  return path.substr(0, 2) + L" has " + Size(available.QuadPart) + L" free";
}

// `current` is the file being written when the status came.
std::wstring DescribeStatus(const std::wstring& status, const std::wstring& current) {
  if (status == L"F")
    return L"status F: the file reached its length (the volume's ceiling, or its room above the "
           L"40 MiB kept free on every volume; " +
           FreeOn(current) + L") and writing has finished";
  if (status == L"C")
    return L"status C: the disk is full (40 MiB kept free on every volume; " + FreeOn(current) +
           L"); moving to another drive is not allowed (see --auto-change-disk)";
  return L"status A: no drive has room left (40 MiB kept free on every volume; " + FreeOn(current) +
         L"); writing has finished";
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
  ComRef<ITamsFileWrite5> ring;  // only for the ring's and the time cuts' options
  ComRef<IBaseFilter> reader;    // --wav: File Source (Async)
  ComRef<IBaseFilter> parser;    // --wav: WAVE parser
  CPushSource* push = nullptr;   // otherwise: tamsrec's own source, counted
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
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Err(L"the input \"" + name + L"\" is a folder: name a file"), false;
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

// Windows and Wine match names without case.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), /*ignoreCase=*/TRUE) == CSTR_EQUAL;
}

// A file as the file system knows it, whatever name reaches it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
  }
};

bool IdentityOf(HANDLE file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

bool IdentityOf(const std::wstring& path, FileIdentity* identity) {
  const HANDLE file = CreateFileW(path.c_str(), /*access=*/0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  /*security=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                  /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(file, identity);
  CloseHandle(file);
  return known;
}

// The name after the last separator, and its base and extension (from the
// name's last dot), as the filter splits them.
struct NameParts {
  std::wstring base;
  std::wstring extension;
};

NameParts SplitName(const std::wstring& path) {
  const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos) return {name, L""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Whether `name` is one the filter gives a recording to base+extension: that
// name itself, base_N, or base with collision numbers, base(J)_N.
bool IsRecordingName(const std::wstring& name, const NameParts& output) {
  const size_t base = output.base.size(), ext = output.extension.size();
  if (name.size() < base + ext || !SameText(name.substr(0, base), output.base) ||
      !SameText(name.substr(name.size() - ext), output.extension))
    return false;
  const std::wstring middle = name.substr(base, name.size() - base - ext);
  size_t at = 0;
  auto digits = [&] {
    const size_t from = at;
    while (at < middle.size() && middle[at] >= L'0' && middle[at] <= L'9') ++at;
    return at > from;
  };
  while (at < middle.size() && middle[at] == L'(') {
    ++at;
    if (!digits() || at >= middle.size() || middle[at] != L')') return false;
    ++at;
  }
  if (at == middle.size()) return at == 0;
  if (middle[at] != L'_') return false;
  ++at;
  return digits() && at == middle.size();
}

// What the output's folder holds of a recording to `output`: the named file,
// its join list and the files named as its segments, found by their names;
// and what the list says the earlier recording is.
struct EarlierRecording {
  std::wstring listPath;
  bool listed = false;              // the join list exists and was read
  std::vector<JoinEntry> entries;   // its files
  std::vector<std::wstring> found;  // the files named like the recording's, the list included
};

bool SurveyOutput(const std::wstring& output, EarlierRecording* earlier) {
  earlier->listPath = JoinListPath(output);
  const std::wstring folder = FolderOf(output);
  const NameParts parts = SplitName(output);
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((folder + parts.base + L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (IsRecordingName(name, parts) || SameText(folder + name, earlier->listPath))
        earlier->found.push_back(folder + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  if (!Exists(earlier->listPath)) return true;
  std::wstring error;
  if (!ReadJoinList(earlier->listPath, &earlier->entries, &error))
    return Err(L"the join list \"" + earlier->listPath + L"\" cannot be used: " + error +
               L"; leave the recording alone, or remove its files yourself"),
           false;
  // Only what a recording to this output can have made: a file of its
  // folder, or of a drive's root after a drive change, named as its files.
  for (const JoinEntry& entry : earlier->entries) {
    const std::wstring entryFolder = FolderOf(entry.path);
    const bool placed = SameText(entryFolder, folder) ||
                        (entryFolder.size() == 3 && entryFolder.substr(1) == L":\\");
    if (!placed || !IsRecordingName(entry.path.substr(entryFolder.size()), parts))
      return Err(L"the join list \"" + earlier->listPath + L"\" names \"" + entry.path +
                 L"\", which a recording to \"" + output +
                 L"\" does not make; remove the earlier recording's files yourself"),
             false;
  }
  earlier->listed = true;
  return true;
}

// The input is never written, moved or removed: not the output, not a
// segment of it, not a file of the earlier recording nor its list.
bool InputIsApart(const std::wstring& input, HANDLE inputFile, const std::wstring& output,
                  const EarlierRecording& earlier) {
  FileIdentity in;
  if (inputFile == nullptr || !IdentityOf(inputFile, &in)) return true;
  std::vector<std::wstring> candidates{output, earlier.listPath};
  candidates.insert(candidates.end(), earlier.found.begin(), earlier.found.end());
  for (const JoinEntry& entry : earlier.entries) candidates.push_back(entry.path);
  for (const std::wstring& candidate : candidates) {
    FileIdentity other;
    if (IdentityOf(candidate, &other) && other == in)
      return Err(L"the input \"" + input + L"\" is \"" + candidate +
                 L"\", a file the recording to \"" + output +
                 L"\" would write or replace: record it to another OUTPUT"),
             false;
  }
  return true;
}

// "a", "a and b", "a, b and 3 more".
std::wstring NameSome(const std::vector<std::wstring>& paths) {
  std::wstring text;
  const size_t shown = paths.size() > 3 ? 2 : paths.size();
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += i + 1 == paths.size() ? L" and " : L", ";
    text += L"\"" + paths[i] + L"\"";
  }
  if (shown < paths.size()) text += Format(L" and %u more", unsigned(paths.size() - shown));
  return text;
}

// Without --overwrite, any file of the output's names is a reason to stop;
// with it, only a join list says which files are the earlier recording.
bool MayRecordOver(const std::wstring& output, const EarlierRecording& earlier, bool overwrite) {
  const DWORD attributes = GetFileAttributesW(output.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Err(L"the output path \"" + output + L"\" is a folder: name a file in it"), false;
  if (earlier.found.empty() && earlier.entries.empty()) return true;
  if (earlier.listed && overwrite) return true;
  Err(L"the output's folder holds " + NameSome(earlier.found.empty()
                                                   ? std::vector<std::wstring>{earlier.listPath}
                                                   : earlier.found));
  if (earlier.listed)
    return Err(L"give --overwrite to replace the earlier recording (" +
               Count(static_cast<unsigned>(earlier.entries.size()), L"file") + L" in \"" +
               earlier.listPath + L"\")"),
           false;
  return Err(L"no join list \"" + earlier.listPath +
             L"\" says which of them an earlier recording made, so --overwrite removes nothing: "
             L"remove them yourself or choose another OUTPUT"),
         false;
}

// Called once the new recording's first file exists: the earlier
// recording's files, as listed, and its list. The named file is the new
// recording's own by now.
void RemoveEarlier(const std::wstring& output, const EarlierRecording& earlier) {
  unsigned removed = 0;
  auto remove = [](const std::wstring& file) {
    if (!Exists(file) || DeleteFileW(file.c_str())) return true;
    Err(L"warning: cannot remove \"" + file + L"\" of the earlier recording: " +
        DescribeResult(HRESULT_FROM_WIN32(GetLastError())));
    return false;
  };
  for (const JoinEntry& entry : earlier.entries) {
    // The named file is the new recording's first by now: replaced, not removed.
    if (SameText(entry.path, output) || remove(entry.path)) ++removed;
  }
  remove(earlier.listPath);
  Out(L"overwrite: removed the earlier recording's " + Count(removed, L"file") +
      L" and its join list");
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

constexpr ULONGLONG kHeadMarkerBytes = 9;

// Whether the file holds exactly the head marker and nothing else.
bool HoldsOnlyTheMarker(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char bytes[kHeadMarkerBytes + 1];
  DWORD got = 0;
  const bool read = ReadFile(file, bytes, sizeof(bytes), &got, nullptr);
  CloseHandle(file);
  return read && got == kHeadMarkerBytes && memcmp(bytes, "tamsolite", kHeadMarkerBytes) == 0;
}

// A module that leaves the marker's tail after a first write shorter than
// the marker (tamsrec records with whichever module is registered): cut
// there, the file holds exactly what was written.
bool CutMarkerTail(const std::wstring& path, ULONGLONG dataBytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char bytes[kHeadMarkerBytes + 1];
  DWORD got = 0;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(dataBytes);
  const bool cut =
      ReadFile(file, bytes, sizeof(bytes), &got, nullptr) && got == kHeadMarkerBytes &&
      memcmp(bytes + dataBytes, "tamsolite" + dataBytes, kHeadMarkerBytes - dataBytes) == 0 &&
      SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return cut;
}

ULONGLONG SizeOnDisk(const std::wstring& path, bool* known) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  *known = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
  if (!*known) return 0;
  return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The recording's files as they close: each is checked against what the
// filter counted, listed with the bytes it holds, and counted; a file that
// took only its head marker holds none of the recording and is removed.
class CRecordingFiles {
 public:
  explicit CRecordingFiles(const std::wstring& output) : m_Current(output) {}

  DWORD CreateList(const std::wstring& listPath) { return m_List.Create(listPath); }

  const std::wstring& Current() const { return m_Current; }
  unsigned Files() const { return m_Files; }
  ULONGLONG Bytes() const { return m_Bytes; }
  bool Faithful() const { return m_bFaithful; }

  bool Open() const { return m_bOpen; }

  void Opened(const std::wstring& path) {
    m_Current = path;
    m_bOpen = true;
    Out(L"file: " + path);
  }

  // `dataBytes`: what the filter wrote into it, its marker not counted.
  void Closed(const std::wstring& path, ULONGLONG dataBytes) {
    m_bOpen = false;
    bool known = false;
    ULONGLONG size = SizeOnDisk(path, &known);
    if (known && dataBytes > 0 && dataBytes < kHeadMarkerBytes && size == kHeadMarkerBytes &&
        CutMarkerTail(path, dataBytes))
      size = SizeOnDisk(path, &known);
    if (dataBytes == 0 && known && size == kHeadMarkerBytes && HoldsOnlyTheMarker(path)) {
      if (!DeleteFileW(path.c_str()))
        Err(L"warning: cannot remove \"" + path + L"\", which holds only the head marker: " +
            DescribeResult(HRESULT_FROM_WIN32(GetLastError())));
      return;
    }
    if (!known && dataBytes > 0) {
      // Gone already: the ring's deletion may have come before this is read.
      m_Unseen[path] = dataBytes;
      return;
    }
    if (!known || size != dataBytes) {
      Err(L"\"" + path + L"\" holds " + (known ? Format(L"%llu", size) : std::wstring(L"no")) +
          Format(L" bytes, where the filter wrote %llu", dataBytes));
      m_bFaithful = false;
      if (!known) return;
    }
    if (const DWORD error = m_List.Add(path, size)) {
      Err(L"cannot add \"" + path + L"\" to the join list: " +
          DescribeResult(HRESULT_FROM_WIN32(error)));
      m_bFaithful = false;
    }
    ++m_Files;
    m_Bytes += size;
    m_Sizes[path] = size;
  }

  // A file of the recording that the ring deleted (or found gone): it leaves
  // the list and the files' account, and its bytes count as the ring's.
  void Deleted(const std::wstring& path, HRESULT hr) {
    const auto unseen = m_Unseen.find(path);
    if (unseen != m_Unseen.end()) {
      Out(L"deleted: " + path + (hr == S_OK ? L"" : L" (already gone)"));
      ++m_DeletedFiles;
      m_DeletedBytes += unseen->second;
      m_Unseen.erase(unseen);
      return;
    }
    const auto listed = m_Sizes.find(path);
    if (listed == m_Sizes.end()) return;  // one this recorder removed, holding only the marker
    Out(L"deleted: " + path + (hr == S_OK ? L"" : L" (already gone)"));
    if (const DWORD error = m_List.Remove(path)) {
      Err(L"cannot take \"" + path + L"\" out of the join list: " +
          DescribeResult(HRESULT_FROM_WIN32(error)));
      m_bFaithful = false;
    }
    --m_Files;
    m_Bytes -= listed->second;
    ++m_DeletedFiles;
    m_DeletedBytes += listed->second;
    m_Sizes.erase(listed);
  }
  // Files gone at their close that no deletion accounts for.
  void ReportUnseen() {
    for (const auto& [path, dataBytes] : m_Unseen) {
      Err(L"\"" + path + Format(L"\" holds no bytes, where the filter wrote %llu", dataBytes));
      m_bFaithful = false;
    }
    m_Unseen.clear();
  }
  unsigned DeletedFiles() const { return m_DeletedFiles; }
  ULONGLONG DeletedBytes() const { return m_DeletedBytes; }

 private:
  CJoinListWriter m_List;
  std::wstring m_Current;  // the file being written
  unsigned m_Files = 0;    // closed and listed
  ULONGLONG m_Bytes = 0;   // what they hold
  bool m_bFaithful = true;
  bool m_bOpen = false;                        // m_Current is open
  std::map<std::wstring, ULONGLONG> m_Sizes;   // the listed files' bytes
  std::map<std::wstring, ULONGLONG> m_Unseen;  // closed, and gone when read: data bytes
  unsigned m_DeletedFiles = 0;                 // by the ring
  ULONGLONG m_DeletedBytes = 0;
};

struct CProgress {
  ULONGLONG start = GetTickCount64();
  ULONGLONG lastPrint = start;
  ULONGLONG totalAtOpen = 0;  // the filter's data count when the current file opened
  std::wstring status;        // the first status text, if any
};

// The one source of the files' openings and closings: the filter's events.
// A closed file holds what the filter wrote since it opened.
void TakeFileEvents(CEventQueue* queue, CProgress* progress, CRecordingFiles* files) {
  unsigned lost = 0;
  for (const CFileEvent& e : queue->Take(&lost)) {
    const std::wstring status = StatusOf(e.kind);
    if (!status.empty()) {
      if (progress->status.empty()) progress->status = status;
      Out(DescribeStatus(status, files->Current()));
    } else if (e.kind == TAMS_EVENT_FILE_OPENED) {
      progress->totalAtOpen = e.totalBytes;
      files->Opened(e.path);
    } else if (e.kind == TAMS_EVENT_FILE_CLOSED) {
      files->Closed(e.path, e.totalBytes - progress->totalAtOpen);
    } else if (e.kind == TAMS_EVENT_OPEN_FAILED) {
      Err(L"cannot create \"" + e.path + L"\": " + DescribeResult(e.hr));
    } else if (e.kind == TAMS_EVENT_WRITE_FAILED) {
      Err(L"a write to \"" + e.path + L"\" failed: " + DescribeResult(e.hr));
    } else if (e.kind == TAMS_EVENT_FILE_DELETED) {
      files->Deleted(e.path, e.hr);
    } else if (e.kind == TAMS_EVENT_DELETE_FAILED) {
      Out(L"could not delete " + e.path + L": " + DescribeResult(e.hr) + L"; tried again later");
    }
  }
  if (lost) Err(Count(lost, L"event") + L" lost for lack of memory");
}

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

enum ExitCode {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitEndedEarly = 3,
  kExitInterrupted = 130,
};

// The ring's and the time cuts' settings, through the fifth version of the
// control interface: with none of their options, nothing is asked of it.
bool SetRing(const RecorderOptions& options, CRecordingGraph* g) {
  const bool ring = options.keepFiles != 0 || options.keepMB != 0 || options.keepFree;
  const bool cuts = options.segmentSeconds != 0 || options.cutAtSync;
  if (!ring && !cuts) return true;
  HRESULT hr = g->writer->QueryInterface(IID_ITamsFileWrite5, g->ring.put_void());
  if (FAILED(hr)) return Err(L"the filter has no ITamsFileWrite5: " + DescribeResult(hr)), false;
  if (ring) {
    hr = g->ring->SetRetention(options.keepFiles, options.keepMB * 1024,
                               options.keepFree ? TAMS_RETAIN_FREE_SPACE : 0);
    if (FAILED(hr)) return Err(L"the filter refuses the ring: " + DescribeResult(hr)), false;
    std::wstring kept = L"ring: keeps";
    if (options.keepFiles != 0) kept += Format(L" the newest %lu files", options.keepFiles);
    if (options.keepMB != 0)
      kept += Format(L"%s within %llu MiB", options.keepFiles != 0 ? L"," : L" the newest files",
                     options.keepMB);
    if (options.keepFree)
      kept += (options.keepFiles != 0 || options.keepMB != 0 ? L"; " : L" ") +
              std::wstring(L"deletes the oldest when a drive is full");
    Out(kept);
  }
  if (cuts) {
    hr = g->ring->SetSegmentDuration(static_cast<REFERENCE_TIME>(options.segmentSeconds) * 10000000,
                                     options.cutAtSync ? TAMS_CUT_AT_SYNC_POINT : 0);
    if (FAILED(hr))
      return Err(L"the filter refuses the segment duration: " + DescribeResult(hr)), false;
    std::wstring line = L"segments:";
    if (options.segmentSeconds != 0)
      line += Format(L" a new file every %llu s", options.segmentSeconds);
    if (options.cutAtSync)
      line += options.segmentSeconds != 0 ? L", cut at sync points" : L" cut at sync points";
    Out(line);
  }
  return true;
}

int Record(const RecorderOptions& options) {
  std::wstring outputPath;
  if (!ResolveOutputPath(options.output, &outputPath)) return kExitUsage;
  for (const std::wstring& warning : OptionWarnings(options)) Err(L"warning: " + warning);
  // The input is opened before anything else is created, so a wrong name
  // costs nothing; the source owns the handle from here on.
  CRecordingGraph g;
  HANDLE inputFile = nullptr;  // for its identity; standard input has none to guard
  if (options.wav) {
    const DWORD attributes = GetFileAttributesW(options.input.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return Err(L"cannot open input \"" + options.input + L"\": " +
                 DescribeResult(HRESULT_FROM_WIN32(GetLastError()))),
             kExitFailed;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      return Err(L"the input \"" + options.input + L"\" is a folder: name a file"), kExitFailed;
  } else {
    HANDLE input;
    bool owns;
    if (!OpenInput(options.input, &input, &owns)) return kExitFailed;
    inputFile = input;  // standard input too, when it is a file
    g.push = new (std::nothrow) CPushSource(input, owns, options.bufferKB * 1024);
    if (g.push == nullptr) {
      if (owns) CloseHandle(input);
      return Err(L"out of memory"), kExitFailed;
    }
  }
  EarlierRecording earlier;
  if (!SurveyOutput(outputPath, &earlier)) return kExitFailed;
  HANDLE wavFile = INVALID_HANDLE_VALUE;
  if (options.wav)
    wavFile = CreateFileW(options.input.c_str(), /*access=*/0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (wavFile != INVALID_HANDLE_VALUE) inputFile = wavFile;
  const bool apart = InputIsApart(options.input, inputFile, outputPath, earlier);
  if (wavFile != INVALID_HANDLE_VALUE) CloseHandle(wavFile);
  if (!apart || !MayRecordOver(outputPath, earlier, options.overwrite)) return kExitFailed;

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
  // A duration alone divides the recording too, by time only.
  const bool segments = options.segment || options.segmentSeconds != 0;
  if (segments) flags |= FW_FLAG_SEGMENT;
  if (options.autoChangeDisk) flags |= FW_FLAG_AUTO_CHANGE_DISK;
  if (options.flush) flags |= FW_FLAG_FLUSH;
  if (options.shareRead) flags |= FW_FLAG_SHARE_READ;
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
  std::wstring lengthLine;
  if (options.segment) {
    g.control->SetSegmentLength(options.segmentKB, &effectiveKB);
    lengthLine =
        Format(L"segments: %llu KB requested, %llu KB effective", options.segmentKB, effectiveKB);
  } else if (segments) {
    // No length of their own: only the ceiling and the room cut besides the time.
    g.control->SetSegmentLength(~0ull, &effectiveKB);
    lengthLine = Format(
        L"segments: no length of their own, at most %llu KB (the volume's ceiling, or its room "
        L"above the 40 MiB kept free on every volume)",
        effectiveKB);
  } else {
    g.control->GetSegmentLength(&effectiveKB);
    lengthLine = Format(
        L"one file: writing finishes at %llu KB (the volume's ceiling, or its room above the 40 "
        L"MiB kept free on every volume)",
        effectiveKB);
  }

  if (!SetRing(options, &g)) return kExitFailed;
  if (g.push) g.push->SetSampleBytes(SampleBytes(options, effectiveKB));
  if (g.push) g.push->SetRate(options.rate);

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

  ComRef<ITamsFileWrite5> events;
  hr = g.writer->QueryInterface(IID_ITamsFileWrite5, events.put_void());
  if (FAILED(hr))
    return Err(L"the filter has no ITamsFileWrite5: " + DescribeResult(hr)), kExitFailed;
  CEventQueue queue;
  DWORD cookie = 0;
  hr = events->Advise(OnFileWriteEvent, &queue, &cookie);
  if (FAILED(hr))
    return Err(L"cannot advise the event handler: " + DescribeResult(hr)), kExitFailed;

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
  // The earlier recording goes only now that the new one has its first
  // file, and before a segment of the new one could want one of its names.
  CRecordingFiles files(outputPath);
  if (SUCCEEDED(hr) && openFailure.empty()) {
    if (earlier.listed) RemoveEarlier(outputPath, earlier);
    if (const DWORD error = files.CreateList(earlier.listPath))
      openFailure = L"its join list \"" + earlier.listPath + L"\" cannot be made: " +
                    DescribeResult(HRESULT_FROM_WIN32(error));
  }
  CProgress progress;  // timed from the start of streaming
  if (SUCCEEDED(hr) && openFailure.empty()) {
    Out(L"recording: " + options.input + L" to " + outputPath);
    Out(lengthLine);
    TakeFileEvents(&queue, &progress, &files);  // the named file's opening
    progress.start = progress.lastPrint = GetTickCount64();
    hr = g.media->Run();
  }
  if (FAILED(hr) || !openFailure.empty()) {
    if (g.media) g.media->Stop();
    events->Unadvise(cookie);
    if (!openFailure.empty())
      return Err(L"the filter could not open the output file \"" + outputPath + L"\": " +
                 openFailure),
             kExitFailed;
    return Err(L"cannot run the graph: " + DescribeResult(hr)), kExitFailed;
  }

  std::wstring failure;
  ULONGLONG endOfStreamAt = 0;
  for (;;) {
    long code = 0;
    if (g.events->WaitForCompletion(250, &code) == S_OK) {
      if (code != EC_COMPLETE) failure = Format(L"the graph ended with event 0x%lX", code);
      break;
    }
    TakeFileEvents(&queue, &progress, &files);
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
    if (g_bInterrupted) break;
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

  // Stopped before anything is counted: samples in flight are written
  // until the source has let go, and Stop closes the last file.
  g.media->Stop();
  events->Unadvise(cookie);
  TakeFileEvents(&queue, &progress, &files);
  PrintProgress(g.control.get(), progress);
  ULONGLONG totalBytes = 0;
  g.control->GetByteCounts(nullptr, &totalBytes);
  if (files.Open()) files.Closed(files.Current(), totalBytes - progress.totalAtOpen);
  // Ctrl-C also ends a pipe's writer, whose end of the stream may come first.
  const bool interrupted = g_bInterrupted;

  Out(L"list: " + earlier.listPath);
  const double seconds = (GetTickCount64() - progress.start) / 1000.0;
  files.ReportUnseen();
  const ULONGLONG held = files.Bytes();
  std::wstring account = Format(L"%llu byte%s", held, held == 1 ? L"" : L"s");
  if (held >= 1024) account += L" (" + Size(held) + L")";
  // What the ring deleted was written too: the rate is of everything.
  const ULONGLONG deleted = files.DeletedBytes();
  std::wstring ring;
  if (files.DeletedFiles() != 0)
    ring = L" (" + Count(files.DeletedFiles(), L"file") + L" of " + Size(deleted) +
           L" before them deleted by the ring)";
  Out(std::wstring(interrupted ? L"interrupted: " : L"done: ") + account + L" in " +
      Count(files.Files(), L"file") + ring + L", " + DurationAndRate(held + deleted, seconds));
  if (!failure.empty()) return Err(failure), kExitFailed;
  if (!progress.status.empty()) {
    Err(L"the recording ended before the input did (status " + progress.status + L")");
    return files.Faithful() && held + deleted == totalBytes ? kExitEndedEarly : kExitFailed;
  }
  if (g.push && g.push->BytesDelivered() != totalBytes) {
    Err(Format(L"the source delivered %llu bytes but the filter counts %llu written",
               g.push->BytesDelivered(), totalBytes));
    return kExitFailed;
  }
  if (!files.Faithful() || held + deleted != totalBytes) {
    if (held + deleted != totalBytes)
      Err(
          Format(L"the files hold %llu bytes and the ring deleted %llu, but the filter counts "
                 L"%llu written",
                 held, deleted, totalBytes));
    return kExitFailed;
  }
  if (interrupted) {
    Err(L"interrupted: the files hold the input's first " + account);
    return kExitInterrupted;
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
    Err(L"see tamsrec --help");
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
