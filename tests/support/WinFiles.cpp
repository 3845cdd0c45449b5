/*
 * Test helpers that reach files through kernel32 with handles of their own. Host paths are first
 * turned into Windows paths, and the readers, writers and folder helpers take wide strings from
 * there on. Reading goes through one chunked loop, which the text and comparison helpers build on,
 * and removal goes through one recursive function shared by the pattern and fresh-folder helpers.
 * No state is kept between calls, and each function closes the handles it opens before it returns.
 */
#include "tests/support/WinFiles.h"

#include <algorithm>
#include <cstdlib>

#include "tests/support/Bytes.h"

namespace tams::test {

// Widens char by char with no code page, so the result is right for ASCII only.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Works on single wchar_t units, so a character stored as a surrogate pair comes out as two
// question marks.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::wstring WindowsPath(const char* path) {
  // Only a leading slash brings in z:, so "/tmp/a.ts" becomes "z:\tmp\a.ts", while "c:/a.ts" only
  // has its slashes turned.
  std::wstring result = path[0] == '/' ? L"z:" + Wide(path) : Wide(path);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  return result;
}

bool ReadAll(const std::wstring& path, std::string* bytes) {
  // Sharing both read and write lets this open succeed beside a writer, provided that writer
  // shares reading. When the open fails, the caller's string is left as it was.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            /*security=*/nullptr, OPEN_EXISTING, /*flags=*/0, /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char chunk[65536];
  DWORD done = 0;
  bool ok = true;
  // A successful read of zero bytes marks the end of the file and leaves ok true. A failed read
  // ends the loop with ok false, and the chunks read so far stay in the string.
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
  // The length is cut to 32 bits here, but the comparison uses the full size, so content of 4 GiB
  // or more returns false.
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                            /*overlapped=*/nullptr) != 0 &&
                  done == bytes.size();
  // CloseHandle stands first so that the handle is closed even when the write failed.
  return CloseHandle(file) != 0 && ok;
}

::testing::AssertionResult FileHolds(const std::wstring& path, const std::string& expected) {
  std::string actual;
  if (!ReadAll(path, &actual)) {
    return ::testing::AssertionFailure()
           << Narrow(path) << " cannot be read, error " << GetLastError();
  }
  ::testing::AssertionResult same = SameBytes(actual, expected);
  if (!same) same << " in " << Narrow(path);
  return same;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
  // The two halves are joined in 64 bits: a high part of 1 and a low part of 5 give 4294967301.
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::wstring> ListFiles(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The search order depends on the file system, so sorting gives tests a stable list. It compares
  // characters, not numbers: "a_10" comes before "a_2".
  std::sort(names.begin(), names.end());
  return names;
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
      // Both dot entries must be skipped, or the recursion would re-enter this folder or climb to
      // its parent.
      if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // RemoveDirectoryW takes only an empty folder, hence the contents go first and the search handle
  // is closed before this call.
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

std::wstring FreshDirectory(const std::string& name) {
  // CreateDirectoryW makes one level at a time, so the parent comes first. It fails harmlessly
  // when the parent exists already.
  CreateDirectoryW(L"c:\\tamstest", nullptr);
  const std::wstring directory = L"c:\\tamstest\\" + Wide(name);
  RemoveTree(directory);
  CreateDirectoryW(directory.c_str(), nullptr);
  return directory;
}

std::wstring ScratchFolder() { return L"c:\\tamstest-" + std::to_wstring(GetCurrentProcessId()); }

bool DriveMarker(const char* name) {
  const char* drives = std::getenv("TAMS_DRIVES");
  // An unset variable, or one that is not an absolute host path, counts as no marker.
  if (drives == nullptr || drives[0] != '/') return false;
  return IsFile(WindowsPath((std::string(drives) + "/" + name).c_str()));
}

}  // namespace tams::test
