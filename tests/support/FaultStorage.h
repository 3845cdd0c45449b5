// Faults injected over another storage, each behind an atomic flag that a
// test may set or clear from any thread while the engine runs; every call
// without a fault set goes to the storage below unchanged. Over kernel32
// under Wine it makes a small volume out of an ordinary folder: no root, no
// mount.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "tests/support/ForwardingStorage.h"

namespace tams::test {

class CFaultStorage : public CForwardingStorage {
 public:
  // `volume` ("e:") is the one whose space SetAvailable and SetWritable set.
  CFaultStorage(CStorage* target, const WCHAR* volume);

  static constexpr std::int64_t kAsBelow = -1;

  // No space: the free-space query of the volume reports `bytes`, kAsBelow
  // to ask the storage below again.
  void SetAvailable(std::int64_t bytes) { m_available.store(bytes); }
  // No space for data: files created on the volume take `bytes` more, kAsBelow
  // for no limit. A write that crosses it lands short, as a real volume's
  // does when it fills; one with nothing left fails with ERROR_DISK_FULL.
  // What is cut back is given back.
  void SetWritable(std::int64_t bytes) { m_writable.store(bytes); }
  // Every write lands at most `bytes`, reported as success; 0 for whole writes.
  void SetShortWrites(DWORD bytes) { m_shortWrite.store(bytes); }
  // Each call of its kind fails with `error`, without reaching the storage
  // below, until set back to 0. A file that fails to close stays open there.
  void FailCreate(DWORD error) { m_createError.store(error); }
  void FailClose(DWORD error) { m_closeError.store(error); }
  void FailRewind(DWORD error) { m_rewindError.store(error); }
  // Every removal fails with `error` (a sharing violation, access denied)
  // without reaching the storage below, until set back to 0.
  void FailRemove(DWORD error) { m_removeError.store(error); }
  // The clock stands at `time` (100 ns units) until moved or set back to
  // kAsBelow, which asks the storage below again.
  void SetTime(std::int64_t time) { m_time.store(time); }
  void AdvanceTime(std::int64_t by) { m_time.fetch_add(by); }
  // How many flushes reached the storage below, of any file.
  int Flushes() const { return m_flushes.load(); }
  // Every write waits `microseconds` before it reaches the storage below, as
  // a round trip to a share would; 0 for none.
  void SetWriteDelay(std::uint32_t microseconds) { m_writeDelay.store(microseconds); }
  // How many writes were asked of it, the head markers' too.
  std::uint64_t Writes() const { return m_writes.load(); }

  DWORD OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                     FileHandle* file) override;
  BOOL WriteData(FileHandle file, const void* data, DWORD length, DWORD* written) override;
  DWORD LastError() override;
  DWORD Rewind(FileHandle file) override;
  DWORD TruncateBy(FileHandle file, std::uint32_t bytes) override;
  DWORD FlushData(FileHandle file) override;
  DWORD CloseFile(FileHandle file) override;
  DWORD AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) override;
  DWORD RemoveFile(const WCHAR* path) override;
  std::uint64_t MonotonicTime() override;

 private:
  bool OnVolume(const WCHAR* path) const;
  bool Limited(FileHandle file);

  WCHAR m_volume[3];
  std::atomic<std::int64_t> m_available{kAsBelow};
  std::atomic<std::int64_t> m_writable{kAsBelow};
  std::atomic<DWORD> m_shortWrite{0};
  std::atomic<DWORD> m_createError{0};
  std::atomic<DWORD> m_closeError{0};
  std::atomic<DWORD> m_rewindError{0};
  std::atomic<DWORD> m_removeError{0};
  std::atomic<std::int64_t> m_time{kAsBelow};
  std::atomic<int> m_flushes{0};
  std::atomic<std::uint32_t> m_writeDelay{0};
  std::atomic<std::uint64_t> m_writes{0};
  std::mutex m_mutex;
  std::set<FileHandle> m_onVolume;  // open files created on the volume
};

}  // namespace tams::test
