#include "tests/wine/WineFiles.h"

#include <cstdlib>

namespace tams::wine {

std::wstring ScratchFolder() { return L"c:\\tamstest-" + std::to_wstring(GetCurrentProcessId()); }

bool ReadAll(const std::wstring& path, std::string* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, /*security=*/nullptr,
                            OPEN_EXISTING, /*flags=*/0, /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char chunk[65536];
  DWORD done = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof(chunk), &done, /*overlapped=*/nullptr) != 0) &&
         done > 0) {
    bytes->append(chunk, done);
  }
  CloseHandle(file);
  return ok;
}

std::string Content(const std::wstring& path) {
  std::string bytes;
  return ReadAll(path, &bytes) ? bytes : std::string("<unreadable>");
}

bool WriteAll(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, /*share=*/0, /*security=*/nullptr,
                            CREATE_ALWAYS, /*flags=*/0, /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                            /*overlapped=*/nullptr) != 0 &&
                  done == bytes.size();
  return CloseHandle(file) != 0 && ok;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::int64_t SizeOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void RemoveTree(const std::wstring& path) {
  if (!IsDirectory(path)) {
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

void RemoveMatching(const std::wstring& directory, const std::wstring& pattern) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    RemoveTree(directory + L"\\" + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

bool DriveMarker(const char* name) {
  // The drives folder is a host path; z: is the host's root in the prefix.
  const char* drives = std::getenv("TAMS_DRIVES");
  if (drives == nullptr || drives[0] != '/') return false;
  std::wstring path = L"z:" + Widen(drives) + L"/" + Widen(name);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return IsFile(path);
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at offset " << at;
}

std::string Pattern(std::size_t length, unsigned seed) {
  std::string data(length, 0);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    data[i] = static_cast<char>(state >> 24);
  }
  return data;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

namespace {
CNoteLog* g_pLog = nullptr;  // the callback has only 32 bits of context
}  // namespace

CNoteLog::CNoteLog(CDumpEngine* engine) : m_pEngine(engine) {
  g_pLog = this;
  engine->SetNotifyCallbackEx(&CNoteLog::Record, kNoteContext);
}

CNoteLog::~CNoteLog() {
  m_pEngine->SetNotifyCallbackEx(nullptr, 0);
  g_pLog = nullptr;
}

std::vector<std::wstring> CNoteLog::Texts() const {
  std::vector<std::wstring> texts;
  for (const NoteRecord& note : notes) texts.push_back(note.text);
  return texts;
}

void CALLBACK CNoteLog::Record(const WCHAR* text, DWORD context) {
  EXPECT_EQ(context, kNoteContext);
  NoteRecord note;
  note.text = text;
  g_pLog->m_pEngine->GetByteCounts(nullptr, &note.totalBytes);
  if (note.text.size() > 1) note.fileSize = SizeOf(note.text);
  g_pLog->notes.push_back(note);
}

}  // namespace tams::wine
