// The storage seam on kernel32: what ships.
#pragma once

#include "platform/Storage.h"

namespace tams {

class CWin32Storage final : public CStorage {
 public:
  FileHandle OpenForWrite(const WCHAR* path, CreateMode mode, DWORD* error) override;
  BOOL WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) override;
  DWORD LastError() override;
  void Rewind(FileHandle file) override;
  bool CutBack(FileHandle file, std::uint32_t bytes) override;
  void FlushData(FileHandle file) override;
  DWORD FileKind(FileHandle file) override;
  bool CloseFile(FileHandle file) override;
  void MakeDirectory(const WCHAR* path) override;
  bool AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) override;
  DWORD DriveKind(const WCHAR* drive) override;
  void FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) override;
  bool NameExists(const WCHAR* path) override;
  bool FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity, DWORD* error) override;
  VersionRecord ReadVersion() override;

  // The one instance the product uses; it has no state.
  static CWin32Storage& Instance();
};

}  // namespace tams
