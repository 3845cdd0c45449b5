#include "platform/Win32Storage.h"

namespace tams {

FileHandle CWin32Storage::OpenForWrite(const WCHAR* path, CreateMode mode, DWORD* error) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, /*share=*/0, /*security=*/nullptr,
                            mode == CreateMode::kCreateNew ? CREATE_NEW : CREATE_ALWAYS,
                            /*flags=*/0, /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) *error = GetLastError();
  return file;
}

BOOL CWin32Storage::WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) {
  return WriteFile(file, data, length, written, /*overlapped=*/nullptr);
}

DWORD CWin32Storage::LastError() { return GetLastError(); }

void CWin32Storage::Rewind(FileHandle file) {
  SetFilePointer(file, 0, /*high=*/nullptr, FILE_BEGIN);
}

bool CWin32Storage::CutBack(FileHandle file, std::uint32_t bytes) {
  LARGE_INTEGER back;
  back.QuadPart = -static_cast<LONGLONG>(bytes);
  return SetFilePointerEx(file, back, /*newPosition=*/nullptr, FILE_CURRENT) && SetEndOfFile(file);
}

void CWin32Storage::FlushData(FileHandle file) { FlushFileBuffers(file); }

DWORD CWin32Storage::FileKind(FileHandle file) { return GetFileType(file); }

bool CWin32Storage::CloseFile(FileHandle file) { return CloseHandle(file) != 0; }

void CWin32Storage::MakeDirectory(const WCHAR* path) {
  CreateDirectoryW(path, /*security=*/nullptr);
}

bool CWin32Storage::AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(volume, &available, /*total=*/nullptr, /*free=*/nullptr)) return false;
  *bytes = available.QuadPart;
  return true;
}

DWORD CWin32Storage::DriveKind(const WCHAR* drive) { return GetDriveTypeW(drive); }

void CWin32Storage::FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) {
  name[0] = 0;
  if (!GetVolumeInformationW(root, /*volumeName=*/nullptr, 0, /*serial=*/nullptr,
                             /*maxComponent=*/nullptr, /*fsFlags=*/nullptr, name,
                             static_cast<DWORD>(capacity))) {
    name[0] = 0;
  }
  name[capacity - 1] = 0;
}

bool CWin32Storage::NameExists(const WCHAR* path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool CWin32Storage::FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity, DWORD* error) {
  full[0] = 0;
  // Wine fails an empty path without setting an error: cleared first, so
  // that a stale error is not reported and no failure folds into success.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(capacity), full,
                                        /*filePart=*/nullptr);
  if (length == 0) {
    *error = GetLastError();
    if (*error == ERROR_SUCCESS) *error = ERROR_INVALID_NAME;
    return false;
  }
  if (length >= capacity) {  // the size it would need, terminator included
    full[0] = 0;
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  return true;
}

VersionRecord CWin32Storage::ReadVersion() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);  // 276
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&info);
#pragma GCC diagnostic pop
  return {info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId};
}

CWin32Storage& CWin32Storage::Instance() {
  static CWin32Storage storage;
  return storage;
}

}  // namespace tams
