// The join list beside a recording, OUTPUT.parts: one line per file in the
// order the files join, "BYTES<TAB>PATH" in UTF-8, where BYTES is what the
// file holds and PATH is relative to the list's folder for a file in it, a
// full path otherwise (a segment moved to another drive's root). A line is
// added as each file closes, so a list cut short by a crash still names
// whole files. No file name holds a tab or a line break.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct JoinEntry {
  std::wstring path;  // full Windows path
  ULONGLONG bytes = 0;
};

// The list of a recording to `output`.
std::wstring JoinListPath(const std::wstring& output);

// The folder of a full path, with its last separator: "c:\rec\".
std::wstring FolderOf(const std::wstring& path);

// UTF-8, as the list and the console carry text.
std::string Utf8(const std::wstring& text);

class CJoinListWriter {
 public:
  CJoinListWriter() = default;
  ~CJoinListWriter();
  CJoinListWriter(const CJoinListWriter&) = delete;
  CJoinListWriter& operator=(const CJoinListWriter&) = delete;

  // Creates the list, never over an existing file; a Win32 error or 0.
  DWORD Create(const std::wstring& listPath);
  // Appends one file's line; a Win32 error or 0.
  DWORD Add(const std::wstring& fullPath, ULONGLONG bytes);
  // Takes out the line of a file the ring deleted, writing the list anew;
  // a Win32 error or 0.
  DWORD Remove(const std::wstring& fullPath);

 private:
  DWORD WriteLine(const std::string& line);

  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  std::wstring m_Folder;  // the list's folder, with its separator
  // What the list holds, in order, for Remove.
  std::vector<std::wstring> m_Paths;
  std::vector<std::string> m_Lines;
};

// Reads a list; false with *error saying what is wrong with it.
bool ReadJoinList(const std::wstring& listPath, std::vector<JoinEntry>* entries,
                  std::wstring* error);
