// Real files and volumes in the test prefix, reached through kernel32 from the
// test itself (its own handles, never the engine's).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/DumpEngine.h"

namespace tams::wine {

// A folder of this process's own on c:, such as c:\tamstest-1234.
std::wstring ScratchFolder();

// The whole content, or false when the file cannot be opened.
bool ReadAll(const std::wstring& path, std::string* bytes);
// Contents of a file, or "<unreadable>".
std::string Content(const std::wstring& path);
bool WriteAll(const std::wstring& path, const std::string& bytes);
bool IsFile(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
// Size on disk without opening the file, so it works while the engine holds
// it unshared; -1 when there is no such file.
std::int64_t SizeOf(const std::wstring& path);
// Removes a file or a directory with everything in it; a missing one is fine.
void RemoveTree(const std::wstring& path);
// Removes every file matching a pattern such as c:\tams1234_*.mpg.
void RemoveMatching(const std::wstring& directory, const std::wstring& pattern);

// True when prefix.sh left the marker <name> in the drives folder, which it
// does only where it could mount or attach the volume behind it.
bool DriveMarker(const char* name);

// Equal bytes, or where they first differ (binary content prints badly).
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Deterministic bytes that differ from one buffer to the next.
std::string Pattern(std::size_t length, unsigned seed);

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// Every notification the engine raises, with what was on disk at that moment.
struct NoteRecord {
  std::wstring text;
  std::uint64_t totalBytes = 0;  // the engine's data count when announced
  std::int64_t fileSize = -1;    // size of the announced file then, -1 for a status
};

class CNoteLog {
 public:
  explicit CNoteLog(CDumpEngine* engine);  // installs the Ex callback
  ~CNoteLog();
  std::vector<NoteRecord> notes;
  std::vector<std::wstring> Texts() const;

 private:
  static void CALLBACK Record(const WCHAR* text, DWORD context);
  CDumpEngine* m_pEngine;
};

constexpr DWORD kNoteContext = 0x7A3501u;

}  // namespace tams::wine
