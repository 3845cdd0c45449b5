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

// Who else may open a file while the engine writes it. Writers are always
// excluded.
enum class FileSharing {
  kExclusive,  // nobody (share mode 0)
  kShareRead,  // readers (FILE_SHARE_READ)
};

struct VersionRecord {
  DWORD major = 0;
  DWORD minor = 0;
  DWORD platformId = 0;
};

// Every fallible call returns the Win32 error of its failure, ERROR_SUCCESS
// (0) when it succeeded, and never 0 for a failure; results come back through
// out-parameters. The one exception is WriteData (below). LastError,
// FileKind, DriveKind, NameExists, ReadVersion and MonotonicTime answer
// directly: LastError with the failed write's error, MonotonicTime with the
// clock, and a query that fails reads as FILE_TYPE_UNKNOWN, as
// DRIVE_NO_ROOT_DIR, as absent, as an empty record.
class CStorage {
 public:
  virtual ~CStorage() = default;

  // Creates `path` for writing only, shared as `sharing` says, positioned at
  // offset 0, into *file; INVALID_HANDLE_VALUE there on failure.
  [[nodiscard]] virtual DWORD OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                                           FileHandle* file) = 0;

  // One synchronous write at the current position, as WriteFile: nonzero on
  // success, which may report fewer bytes in *written than asked (a volume
  // that filled during the write); on failure LastError, called next on the
  // same thread, gives the Win32 error. It keeps the platform call's shape,
  // unlike the rest, so that the kernel32 storage ends in a jump to it:
  // every return above a system call costs on the way back, and this is
  // the one call made for every buffer.
  virtual BOOL WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) = 0;
  virtual DWORD LastError() = 0;
  // True for the kernel32 storage alone, whose WriteData and LastError are
  // WriteFile and GetLastError: a Windows build's engine then calls WriteFile
  // itself, a frame and an indirect call fewer under every buffer. Every
  // other storage, and every wrapper of this one, answers false and sees
  // each write.
  virtual bool WritesThroughWriteFile() const { return false; }

  // Moves the position back to offset 0.
  [[nodiscard]] virtual DWORD Rewind(FileHandle file) = 0;

  // Takes back the last `bytes` written: the position moves back by that
  // much and the file ends there. With 0 the file ends at the position.
  [[nodiscard]] virtual DWORD TruncateBy(FileHandle file, std::uint32_t bytes) = 0;

  // Pushes written data to the disk.
  [[nodiscard]] virtual DWORD FlushData(FileHandle file) = 0;

  // What an open handle is, as GetFileType reports it: FILE_TYPE_DISK for a
  // file on a disk; a device, pipe or console reports another FILE_TYPE_*.
  virtual DWORD FileKind(FileHandle file) = 0;

  // After a failure the handle is still open.
  [[nodiscard]] virtual DWORD CloseFile(FileHandle file) = 0;

  // Creates one directory; an existing one fails with ERROR_ALREADY_EXISTS.
  [[nodiscard]] virtual DWORD MakeDirectory(const WCHAR* path) = 0;

  // Bytes available to the caller on `volume`, a drive ("c:") or a share
  // root with its separator ("\\server\share\"), into *bytes.
  [[nodiscard]] virtual DWORD AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) = 0;

  // A DRIVE_* value for `drive` ("d:").
  virtual DWORD DriveKind(const WCHAR* drive) = 0;

  // The file-system name of the volume at `root` ("c:\", "\\server\share\"),
  // NUL-terminated in `name`; an empty name on failure.
  [[nodiscard]] virtual DWORD FileSystemName(const WCHAR* root, WCHAR* name,
                                             std::size_t capacity) = 0;

  // True when a file or a directory of that name exists.
  virtual bool NameExists(const WCHAR* path) = 0;

  // Deletes the file `path`: ERROR_FILE_NOT_FOUND when there is none,
  // ERROR_ACCESS_DENIED for a directory or a read-only file,
  // ERROR_SHARING_VIOLATION while it is open without delete sharing (every
  // file the engine writes is).
  [[nodiscard]] virtual DWORD RemoveFile(const WCHAR* path) = 0;

  // A clock that only moves forward, in 100 ns units from an arbitrary start,
  // unaffected by changes of the wall clock.
  virtual std::uint64_t MonotonicTime() = 0;

  // `path` made full against the process's current directory (GetFullPathNameW),
  // NUL-terminated in `full`; ERROR_FILENAME_EXCED_RANGE when it needs more
  // than `capacity` units with its terminator.
  [[nodiscard]] virtual DWORD FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) = 0;

  virtual VersionRecord ReadVersion() = 0;
};

}  // namespace tams
