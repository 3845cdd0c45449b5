/*
 * Keeps the text list of a recording's files, for writing and for reading back. The writer
 * shortens a path in the list's own folder to its name, and the reader puts that folder in front
 * again, so both must cut folders the same way. The writer also holds each written line in memory,
 * from which it can rebuild the list when a file leaves it. It reports Win32 codes, the reader a
 * sentence.
 */
#include "JoinList.h"

#include <cstddef>
#include <string>

namespace {

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), /*ignoreCase=*/TRUE) == CSTR_EQUAL;
}

// Strict on purpose: malformed UTF-8 fails instead of turning into replacement characters, which
// would name another file. Empty text returns early because the API reports a zero length as an
// error.
bool Wide(const std::string& utf8, std::wstring* text) {
  text->clear();
  if (utf8.empty()) return true;
  const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, 0);
  if (chars <= 0) return false;
  text->resize(chars);
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                             static_cast<int>(utf8.size()), text->data(), chars) == chars;
}

// A full path with a drive: "c:\...".
bool IsFullPath(const std::wstring& path) {
  // Setting bit 0x20 folds ASCII capitals, so "C" (0x43) is tested as "c" (0x63).
  return path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') &&
         path[1] == L':' && path[2] == L'\\';
}

}  // namespace

std::string Utf8(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
  return utf8;
}

std::wstring JoinListPath(const std::wstring& output) { return output + L".parts"; }

// Without a separator npos + 1 wraps to 0 and the folder is empty.
std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

CJoinListWriter::~CJoinListWriter() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
}

DWORD CJoinListWriter::Create(const std::wstring& listPath) {
  m_hFile = CreateFileW(listPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, /*security=*/nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, /*template=*/nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) return GetLastError();
  m_Folder = FolderOf(listPath);
  return 0;
}

DWORD CJoinListWriter::Add(const std::wstring& fullPath, ULONGLONG bytes) {
  if (m_hFile == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  std::wstring path = fullPath;
  const std::wstring folder = FolderOf(fullPath);
  // In a list in c:\rec\, 1024 bytes of c:\rec\show_1.mpg become "1024<TAB>show_1.mpg"; a file in
  // a subfolder keeps its full path.
  if (SameText(folder, m_Folder)) path = fullPath.substr(folder.size());
  const std::string line = std::to_string(bytes) + "\t" + Utf8(path) + "\n";
  const DWORD error = WriteLine(line);
  if (error != 0) return error;
  // Only after the write succeeded, and always as a pair: Remove uses one index for both vectors.
  m_Paths.push_back(fullPath);
  m_Lines.push_back(line);
  return 0;
}

DWORD CJoinListWriter::WriteLine(const std::string& line) {
  DWORD written = 0;
  if (!WriteFile(m_hFile, line.data(), static_cast<DWORD>(line.size()), &written,
                 /*overlapped=*/nullptr))
    return GetLastError();
  return written == line.size() ? 0 : ERROR_WRITE_FAULT;
}

DWORD CJoinListWriter::Remove(const std::wstring& fullPath) {
  if (m_hFile == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  std::size_t i = 0;
  while (i < m_Paths.size() && m_Paths[i] != fullPath) ++i;
  if (i == m_Paths.size()) return ERROR_FILE_NOT_FOUND;
  m_Paths.erase(m_Paths.begin() + static_cast<std::ptrdiff_t>(i));
  m_Lines.erase(m_Lines.begin() + static_cast<std::ptrdiff_t>(i));
  // Emptied first, because the remaining text is shorter than the old. The rewrite leaves the file
  // pointer at the end, where the next Add goes on.
  if (SetFilePointer(m_hFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !SetEndOfFile(m_hFile))
    return GetLastError();
  for (const std::string& line : m_Lines) {
    if (const DWORD error = WriteLine(line)) return error;
  }
  return 0;
}

// On false, entries may still hold the lines before the bad one, so use them only on true.
bool ReadJoinList(const std::wstring& listPath, std::vector<JoinEntry>* entries,
                  std::wstring* error) {
  entries->clear();
  const HANDLE file = CreateFileW(listPath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // The list stays open for writing while its recording runs.
    *error = GetLastError() == ERROR_SHARING_VIOLATION
                 ? L"it is in use: a recording to it is running"
                 : L"it cannot be opened";
    return false;
  }
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  bool read = true;
  while ((read = ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) && got > 0) {
    text.append(buffer, got);
    if (text.size() > 64u * 1048576) break;  // no list of ours is this long
  }
  CloseHandle(file);
  // The loop stops only after the text has passed the limit, so its size tells that stop from a
  // normal end.
  if (!read || text.size() > 64u * 1048576) return *error = L"it cannot be read whole", false;
  const std::wstring folder = FolderOf(listPath);
  size_t at = 0;
  unsigned line = 0;
  while (at < text.size()) {
    ++line;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return *error = L"its last line is cut short", false;
    const std::string row = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = row.find('\t');
    JoinEntry entry;
    // The largest 64-bit number has 20 digits.
    bool number = tab != std::string::npos && tab > 0 && tab <= 20;
    for (size_t i = 0; number && i < tab; ++i) {
      // Tested before multiplying, with room for a digit of 9: at most 1844674407370955160 may be
      // multiplied, so the sum cannot wrap.
      if (row[i] < '0' || row[i] > '9' || entry.bytes > (~0ull - 9) / 10) number = false;
      if (number) entry.bytes = entry.bytes * 10 + static_cast<unsigned>(row[i] - '0');
    }
    std::wstring path;
    // The number is tested first: without a tab, tab + 1 would wrap to 0 and take the whole row as
    // a path.
    if (!number || !Wide(row.substr(tab + 1), &path) || path.empty())
      return *error = L"line " + std::to_wstring(line) + L" is not BYTES<TAB>PATH", false;
    entry.path = IsFullPath(path) ? path : folder + path;
    entries->push_back(entry);
  }
  return true;
}
