// The Windows handles the module and its tests own, each typed by its close
// function and its empty value: files and searches are empty at
// INVALID_HANDLE_VALUE, registry keys and kernel objects at null.
#pragma once

#include <windows.h>

#include "platform/UniqueHandle.h"

namespace tams::base {

struct CloseFileHandle {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  bool operator()(Handle h) const { return CloseHandle(h) != 0; }
};

// Events, threads, processes, pipes: CloseHandle, empty at null.
struct CloseKernelHandle {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  bool operator()(Handle h) const { return CloseHandle(h) != 0; }
};

struct CloseFindHandle {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  bool operator()(Handle h) const { return FindClose(h) != 0; }
};

struct CloseRegKey {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  bool operator()(Handle h) const { return RegCloseKey(h) == ERROR_SUCCESS; }
};

using CFileHandle = CUniqueHandle<CloseFileHandle>;
using CKernelHandle = CUniqueHandle<CloseKernelHandle>;
using CFindHandle = CUniqueHandle<CloseFindHandle>;
using CRegKey = CUniqueHandle<CloseRegKey>;

}  // namespace tams::base
