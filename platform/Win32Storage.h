// The storage seam on kernel32: what ships.
#pragma once

#include "platform/Storage.h"

namespace tams {

// Turns each storage call into kernel32 calls and returns a failure's error code at once, except
// that WriteData leaves its error for LastError to fetch on the same thread.
class CWin32Storage final : public CStorage {
 public:
  DWORD OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                     FileHandle* file) override;
  BOOL WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) override;
  DWORD LastError() override;
  bool WritesThroughWriteFile() const override { return true; }
  DWORD Rewind(FileHandle file) override;
  // Seeks back before cutting: at position 1000, 200 bytes leave the file ending at 800. A failed
  // seek cuts nothing.
  DWORD TruncateBy(FileHandle file, std::uint32_t bytes) override;
  DWORD FlushData(FileHandle file) override;
  DWORD FileKind(FileHandle file) override;
  DWORD CloseFile(FileHandle file) override;
  DWORD MakeDirectory(const WCHAR* path) override;
  DWORD AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) override;
  DWORD DriveKind(const WCHAR* drive) override;
  // Needs a capacity of at least 1, since the first and last units are written unconditionally.
  DWORD FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) override;
  bool NameExists(const WCHAR* path) override;
  DWORD RemoveFile(const WCHAR* path) override;
  // Whole seconds and remainder convert separately: 25 ticks at 10 per second give 20000000 +
  // 5000000.
  std::uint64_t MonotonicTime() override;
  DWORD FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) override;
  VersionRecord ReadVersion() override;

  // The one instance the product uses; it has no state.
  static CWin32Storage& Instance();
};

}  // namespace tams
