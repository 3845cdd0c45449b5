// The ring of segments: the files a recording made, in order, and which of
// them go when the recording outgrows its limits. No lock and no storage of
// its own: the engine guards it, deletes the files and reports back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Allocation.h"
#include "engine/WriteFlags.h"

namespace tams {

// How much of a recording is kept; 0 for either number is no limit.
struct RetentionLimits {
  DWORD maxFiles = 0;
  std::uint64_t maxKB = 0;
  DWORD flags = 0;  // kRetainFreeSpace
  // A ledger is kept only for a recording that may lose files.
  bool KeepsLedger() const;
  bool FreeSpace() const;
};

// Where a volume has no room, the recording's oldest files on it make room.
constexpr DWORD kRetainFreeSpace = TAMS_RETAIN_FREE_SPACE;

// E_INVALIDARG for any flag but kRetainFreeSpace; every count is allowed.
HRESULT CheckRetention(DWORD flags);

// One file of the recording. Its memory is this entry (32 bytes in either
// width) and its path, at most kMaxPath + 1 UTF-16 units; the ledger's array has room for at most
// twice the most files it held, and for at least 8.
struct LedgerFile {
  OwnedString path;
  std::uint64_t bytes = 0;   // as the file was left: marker and data, as the events count them
  std::uint64_t serial = 0;  // never reused, so an answer for a file that left finds nothing
  bool current = false;      // open for writing: never deleted
  bool failureRaised = false;
};

// What one deletion came to, for the event the engine raises.
enum class DeletionOutcome {
  kDeleted,      // gone from the disk and from the ledger
  kFailed,       // still there and in the ledger; the first failure for that file
  kFailedAgain,  // still there, already reported
  kNotInLedger,  // the ledger was cleared (or the file left) meanwhile: nothing to report
};

struct DeletionReport {
  DeletionOutcome outcome = DeletionOutcome::kNotInLedger;
  HRESULT hr = S_OK;  // S_OK; 0x80070002 when the file was already gone; the failure's
  std::uint64_t bytes = 0;
};

class CFileLedger {
 public:
  CFileLedger() = default;
  CFileLedger(const CFileLedger&) = delete;
  CFileLedger& operator=(const CFileLedger&) = delete;

  // A new recording: every file is forgotten (none is deleted) and the
  // memory is returned.
  void Clear();

  // The file just opened, as the current one; the one current before is
  // left with `previousBytes`. False when there is no memory for it: the
  // file is then never deleted, and the previous one is still left.
  bool Append(const WCHAR* path, std::uint64_t previousBytes);
  // The current file closed with `bytes` and no other opened after it.
  void CloseCurrent(std::uint64_t bytes);

  std::size_t Count() const { return m_count; }
  std::size_t Capacity() const { return m_capacity; }  // entries there is room for
  const LedgerFile& At(std::size_t i) const { return m_files[i]; }
  // Of every file, the current one counted with `currentBytes`.
  std::uint64_t TotalBytes(std::uint64_t currentBytes) const;

  // The oldest file to delete next for the limits, counting the current one
  // with `currentBytes`, among those newer than `afterSerial` (0 at the
  // start of a round; the serial of the one tried last after it). Null when
  // the ledger is within the limits, or when only the current one and
  // files already tried are left. Files that could not be deleted count
  // against the limits as long as they are there.
  const LedgerFile* NextToDelete(const RetentionLimits& limits, std::uint64_t currentBytes,
                                 std::uint64_t afterSerial) const;

  // The oldest file on `volume` (a drive "c:" or a share root
  // "\\server\share\", as FindVolume gives it, in any case) newer than
  // `afterSerial`, not the current one; null when none is left.
  const LedgerFile* OldestOnVolume(const WCHAR* volume, std::uint64_t afterSerial) const;

  // The platform's answer to deleting the file of `serial`: ERROR_SUCCESS,
  // a file or a path not found (already gone: deleted, reported as
  // 0x80070002), or any other failure (kept).
  DeletionReport RecordDeletion(std::uint64_t serial, DWORD error);

 private:
  LedgerFile* Find(std::uint64_t serial);
  void RemoveAt(std::size_t i);
  bool Grow();

  std::unique_ptr<LedgerFile[]> m_files;  // oldest first
  std::size_t m_count = 0;
  std::size_t m_capacity = 0;
  std::uint64_t m_lastSerial = 0;
};

}  // namespace tams
