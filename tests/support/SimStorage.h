// Simulated volumes for engine tests: drives "c:" to "z:" and shares
// (\\server\share) mapped to folders of a temp directory, with a drive type, a
// file-system name and an available-bytes figure per volume, a current
// directory, a version record, and injected failures. Files are real, so a
// test reads back what the engine wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Storage.h"

namespace tams::test {

using WString = std::basic_string<WCHAR>;

// ASCII text in the engine's wide strings and back, '?' for other
// characters; under Windows these are tests/support/WinFiles.h's.
WString Wide(const std::string& ascii);
std::string Narrow(const WString& text);

struct SimDrive {
  DWORD type = DRIVE_FIXED;
  WString fileSystem = Wide("NTFS");
  std::uint64_t available = 1ull << 40;  // what the free-space query reports
  bool shrinks = true;                   // written bytes come off `available`
  // Bytes that can still be written before WriteFile fails with
  // ERROR_DISK_FULL; a write crossing it lands short first. Unlimited when
  // negative.
  std::int64_t writable = -1;
  // The size a file on it may reach, as a FAT volume limits it: a write that
  // crosses it lands short, one at it fails with ERROR_FILE_TOO_LARGE. No
  // limit when negative; files of discarded data do not grow.
  std::int64_t fileLimit = -1;
  bool discardData = false;  // written bytes are counted but not kept: files of gigabytes
  bool failFreeQuery = false;
  bool failVolumeQuery = false;
};

class CSimStorage : public CStorage {
 public:
  explicit CSimStorage(const std::filesystem::path& root);
  ~CSimStorage() override;

  // Maps a drive letter to a folder; a drive not added does not exist.
  SimDrive& AddDrive(char letter, SimDrive drive = {});
  SimDrive& Drive(char letter);
  // Maps a share root such as \\server\share to a folder; its volume is
  // queried as \\server\share\, with the separator, as kernel32 requires.
  SimDrive& AddShare(const std::string& root, SimDrive share = {});
  SimDrive& Share(const std::string& root);
  void SetVersion(VersionRecord version) { m_version = version; }
  // What FullPath resolves relative and rooted paths against, such as
  // c:\work or \\server\share\work.
  WString currentDirectory = Wide("c:\\");

  // The host file behind a Windows-style path such as c:\rec\a.mpg,
  // \\server\share\a.mpg or \\?\c:\rec\a.mpg; empty for any other form.
  std::filesystem::path HostPath(const WString& path) const;
  std::filesystem::path HostPath(const std::string& path) const { return HostPath(Wide(path)); }
  std::string ReadFile(const std::string& path) const;
  void CreateFileWith(const std::string& path, const std::string& content = "old");

  // Injected faults: each fails the next `times` calls of its kind.
  void FailCreate(DWORD error, int times = 1);
  void FailWrite(DWORD error, int times = 1);
  void FailMarkerWrite(int times = 1);  // the 9-byte head marker write
  void FailClose(int times = 1);
  void FailFullPath(DWORD error, int times = 1);
  // The next `times` opens reach a device of that FILE_TYPE_* kind, as a
  // name the platform maps to one does: no file is made, and what is written
  // goes nowhere and is counted in deviceWrites.
  void OpenDevice(DWORD fileKind, int times = 1);
  bool cutBackWorks = true;  // false: written bytes cannot be taken back

  // What the engine asked for.
  struct Created {
    WString path;
    CreateMode mode;
    FileSharing sharing;
  };
  std::vector<Created> creates;
  std::vector<WString> directoriesMade;
  std::vector<WString> freeSpaceQueries;  // the volumes AvailableBytes was asked about
  std::vector<WString> volumeQueries;     // the roots FileSystemName was asked about
  std::vector<WString> fullPathQueries;
  std::vector<WString> removals;
  int flushes = 0;
  int rewinds = 0;
  int truncates = 0;  // TruncateBy calls, cuts that failed too
  int closes = 0;
  int deviceWrites = 0;
  int openHandles() const;

  // CStorage
  DWORD OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                     FileHandle* file) override;
  BOOL WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) override;
  DWORD LastError() override;
  DWORD Rewind(FileHandle file) override;
  DWORD TruncateBy(FileHandle file, std::uint32_t bytes) override;
  DWORD FlushData(FileHandle file) override;
  DWORD FileKind(FileHandle file) override;
  DWORD CloseFile(FileHandle file) override;
  DWORD MakeDirectory(const WCHAR* path) override;
  DWORD AvailableBytes(const WCHAR* drive, std::uint64_t* bytes) override;
  DWORD DriveKind(const WCHAR* drive) override;
  DWORD FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) override;
  bool NameExists(const WCHAR* path) override;
  DWORD RemoveFile(const WCHAR* path) override;
  std::uint64_t MonotonicTime() override;
  DWORD FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) override;
  VersionRecord ReadVersion() override { return m_version; }

 private:
  struct File;
  struct SimShare {
    std::filesystem::path folder;
    SimDrive volume;
  };
  struct Resolved {
    SimDrive* volume = nullptr;
    std::filesystem::path host;  // empty when the path names no mapped volume
  };
  Resolved Resolve(const WString& path);
  SimDrive* Find(const WCHAR* volume);
  bool Take(int* counter);
  // WriteData with the error in *error.
  bool Write(FileHandle file, const void* data, DWORD length, DWORD* written, DWORD* error);

  std::filesystem::path m_root;
  std::map<char, SimDrive> m_drives;
  std::map<std::string, SimShare> m_shares;  // by \\server\share in lower case
  VersionRecord m_version{6, 1, VER_PLATFORM_WIN32_NT};
  mutable std::recursive_mutex m_mutex;
  DWORD m_createError = 0;
  int m_createFailures = 0;
  DWORD m_writeError = 0;
  int m_writeFailures = 0;
  int m_markerFailures = 0;
  int m_closeFailures = 0;
  DWORD m_fullPathError = 0;
  int m_fullPathFailures = 0;
  DWORD m_deviceKind = 0;
  int m_deviceOpens = 0;
  int m_open = 0;
  std::set<File*> m_openFiles;  // disk files, not devices
};

// A scratch folder under the system's temp directory, removed at the end.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace tams::test
