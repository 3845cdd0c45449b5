// A file opened through the storage seam, owned by one holder and closed
// through the same storage. Close() keeps the file when the storage's close
// fails, so that the holder can set it aside or try again.
#pragma once

#include "platform/Storage.h"
#include "platform/UniqueHandle.h"

namespace tams {

struct CloseThroughStorage {
  using Handle = FileHandle;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  bool operator()(Handle file) const { return storage->CloseFile(file) == ERROR_SUCCESS; }
  CStorage* storage = nullptr;
};

using COwnedFile = CUniqueHandle<CloseThroughStorage>;

}  // namespace tams
