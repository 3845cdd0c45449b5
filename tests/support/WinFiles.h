// Files and folders of the test prefix reached through kernel32 by the test
// itself (its own handles, never the product's). Platform headers and gtest
// only: the tests that stand outside the product use it too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tams::test {

// ASCII text both ways; other characters narrow to '?'.
std::wstring Wide(const std::string& ascii);
std::string Narrow(const std::wstring& text);
// A path the host gives as Windows sees it: an absolute one through z:, the
// host's root in the prefix.
std::wstring WindowsPath(const char* path);

// The whole content, or false when the file cannot be opened or read.
bool ReadAll(const std::wstring& path, std::string* bytes);
// The whole content, or "<unreadable>".
std::string Content(const std::wstring& path);
// Creates or replaces the file, holding exactly `bytes`.
bool WriteAll(const std::wstring& path, const std::string& bytes);
// The file at `path` can be read and holds exactly `expected`; a file still
// open in the product cannot, since it holds its file unshared.
::testing::AssertionResult FileHolds(const std::wstring& path, const std::string& expected);

bool FileExists(const std::wstring& path);  // a file or a folder
bool IsFile(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
// Size on disk without opening the file, so it works while the product holds
// it unshared; -1 when there is no such file.
std::int64_t SizeOf(const std::wstring& path);
// The names of the files in a folder (not of its folders), sorted.
std::vector<std::wstring> ListFiles(const std::wstring& directory);

// Removes a file or a folder with everything in it; a missing one is fine.
void RemoveTree(const std::wstring& path);
// Removes everything matching a pattern such as tams1234_*.mpg in a folder.
void RemoveMatching(const std::wstring& directory, const std::wstring& pattern);
// c:\tamstest\<name>, emptied; removed by RemoveTree.
std::wstring FreshDirectory(const std::string& name);
// A folder of this process's own on c:, such as c:\tamstest-1234.
std::wstring ScratchFolder();

// True when prefix.sh left the marker <name> in the drives folder (named by
// TAMS_DRIVES), which it does only where it could mount or attach the volume
// behind it.
bool DriveMarker(const char* name);

}  // namespace tams::test
