/*
 * Keeps the recording's files in an array, oldest first, and picks which one should go when a
 * limit or a full volume calls for it. Append closes the entry before it and adds the new one as
 * current, so no entry but the last can be open. NextToDelete and OldestOnVolume only choose; the
 * caller deletes the file and passes the outcome to RecordDeletion, which drops the entry or keeps
 * it marked as failed. Serials rise with each append and link these steps: passing the last one
 * tried moves the search on to newer files.
 */
#include "engine/Ledger.h"

#include <new>
#include <utility>

#include "engine/PathSplit.h"

namespace tams {

namespace {

constexpr WCHAR Lower(WCHAR c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c - 'A' + 'a') : c;
}

// Volume roots name the same volume in any case; "/" and "\" both end a share.
bool SameVolume(const WCHAR* a, const WCHAR* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (IsSeparator(*a) && IsSeparator(*b)) continue;
    if (Lower(*a) != Lower(*b)) return false;
  }
  // Both must end together, so a root that is merely the start of the other does not match.
  return *a == 0 && *b == 0;
}

std::uint64_t AddSaturating(std::uint64_t a, std::uint64_t b) {
  // Tests the room left before adding, since a wrapped sum would look small and pass as within the
  // limit.
  return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}

}  // namespace

bool RetentionLimits::KeepsLedger() const { return maxFiles != 0 || maxKB != 0 || FreeSpace(); }

bool RetentionLimits::FreeSpace() const { return (flags & kRetainFreeSpace) != 0; }

HRESULT CheckRetention(DWORD flags) {
  return (flags & ~kRetainFreeSpace) != 0 ? E_INVALIDARG : S_OK;
}

// m_lastSerial is kept, so a late answer about a file of the earlier recording cannot match an
// entry of the new one.
void CFileLedger::Clear() {
  m_files.reset();
  m_count = 0;
  m_capacity = 0;
}

bool CFileLedger::Grow() {
  const std::size_t capacity = m_capacity == 0 ? 8 : m_capacity * 2;
  if (!MayAllocate()) return false;
  std::unique_ptr<LedgerFile[]> files(new (std::nothrow) LedgerFile[capacity]);
  if (!files) return false;
  // The old array stays in place until the new one exists, so a failed Grow leaves the ledger as
  // it was.
  for (std::size_t i = 0; i < m_count; ++i) files[i] = std::move(m_files[i]);
  m_files = std::move(files);
  m_capacity = capacity;
  return true;
}

bool CFileLedger::Append(const WCHAR* path, std::uint64_t previousBytes) {
  // Comes before anything that can fail, so the previous file gets its final size and can be
  // chosen for deletion even if this one is not recorded.
  CloseCurrent(previousBytes);
  OwnedString copy = CopyString(path);
  if (!copy || (m_count == m_capacity && !Grow())) return false;
  LedgerFile& file = m_files[m_count++];
  file.path = std::move(copy);
  file.bytes = 0;
  // The first serial is 1, which lets 0 as `afterSerial` mean that no file has been tried.
  file.serial = ++m_lastSerial;
  file.current = true;
  file.failureRaised = false;
  return true;
}

void CFileLedger::CloseCurrent(std::uint64_t bytes) {
  if (m_count == 0 || !m_files[m_count - 1].current) return;
  m_files[m_count - 1].current = false;
  m_files[m_count - 1].bytes = bytes;
}

std::uint64_t CFileLedger::TotalBytes(std::uint64_t currentBytes) const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < m_count; ++i) {
    total = AddSaturating(total, m_files[i].current ? currentBytes : m_files[i].bytes);
  }
  return total;
}

const LedgerFile* CFileLedger::NextToDelete(const RetentionLimits& limits,
                                            std::uint64_t currentBytes,
                                            std::uint64_t afterSerial) const {
  // The current file counts too: with maxFiles 3, a fourth entry is the first to exceed the limit.
  const bool tooMany = limits.maxFiles != 0 && m_count > limits.maxFiles;
  // A limit past what 64 bits of bytes can count is no limit.
  const bool tooLarge = limits.maxKB != 0 && limits.maxKB <= (~std::uint64_t{0} >> 10) &&
                        TotalBytes(currentBytes) > limits.maxKB * 1024;
  if (!tooMany && !tooLarge) return nullptr;
  for (std::size_t i = 0; i < m_count; ++i) {
    if (m_files[i].serial > afterSerial && !m_files[i].current) return &m_files[i];
  }
  return nullptr;
}

const LedgerFile* CFileLedger::OldestOnVolume(const WCHAR* volume,
                                              std::uint64_t afterSerial) const {
  for (std::size_t i = 0; i < m_count; ++i) {
    const LedgerFile& file = m_files[i];
    if (file.serial <= afterSerial || file.current) continue;
    PathVolume found;
    FindVolume(file.path.get(), &found);
    if (SameVolume(found.root, volume)) return &file;
  }
  return nullptr;
}

DeletionReport CFileLedger::RecordDeletion(std::uint64_t serial, DWORD error) {
  DeletionReport report;
  LedgerFile* file = Find(serial);
  if (file == nullptr) return report;
  report.bytes = file->bytes;
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    // Gone either way: a host that keeps a list of the files drops it too.
    report.outcome = DeletionOutcome::kDeleted;
    report.hr = error == ERROR_SUCCESS ? S_OK : HresultFromWin32(ERROR_FILE_NOT_FOUND);
    // Moves later entries over this one, so `file` must not be read afterwards; its size is
    // already in the report.
    RemoveAt(static_cast<std::size_t>(file - m_files.get()));
    return report;
  }
  report.outcome = file->failureRaised ? DeletionOutcome::kFailedAgain : DeletionOutcome::kFailed;
  report.hr = HresultFromWin32(error);
  file->failureRaised = true;
  return report;
}

LedgerFile* CFileLedger::Find(std::uint64_t serial) {
  for (std::size_t i = 0; i < m_count; ++i) {
    if (m_files[i].serial == serial) return &m_files[i];
  }
  return nullptr;
}

void CFileLedger::RemoveAt(std::size_t i) {
  // Shifts instead of swapping in the last entry, because the searches take the first match as the
  // oldest.
  for (; i + 1 < m_count; ++i) m_files[i] = std::move(m_files[i + 1]);
  m_files[--m_count] = LedgerFile{};
}

}  // namespace tams
