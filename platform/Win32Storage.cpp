#include "platform/Win32Storage.h"

namespace tams {

namespace {

// The error of the call that just failed. A failure that set none is still
// reported as one, so that it never reads as success.
DWORD Failure() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

DWORD Outcome(BOOL succeeded) { return succeeded ? ERROR_SUCCESS : Failure(); }

}  // namespace

DWORD CWin32Storage::OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                                  FileHandle* file) {
  const DWORD share = sharing == FileSharing::kShareRead ? FILE_SHARE_READ : 0;
  *file = CreateFileW(path, GENERIC_WRITE, share, /*security=*/nullptr,
                      mode == CreateMode::kCreateNew ? CREATE_NEW : CREATE_ALWAYS,
                      /*flags=*/0, /*template=*/nullptr);
  return *file == INVALID_HANDLE_VALUE ? Failure() : ERROR_SUCCESS;
}

BOOL CWin32Storage::WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) {
  return WriteFile(file, data, length, written, /*overlapped=*/nullptr);
}

DWORD CWin32Storage::LastError() { return GetLastError(); }

DWORD CWin32Storage::Rewind(FileHandle file) {
  // Offset 0 without a high part: the failure value is no position it could
  // reach.
  return SetFilePointer(file, 0, /*high=*/nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER
             ? Failure()
             : ERROR_SUCCESS;
}

DWORD CWin32Storage::TruncateBy(FileHandle file, std::uint32_t bytes) {
  LARGE_INTEGER back;
  back.QuadPart = -static_cast<LONGLONG>(bytes);
  return Outcome(SetFilePointerEx(file, back, /*newPosition=*/nullptr, FILE_CURRENT) &&
                 SetEndOfFile(file));
}

DWORD CWin32Storage::FlushData(FileHandle file) { return Outcome(FlushFileBuffers(file)); }

DWORD CWin32Storage::FileKind(FileHandle file) { return GetFileType(file); }

DWORD CWin32Storage::CloseFile(FileHandle file) { return Outcome(CloseHandle(file)); }

DWORD CWin32Storage::MakeDirectory(const WCHAR* path) {
  return Outcome(CreateDirectoryW(path, /*security=*/nullptr));
}

DWORD CWin32Storage::AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(volume, &available, /*total=*/nullptr, /*free=*/nullptr)) {
    return Failure();
  }
  *bytes = available.QuadPart;
  return ERROR_SUCCESS;
}

DWORD CWin32Storage::DriveKind(const WCHAR* drive) { return GetDriveTypeW(drive); }

DWORD CWin32Storage::FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) {
  name[0] = 0;
  if (!GetVolumeInformationW(root, /*volumeName=*/nullptr, 0, /*serial=*/nullptr,
                             /*maxComponent=*/nullptr, /*fsFlags=*/nullptr, name,
                             static_cast<DWORD>(capacity))) {
    const DWORD error = Failure();
    name[0] = 0;
    return error;
  }
  name[capacity - 1] = 0;
  return ERROR_SUCCESS;
}

bool CWin32Storage::NameExists(const WCHAR* path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

DWORD CWin32Storage::RemoveFile(const WCHAR* path) { return Outcome(DeleteFileW(path)); }

std::uint64_t CWin32Storage::MonotonicTime() {
  // Never fails on any system the module loads on.
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const std::uint64_t ticks = static_cast<std::uint64_t>(counter.QuadPart);
  const std::uint64_t perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
  // In two parts, so that the product cannot overflow.
  return ticks / perSecond * 10000000u + ticks % perSecond * 10000000u / perSecond;
}

DWORD CWin32Storage::FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) {
  full[0] = 0;
  // Wine fails an empty path without setting an error: cleared first, so
  // that a stale error is not reported and no failure folds into success.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(capacity), full,
                                        /*filePart=*/nullptr);
  if (length == 0) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_INVALID_NAME;
  }
  if (length >= capacity) {  // the size it would need, terminator included
    full[0] = 0;
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return ERROR_SUCCESS;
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
