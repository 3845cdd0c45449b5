/*
 * Lets a test turn faults on and off in front of a real storage: an override first looks at its
 * atomic setting and either answers itself or passes the call to the target. OpenForWrite and
 * CloseFile keep a mutex-guarded set of the handles open on the chosen volume. WriteData and
 * TruncateBy look handles up there to decide whether the byte budget applies, the first spending
 * it and the second refunding it. A write refused here leaves its error in a thread-local that
 * LastError reads.
 */
#include "tests/support/FaultStorage.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tams::test {

namespace {

WCHAR Lower(WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; }

// The error of a write failed here, per thread as the platform's is; 0 when
// the last write went to the storage below, whose own error then stands.
thread_local DWORD t_injected = 0;

}  // namespace

CFaultStorage::CFaultStorage(CStorage* target, const WCHAR* volume)
    : CForwardingStorage(target), m_volume{Lower(volume[0]), ':', 0} {}

// The tests run left to right, so an empty string is rejected before path[1] is read. Only a path
// that starts with the drive letter and a colon matches; a relative or UNC path does not.
bool CFaultStorage::OnVolume(const WCHAR* path) const {
  return path != nullptr && path[0] != 0 && Lower(path[0]) == m_volume[0] && path[1] == ':';
}

bool CFaultStorage::Limited(FileHandle file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_onVolume.count(file) != 0;
}

DWORD CFaultStorage::OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                                  FileHandle* file) {
  if (const DWORD error = m_createError.load()) {
    *file = INVALID_HANDLE_VALUE;
    return error;
  }
  const DWORD error = Target()->OpenForWrite(path, mode, sharing, file);
  if (error == ERROR_SUCCESS && OnVolume(path)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onVolume.insert(*file);
  }
  return error;
}

BOOL CFaultStorage::WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) {
  // Cleared on each write, or LastError would go on reporting an old disk-full after a later
  // failure in the target.
  t_injected = 0;
  ++m_writes;
  if (const std::uint32_t delay = m_writeDelay.load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
  }
  DWORD allowed = length;
  if (const DWORD cap = m_shortWrite.load()) allowed = std::min(allowed, cap);
  const bool limited = Limited(file);
  if (limited) {
    const std::int64_t left = m_writable.load();
    // The budget has three cases: 0 fails, a positive value caps the write, and kAsBelow (-1)
    // passes both tests unlimited. With 12288 left, a 65536-byte write lands 12288 and succeeds;
    // the next one fails.
    if (left == 0) {
      *written = 0;
      t_injected = ERROR_DISK_FULL;
      return FALSE;
    }
    if (left > 0) allowed = static_cast<DWORD>(std::min<std::int64_t>(allowed, left));
  }
  const BOOL ok = Target()->WriteData(file, data, allowed, written);
  if (ok && limited && m_writable.load() > 0) m_writable.fetch_sub(*written);
  return ok;
}

DWORD CFaultStorage::LastError() { return t_injected != 0 ? t_injected : Target()->LastError(); }

DWORD CFaultStorage::Rewind(FileHandle file) {
  if (const DWORD error = m_rewindError.load()) return error;
  return Target()->Rewind(file);
}

DWORD CFaultStorage::TruncateBy(FileHandle file, std::uint32_t bytes) {
  const DWORD error = Target()->TruncateBy(file, bytes);
  // Zero counts as limited here, so cutting 12288 bytes on a full volume makes room for 12288
  // again.
  if (error == ERROR_SUCCESS && Limited(file) && m_writable.load() >= 0) {
    m_writable.fetch_add(bytes);
  }
  return error;
}

DWORD CFaultStorage::FlushData(FileHandle file) {
  ++m_flushes;
  return Target()->FlushData(file);
}

DWORD CFaultStorage::CloseFile(FileHandle file) {
  // Returns before the erase: the file is still open below, so its writes must stay under the
  // budget.
  if (const DWORD error = m_closeError.load()) return error;
  const DWORD error = Target()->CloseFile(file);
  if (error == ERROR_SUCCESS) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onVolume.erase(file);
  }
  return error;
}

DWORD CFaultStorage::AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) {
  const std::int64_t available = m_available.load();
  if (available == kAsBelow || !OnVolume(volume)) return Target()->AvailableBytes(volume, bytes);
  *bytes = static_cast<std::uint64_t>(available);
  return ERROR_SUCCESS;
}

DWORD CFaultStorage::RemoveFile(const WCHAR* path) {
  if (const DWORD error = m_removeError.load()) return error;
  return Target()->RemoveFile(path);
}

std::uint64_t CFaultStorage::MonotonicTime() {
  const std::int64_t time = m_time.load();
  return time != kAsBelow ? static_cast<std::uint64_t>(time) : Target()->MonotonicTime();
}

}  // namespace tams::test
