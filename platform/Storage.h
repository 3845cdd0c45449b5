// The storage seam: the only way the recording engine reaches files and
// volumes. The shipped implementation calls kernel32 (Win32Storage); tests use
// simulated volumes and fault injectors.
//
// Thread safety: every method may be called from any thread. The engine never
// uses one handle from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

namespace tams {

using FileHandle = HANDLE;

enum class CreateMode {
  kReplace,    // create, or empty an existing file (CREATE_ALWAYS)
  kCreateNew,  // fail with ERROR_FILE_EXISTS when the name exists (CREATE_NEW)
};

struct VersionRecord {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD platformId = 0;
};

class CStorage {
 public:
  virtual ~CStorage() = default;

  // Creates `path` for writing only, unshared, positioned at offset 0.
  // Returns INVALID_HANDLE_VALUE on failure with the Win32 error in *error.
  virtual FileHandle OpenForWrite(const WCHAR* path, CreateMode mode, DWORD* error) = 0;

  // One synchronous write at the current position, as WriteFile: nonzero on
  // success, which may report fewer bytes in *written than asked (a volume
  // that filled during the write); on failure LastError, called next on the
  // same thread, gives the Win32 error. Shaped like the platform call so that
  // it can end in it: every return above a system call costs on the way back.
  virtual BOOL WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) = 0;
  virtual DWORD LastError() = 0;

  // Moves the position back to offset 0; the outcome is not reported.
  virtual void Rewind(FileHandle file) = 0;

  // Takes back the last `bytes` written: the position moves back by that
  // much and the file ends there. True when done.
  virtual bool CutBack(FileHandle file, std::uint32_t bytes) = 0;

  // Pushes written data to the disk; the outcome is not reported.
  virtual void FlushData(FileHandle file) = 0;

  // What an open handle is, as GetFileType reports it: FILE_TYPE_DISK for a
  // file on a disk; a device, pipe or console reports another FILE_TYPE_*.
  virtual DWORD FileKind(FileHandle file) = 0;

  // True when the handle is closed. After false the handle is still open.
  virtual bool CloseFile(FileHandle file) = 0;

  // Creates one directory; an existing one or a failure is not reported.
  virtual void MakeDirectory(const WCHAR* path) = 0;

  // Bytes available to the caller on `volume`: a drive ("c:") or a
  // share root with its separator ("\\server\share\").
  virtual bool AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) = 0;

  // A DRIVE_* value for `drive` ("d:").
  virtual DWORD DriveKind(const WCHAR* drive) = 0;

  // The file-system name of the volume at `root` ("c:\", "\\server\share\"),
  // NUL-terminated in `name`; an empty name when the volume cannot be queried.
  virtual void FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) = 0;

  // True when a file or a directory of that name exists.
  virtual bool NameExists(const WCHAR* path) = 0;

  // `path` made full against the process's current directory (GetFullPathNameW),
  // NUL-terminated in `full`. False with the Win32 error in *error when it
  // cannot be formed, ERROR_FILENAME_EXCED_RANGE when it needs more than
  // `capacity` units with its terminator.
  virtual bool FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity, DWORD* error) = 0;

  virtual VersionRecord ReadVersion() = 0;
};

}  // namespace tams
