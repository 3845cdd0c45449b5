#include "engine/DumpEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/Composer.h"
#include "engine/DefaultPath.h"
#include "engine/PathSplit.h"
#include "engine/SegmentNames.h"
#include "platform/HotPath.h"

namespace tams {

namespace {

constexpr std::size_t kFileSystemNameCapacity = 64;
constexpr std::size_t kDirectoryPathCapacity = 1024;
bool EqualsNoCase(const WCHAR* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    WCHAR ca = *a;
    char cb = *b;
    if (ca >= 'a' && ca <= 'z') ca = static_cast<WCHAR>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != static_cast<WCHAR>(cb)) return false;
  }
  return *a == 0 && *b == 0;
}

// The start of `path` that SplitPath takes before the directory.
void CopyHead(const WCHAR* path, WCHAR (&head)[kHeadCapacity]) {
  const std::size_t length = HeadLength(path);
  for (std::size_t i = 0; i < length; ++i) head[i] = path[i];
  head[length] = 0;
}

}  // namespace

OsVersionCode OsCodeFromVersion(const VersionRecord& v) {
  if (v.major == 5 && v.minor == 1) return kOsWindowsXp;
  if (v.major == 5 && v.minor == 2) return kOsServer2003;
  if (v.platformId == VER_PLATFORM_WIN32_WINDOWS) return kOsWindows9x;
  if (v.major <= 4 && v.platformId == VER_PLATFORM_WIN32_NT) return kOsNt4;
  if (v.major == 5 && v.minor == 0) return kOsWindows2000;
  return kOsLater;
}

FileSystemKind FileSystemKindFromName(const WCHAR* name) {
  if (EqualsNoCase(name, "NTFS")) return kFsNtfs;
  if (EqualsNoCase(name, "FAT32")) return kFsFat32;
  if (EqualsNoCase(name, "FAT")) return kFsFat;
  return kFsOther;
}

std::uint64_t MaxFileKB(std::int32_t osCode, std::int32_t fileSystem) {
  constexpr std::uint64_t k2G = 2097152, k4G = 4194304;
  if (osCode < 1 || osCode > kOsServer2003) return kNoCeilingKB;
  // Codes 1 to 3 and 6 are never produced; they read as the rows beside them.
  if (osCode < kOsWindows9x) return k4G;
  // Indexed by the kind of file system: other, FAT, FAT32, NTFS.
  static constexpr std::uint64_t kOlder[4] = {k4G, k2G, k4G, k4G};           // 9x and NT 4
  static constexpr std::uint64_t kNewer[4] = {k4G, k2G, k4G, kNoCeilingKB};  // 2000 to 2003
  const std::size_t kind =
      (fileSystem >= kFsOther && fileSystem <= kFsNtfs) ? fileSystem : kFsOther;
  return osCode < kOsWindows2000 ? kOlder[kind] : kNewer[kind];
}

// The receive lock of an engine operation that may raise events: they are
// delivered as it is released, when that frees the lock (the write lock is
// released before it, in the reverse order of the guards).
class SCOPED_CAPABILITY CDumpEngine::CReceiveLock {
 public:
  explicit CReceiveLock(CDumpEngine* engine) ACQUIRE(engine->m_csReceive) : m_pEngine(engine) {
    m_pEngine->m_csReceive.Lock();
  }
  ~CReceiveLock() RELEASE() { m_pEngine->ReleaseReceive(); }
  CReceiveLock(const CReceiveLock&) = delete;
  CReceiveLock& operator=(const CReceiveLock&) = delete;

 private:
  CDumpEngine* const m_pEngine;
};

CDumpEngine::CDumpEngine(CStorage* storage)
    : m_pStorage(storage),
      m_bWriteFile(storage->WritesThroughWriteFile()),
      m_hFile(CloseThroughStorage{storage}),
      m_hAbandoned(CloseThroughStorage{storage}) {}

CDumpEngine::~CDumpEngine() {
  StopTimer();
  {
    CAutoLock receive(&m_csReceive);
    CAutoLock write(&m_csWrite);
    WriteGatheredPlainly();
  }
  // One attempt each, the current file first.
  m_hFile.reset();
  m_hAbandoned.reset();
}

void CDumpEngine::Initialise() {
  // No other thread has the engine yet: the locks are those that the steps
  // below need.
  CAutoLock receive(&m_csReceive);
  CAutoLock write(&m_csWrite);
  m_OsCode = OsCodeFromVersion(m_pStorage->ReadVersion());
  ReplaceFileName(CopyString(kDefaultPath));
  // Flags, pause, finish and counters start as their members do.
  (void)ReplaceDestination(kDefaultPath);
}

// A destination taken apart and copied, before anything of the recording
// changes.
struct CDumpEngine::Destination {
  OwnedString baseName;
  OwnedString directory;
  OwnedString extension;
  OwnedString fullPath;
};

// ---- Destination path and size ceilings ----

HRESULT CDumpEngine::SetFileName(const WCHAR* path) {
  if (path == nullptr) return E_POINTER;
  // Refused before anything changes: the recording stays where it was, paused
  // or not, rather than going on into a device that keeps nothing or a name
  // that no file can have.
  if (NamesDevice(path) || NamesNoFile(path)) return HresultFromWin32(ERROR_INVALID_NAME);
  m_bPaused.store(0, std::memory_order_relaxed);
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  WriteGatheredOrDefer();
  const HRESULT hr = ReplaceDestination(path);
  if (hr == S_OK) m_bFinished = false;
  return hr;
}

HRESULT CDumpEngine::SwitchFile(const WCHAR* path) {
  if (path == nullptr) return E_POINTER;
  if (NamesDevice(path) || NamesNoFile(path)) return HresultFromWin32(ERROR_INVALID_NAME);
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  WriteGatheredOrDefer();
  if (!m_hFile.IsOpen()) {
    m_bPaused.store(0, std::memory_order_relaxed);
    const HRESULT hr = ReplaceDestination(path);
    if (hr == S_OK) m_bFinished = false;
    return hr;
  }
  Destination next;
  HRESULT hr = PrepareDestination(path, &next);
  if (hr != S_OK) return hr;
  // The new file exists before the old one is closed: when it cannot be
  // made, the recording stays where it is and nothing is lost.
  const CreateMode mode = NamedFileMode();
  WCHAR head[kHeadCapacity];
  CopyHead(next.fullPath.get(), head);
  DWORD error = 0;
  std::uint32_t markerBytes = 0;
  const FileHandle file =
      CreateWithMarker(next.fullPath.get(), head, next.directory.get(), mode, &error, &markerBytes);
  if (file == INVALID_HANDLE_VALUE) {
    if (mode == CreateMode::kCreateNew && error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    hr = HresultFromWin32(error);
    Raise(TAMS_EVENT_OPEN_FAILED, hr, next.fullPath.get(), 0);
    return hr;
  }
  m_bPaused.store(0, std::memory_order_relaxed);
  EndOpenFile();
  ApplyDestination(&next);
  m_bFinished = false;
  UseNewFile(file, markerBytes);
  return S_OK;
}

HRESULT CDumpEngine::GetFileName(WCHAR* buffer) {
  if (buffer == nullptr) return E_POINTER;
  // Not the write lock: a notification callback holds it for as long as it
  // runs, and a host's window shows the path meanwhile.
  CAutoLock name(&m_csName);
  ReadsUnderName();
  buffer[0] = 0;
  if (!m_pFileName) return E_FAIL;
  const std::size_t length = std::min(StringLength(m_pFileName.get()), kMaxPath);
  for (std::size_t i = 0; i < length; ++i) buffer[i] = m_pFileName[i];
  buffer[length] = 0;
  return S_OK;
}

HRESULT CDumpEngine::ReplaceDestination(const WCHAR* path) {
  Destination destination;
  const HRESULT hr = PrepareDestination(path, &destination);
  if (hr != S_OK) return hr;
  StartLedger();
  ApplyDestination(&destination);
  return S_OK;
}

HRESULT CDumpEngine::PrepareDestination(const WCHAR* path, Destination* destination) {
  if (path == nullptr) return E_POINTER;
  // Reported as a failure: a bare 206 would read as success to its caller.
  if (StringLength(path) > kMaxPath) return HresultFromWin32(ERROR_FILENAME_EXCED_RANGE);

  // Relative and rooted paths are made full here, once: the volume, the
  // directories and every segment name come from the full form, and the
  // current directory may change before the file is opened. A drive letter
  // and a colon (drive-relative too) and two leading separators stay as
  // written.
  WCHAR full[kMaxPath + 1];
  if (IsRelativeOrRooted(path)) {
    const DWORD error = m_pStorage->FullPath(path, full, kMaxPath + 1);
    if (error != ERROR_SUCCESS) return HresultFromWin32(error);
    path = full;
  }

  // Every copy exists before anything is replaced: running out of memory
  // leaves the destination as it was, never half of one (a rollover would
  // compose its names from missing parts).
  PathParts parts;
  SplitPath(path, &parts);
  OwnedString baseName = CopyString(parts.baseName);
  OwnedString directory = baseName ? CopyString(parts.directory) : nullptr;
  OwnedString extension = directory ? CopyString(parts.extension) : nullptr;
  OwnedString fullPath = extension ? CopyString(path) : nullptr;
  if (!fullPath) return E_OUTOFMEMORY;
  destination->baseName = std::move(baseName);
  destination->directory = std::move(directory);
  destination->extension = std::move(extension);
  destination->fullPath = std::move(fullPath);
  return S_OK;
}

void CDumpEngine::ApplyDestination(Destination* destination) {
  m_pBaseName = std::move(destination->baseName);
  m_pDirectory = std::move(destination->directory);
  m_pExtension = std::move(destination->extension);
  m_DestinationBaseLength = StringLength(m_pBaseName.get());

  m_SegmentIndex = 0;
  const bool samePath = m_pFileName && SameText(m_pFileName.get(), destination->fullPath.get());
  ApplyFileName(std::move(destination->fullPath));
  m_bSegmentPath = false;
  if (!samePath) CountSettingsChange();
  // Without segments the request becomes what one file can take.
  const std::uint64_t freeKB = FreeSpaceKB(m_szVolume);
  const std::uint64_t request = (GetWriteFlags() & FW_FLAG_SEGMENT)
                                    ? m_RequestedSegKB.load(std::memory_order_relaxed)
                                    : std::min(m_MaxFileKB, freeKB);
  ApplySegmentLength(request, freeKB);
}

void CDumpEngine::ApplyFileName(OwnedString path) {
  // Closed first, so that its event names the file that was open.
  CloseOpenFile();
  ReplaceFileName(std::move(path));
  SetVolume(m_pFileName.get());
  ClassifyVolume();
}

void CDumpEngine::ReplaceFileName(OwnedString path) {
  OwnedString old;  // freed after the lock: GetFileName copies under it
  CAutoLock name(&m_csName);
  old = std::move(m_pFileName);
  m_pFileName = std::move(path);
}

void CDumpEngine::SetVolume(const WCHAR* path) {
  PathVolume volume;
  FindVolume(path, &volume);
  for (std::size_t i = 0; i < 3; ++i) m_szDrive[i] = volume.drive[i];
  const std::size_t length = StringLength(volume.root);
  for (std::size_t i = 0; i <= length; ++i) m_szVolume[i] = volume.root[i];
}

void CDumpEngine::ClassifyVolume() {
  // The volume's root directory: a share root has its separator already.
  WCHAR root[kMaxPath + 3];
  std::size_t length = StringLength(m_szVolume);
  for (std::size_t i = 0; i < length; ++i) root[i] = m_szVolume[i];
  if (length == 0 || !IsSeparator(root[length - 1])) root[length++] = '\\';
  root[length] = 0;
  WCHAR name[kFileSystemNameCapacity];
  (void)m_pStorage->FileSystemName(root, name, kFileSystemNameCapacity);  // empty on failure
  m_FileSystem = FileSystemKindFromName(name);
  m_MaxFileKB = MaxFileKB(m_OsCode, m_FileSystem);
}

std::uint64_t CDumpEngine::FreeSpaceKB(const WCHAR* volume) {
  std::uint64_t available = 0;
  if (m_pStorage->AvailableBytes(volume, &available) != ERROR_SUCCESS ||
      available < kReserveBytes) {
    return 0;
  }
  return (available - kReserveBytes) / 1024;
}

HRESULT CDumpEngine::SetSegmentLength(std::uint64_t kb, std::uint64_t* effectiveKB) {
  CAutoLock receive(&m_csReceive);
  ReadsUnderReceive();
  if (!m_pFileName) return S_OK;
  const std::uint64_t effective = ApplySegmentLength(kb, FreeSpaceKB(m_szVolume));
  if (effectiveKB != nullptr) *effectiveKB = effective;
  return S_OK;
}

std::uint64_t CDumpEngine::ApplySegmentLength(std::uint64_t kb, std::uint64_t freeKB) {
  ReadsUnderReceive();
  if (m_RequestedSegKB.exchange(kb, std::memory_order_relaxed) != kb) CountSettingsChange();
  m_SegmentKB = std::min({kb, m_MaxFileKB, freeKB});
  m_LimitKB = std::min(m_MaxFileKB, freeKB);
  m_SegmentBytes = 0;
  return m_SegmentKB;
}

HRESULT CDumpEngine::GetSegmentLength(std::uint64_t* kb) const {
  if (kb == nullptr) return E_FAIL;
  *kb = m_RequestedSegKB.load(std::memory_order_relaxed);
  return S_OK;
}

void CDumpEngine::GetByteCounts(std::uint64_t* fileBytes, std::uint64_t* totalBytes) const {
  if (fileBytes != nullptr) *fileBytes = m_FileBytes.load(std::memory_order_relaxed);
  if (totalBytes != nullptr) *totalBytes = m_TotalBytes.load(std::memory_order_relaxed);
}

// ---- Output file opening ----

HRESULT CDumpEngine::SetFileMode(DWORD mode) {
  if ((mode & ~kFileModeOverwrite) != 0) return E_INVALIDARG;
  if (m_dwFileMode.exchange(mode, std::memory_order_relaxed) != mode) CountSettingsChange();
  return S_OK;
}

CreateMode CDumpEngine::NamedFileMode() const {
  return (GetFileMode() & kFileModeOverwrite) ? CreateMode::kReplace : CreateMode::kCreateNew;
}

FileSharing CDumpEngine::Sharing() const {
  return (GetWriteFlags() & FW_FLAG_SHARE_READ) ? FileSharing::kShareRead : FileSharing::kExclusive;
}

HRESULT CDumpEngine::OpenOutputFile(CreateMode mode) {
  if (m_hFile.IsOpen()) return S_OK;
  // Reported as a failure: a bare 123 would read as success to its caller.
  if (!m_pFileName) return HresultFromWin32(ERROR_INVALID_NAME);
  // A start never empties a segment that this object made and filled: the
  // recording goes on in the next one, named and announced as a rollover's.
  if (m_bSegmentPath) return OpenNextSegmentAtStart();
  DWORD error = 0;
  std::uint32_t markerBytes = 0;
  WCHAR head[kHeadCapacity];
  CopyHead(m_pFileName.get(), head);
  const FileHandle file =
      CreateWithMarker(m_pFileName.get(), head, m_pDirectory.get(), mode, &error, &markerBytes);
  if (file == INVALID_HANDLE_VALUE) {
    // One answer for a name that is taken, whatever the platform calls it.
    if (mode == CreateMode::kCreateNew && error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    const HRESULT hr = HresultFromWin32(error);
    Raise(TAMS_EVENT_OPEN_FAILED, hr, m_pFileName.get(), 0);
    return hr;
  }
  UseNewFile(file, markerBytes);
  return S_OK;
}

HRESULT CDumpEngine::OpenNextSegmentAtStart() {
  const SegmentResult next = NextSegment();
  // No file is open, so no status text: those end a recording that reached
  // its limit. The host still hears why nothing opened (a create failure is
  // raised where it is met).
  if (next == kSegmentNoRoomNoMove) Raise(TAMS_EVENT_NO_ROOM, S_OK, m_pFileName.get(), 0);
  if (next == kSegmentNoDrive) Raise(TAMS_EVENT_NO_DRIVE, S_OK, m_pFileName.get(), 0);
  return next == kSegmentOpened ? S_OK : E_FAIL;
}

FileHandle CDumpEngine::CreateWithMarker(const WCHAR* path, const WCHAR* head,
                                         const WCHAR* directory, CreateMode mode, DWORD* error,
                                         std::uint32_t* markerBytes) {
  // Each component of the directory as the path writes it, below the volume
  // (a drive or a share root, never created): "\" and "/" both divide
  // them, and a drive-relative directory (no leading separator) starts at the
  // drive's current directory, as the file does.
  WCHAR folder[kDirectoryPathCapacity];
  CComposer(folder, kDirectoryPathCapacity).Add(head).Add(directory);
  const std::size_t end = StringLength(folder);
  std::size_t component = std::min(VolumeRootLength(folder), end);
  for (std::size_t i = component; i < end; ++i) {
    if (!IsSeparator(folder[i])) continue;
    if (i != component) {  // "\\" twice in a row names no component
      const WCHAR separator = folder[i];
      folder[i] = 0;
      (void)m_pStorage->MakeDirectory(folder);  // an existing one is no error
      folder[i] = separator;
    }
    component = i + 1;
  }

  FileHandle file = INVALID_HANDLE_VALUE;
  *error = m_pStorage->OpenForWrite(path, mode, Sharing(), &file);
  if (file == INVALID_HANDLE_VALUE) return file;
  // A device, a pipe or a console takes the bytes and keeps none: only a
  // file on a disk is written, whatever name reached it.
  if (m_pStorage->FileKind(file) != FILE_TYPE_DISK) {
    (void)m_pStorage->CloseFile(file);  // nothing was written to it either way
    *error = ERROR_NOT_SUPPORTED;
    return INVALID_HANDLE_VALUE;
  }
  // Its outcome shows at the first data write.
  DWORD done = 0;
  m_pStorage->WriteData(file, kHeadMarker, kHeadMarkerBytes, &done);
  *markerBytes = done;
  return file;
}

void CDumpEngine::UseNewFile(FileHandle file, std::uint32_t markerBytes) {
  const std::uint64_t previousBytes = m_FileBytes.load(std::memory_order_relaxed);
  m_hFile.reset(file);  // nothing is open here: the previous file is closed or set aside
  m_bGather = (GetWriteFlags() & FW_FLAG_COALESCE) != 0;
  m_bSlowPath = m_bGather || m_hrDeferred != S_OK;
  m_bMarkerPending = true;
  m_MarkerBytes = markerBytes;
  m_FileBytes.store(markerBytes, std::memory_order_relaxed);
  m_TimeCut.OnFileOpened(m_pStorage->MonotonicTime());
  NoteOpenedFile(previousBytes);
  RaiseForCurrentFile(TAMS_EVENT_FILE_OPENED, S_OK);
}

HRESULT CDumpEngine::OpenForGraph() {
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  // The pause on the way to running finds the file open already.
  if (!m_hFile.IsOpen()) StartLedger();
  return OpenOutputFile(NamedFileMode());
}

void CDumpEngine::CloseForGraph() {
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  WriteGatheredOrDefer();
  CloseOpenFile();
}

void CDumpEngine::WriteGatheredForHost() {
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  WriteGatheredOrDefer();
}

void CDumpEngine::CloseAtTeardown() {
  // Before the locks: the timer's thread takes them.
  StopTimer();
  CAutoLock receive(&m_csReceive);
  CAutoLock write(&m_csWrite);
  WriteGatheredPlainly();
  (void)m_hFile.Close();  // once; the destructor tries again
}

void CDumpEngine::CloseOpenFile() {
  if (!m_hFile.IsOpen()) return;
  // Every path that ends a file has written the run already; this is the
  // last chance for one a callback gathered meanwhile.
  if (m_GatheredBytes != 0) WriteGatheredOrDefer();
  // A file that would not close stays open, and the caller sees it.
  if (m_hFile.Close()) RaiseForCurrentFile(TAMS_EVENT_FILE_CLOSED, S_OK);
}

void CDumpEngine::EndOpenFile() {
  CloseOpenFile();
  if (m_hFile.IsOpen()) {
    // The old file would not close: it is set aside, to be closed later,
    // rather than written on while the new path is announced. One set aside
    // before is closed once, unchecked, as it is replaced.
    RaiseForCurrentFile(TAMS_EVENT_FILE_CLOSED, E_FAIL);
    m_hAbandoned = std::move(m_hFile);
  }
}

// ---- Events ----

void CDumpEngine::Raise(DWORD kind, HRESULT hr, const WCHAR* path, std::uint64_t fileBytes) {
  if (!m_Sinks.Any()) return;  // nobody listens: nothing to build
  CEngineEvent* event = m_Events.Add();
  if (event == nullptr) return;
  event->kind = kind;
  event->hr = hr;
  event->fileBytes = fileBytes;
  event->totalBytes = m_TotalBytes.load(std::memory_order_relaxed);
  event->stamp = m_Sinks.Stamp();
  if (path != nullptr) CComposer(event->path, kMaxPath + 1).Add(path);
}

void CDumpEngine::RaiseForCurrentFile(DWORD kind, HRESULT hr) {
  Raise(kind, hr, m_pFileName.get(), m_FileBytes.load(std::memory_order_relaxed));
}

// Apart from the write path: its queue is kilobytes of stack, which the
// path of a plain write must not reserve.
TAMS_NOINLINE void CDumpEngine::UnlockAndDeliver() {
  CEventQueue events;
  events.TakeAll(&m_Events);
  const bool round = RoundDue();
  m_csReceive.Unlock();
  if (round) RunRetention(&events);
  m_Sinks.Deliver(&events);
}

// ---- The ring ----

// Both are saved settings: a change of either is counted.
HRESULT CDumpEngine::SetRetention(DWORD maxFiles, std::uint64_t maxKB, DWORD flags) {
  const RetentionLimits before = m_Ring.Retention();
  const HRESULT hr = m_Ring.SetRetention(maxFiles, maxKB, flags);
  if (hr == S_OK && (before.maxFiles != maxFiles || before.maxKB != maxKB || before.flags != flags))
    CountSettingsChange();
  return hr;
}

HRESULT CDumpEngine::SetSegmentDuration(std::int64_t duration, DWORD flags) {
  const CutSettings before = m_Ring.Cuts();
  const HRESULT hr = m_Ring.SetSegmentDuration(duration, flags);
  if (hr == S_OK && (before.duration != duration || before.flags != flags)) CountSettingsChange();
  return hr;
}

void CDumpEngine::StartLedger() {
  m_Ledger.Clear();
  m_bRoundDue = false;
}

void CDumpEngine::NoteOpenedFile(std::uint64_t previousBytes) {
  // A recording that can lose no file keeps no ledger, and files opened
  // meanwhile are never deleted.
  if ((GetWriteFlags() & FW_FLAG_SEGMENT) == 0 || !m_Ring.Retention().KeepsLedger()) {
    m_Ledger.Clear();
    return;
  }
  // Without memory for it the file stays on the disk, outside the ring.
  if (m_Ledger.Append(m_pFileName.get(), previousBytes)) m_bRoundDue = true;
}

void CDumpEngine::RaiseDeletion(const WCHAR* path, const DeletionReport& report) {
  if (report.outcome == DeletionOutcome::kDeleted) {
    Raise(TAMS_EVENT_FILE_DELETED, report.hr, path, report.bytes);
  } else if (report.outcome == DeletionOutcome::kFailed) {
    Raise(TAMS_EVENT_DELETE_FAILED, report.hr, path, report.bytes);
  }
}

void CDumpEngine::RunRetention(CEventQueue* events) {
  WCHAR path[kMaxPath + 1];
  std::uint64_t after = 0;  // the serial of the file tried last in this round
  for (;;) {
    std::uint64_t serial = 0;
    {
      CAutoLock receive(&m_csReceive);
      CAutoLock write(&m_csWrite);
      if (after == 0) {
        // Another thread's round takes in the files this one would.
        if (m_bRoundRunning) return;
        m_bRoundRunning = true;
      }
      m_bRoundDue = false;
      const LedgerFile* file = m_Ledger.NextToDelete(
          m_Ring.Retention(), m_FileBytes.load(std::memory_order_relaxed), after);
      if (file == nullptr) {
        m_bRoundRunning = false;
        return;
      }
      serial = file->serial;
      CComposer(path, kMaxPath + 1).Add(file->path.get());
    }
    // No lock: a deletion takes as long as the file system wants, and the
    // next sample does not wait for it.
    const DWORD error = m_pStorage->RemoveFile(path);
    {
      CAutoLock receive(&m_csReceive);
      CAutoLock write(&m_csWrite);
      RaiseDeletion(path, m_Ledger.RecordDeletion(serial, error));
      events->TakeAll(&m_Events);
    }
    after = serial;
  }
}

std::uint64_t CDumpEngine::RoomBytes(const WCHAR* volume) {
  std::uint64_t available = 0;
  if (m_pStorage->AvailableBytes(volume, &available) != ERROR_SUCCESS) return 0;
  return available > kReserveBytes ? available - kReserveBytes : 0;
}

bool CDumpEngine::MakeRoom(std::uint64_t wanted) {
  WCHAR path[kMaxPath + 1];
  std::uint64_t after = 0;
  while (const LedgerFile* file = m_Ledger.OldestOnVolume(m_szVolume, after)) {
    after = file->serial;
    CComposer(path, kMaxPath + 1).Add(file->path.get());
    RaiseDeletion(path, m_Ledger.RecordDeletion(after, m_pStorage->RemoveFile(path)));
    if (RoomBytes(m_szVolume) >= wanted) return true;
  }
  return false;
}

// ---- Segment rollover ----

// Where the next segment goes: the start of its name and its directory. On
// the same volume the name starts as the path's does ("c:", "\\?\c:",
// nothing before a share's directory); on another drive with that drive
// ("d:").
struct CDumpEngine::SegmentPlace {
  WCHAR head[kHeadCapacity] = {};
  bool sameVolume = true;
  OwnedString rootDirectory;         // "\" on another drive; null on the same volume
  const WCHAR* directory = nullptr;  // m_pDirectory's, or rootDirectory's
};

// The segment file, created with its marker, and the names that go with it.
struct CDumpEngine::SegmentFile {
  FileHandle file = INVALID_HANDLE_VALUE;
  std::uint32_t markerBytes = 0;
  OwnedString path;
  OwnedString baseName;  // with the collision suffix its name took; null when it took none
};

SegmentResult CDumpEngine::NextSegment(std::uint32_t incoming) {
  // A destination whose split came back empty (a part of 256 characters or
  // more) has nothing to compose segment names from: "c:_1" would be a
  // file nobody asked for.
  if (!m_pFileName || !m_pBaseName || !m_pDirectory || !m_pExtension ||
      (m_pBaseName[0] == 0 && m_pDirectory[0] == 0 && m_pExtension[0] == 0)) {
    return kSegmentFailed;
  }
  SegmentPlace place;
  SegmentResult result = ChooseVolume(&place, incoming);
  if (result != kSegmentOpened) return result;
  SegmentFile next;
  result = CreateNextFile(place, &next);
  if (result != kSegmentOpened) return result;
  SwitchToFile(&place, &next);
  return kSegmentOpened;
}

SegmentResult CDumpEngine::ChooseVolume(SegmentPlace* place, std::uint32_t incoming) {
  CopyHead(m_pFileName.get(), place->head);
  const std::uint64_t neededKB = std::max<std::uint64_t>(1, (m_MovingBytes + 1023ull) / 1024);
  if (m_Ring.Retention().FreeSpace()) {
    // The recording's own oldest files make room before it moves on or
    // ends, also for a buffer larger than the room left: the reserve is
    // kept to the byte.
    const std::uint64_t wanted = std::max<std::uint64_t>(1024, incoming);
    place->sameVolume = RoomBytes(m_szVolume) >= wanted || MakeRoom(wanted);
  } else {
    place->sameVolume = FreeSpaceKB(m_szVolume) >= neededKB;
  }
  if (place->sameVolume) {
    place->directory = m_pDirectory.get();
    return kSegmentOpened;
  }
  if ((GetWriteFlags() & FW_FLAG_AUTO_CHANGE_DISK) == 0) return kSegmentNoRoomNoMove;
  for (WCHAR letter = 'c'; letter <= 'z'; ++letter) {
    const WCHAR candidate[3] = {letter, ':', 0};
    const DWORD kind = m_pStorage->DriveKind(candidate);
    if (kind != DRIVE_REMOVABLE && kind != DRIVE_FIXED && kind != DRIVE_RAMDISK) continue;
    if (FreeSpaceKB(candidate) < neededKB) continue;
    // The destination's directory stays behind: another drive takes
    // segments in its root.
    place->head[0] = letter;
    place->head[1] = ':';
    place->head[2] = 0;
    place->rootDirectory = CopyString(W16("\\"));
    if (!place->rootDirectory) return kSegmentFailed;
    place->directory = place->rootDirectory.get();
    return kSegmentOpened;
  }
  return kSegmentNoDrive;
}

SegmentResult CDumpEngine::CreateNextFile(const SegmentPlace& place, SegmentFile* next) {
  SegmentNameParts parts;
  parts.head = place.head;
  parts.directory = place.directory;
  parts.baseName = m_pBaseName.get();
  parts.destinationBaseLength = m_DestinationBaseLength;
  parts.extension = m_pExtension.get();
  parts.index = ++m_SegmentIndex;

  // Each name is claimed by creating its file exclusively, before the
  // current one is closed: a name that exists, or appears meanwhile, is
  // never replaced, and a failure leaves the recording where it was.
  class CCreateClaimer final : public CNameClaimer {
   public:
    CCreateClaimer(CDumpEngine* engine, const SegmentPlace& place, SegmentFile* next)
        : m_engine(engine), m_place(place), m_next(next) {}
    NameClaim Claim(const WCHAR* path) override {
      // Called only inside NameNextSegment, below, with both locks held.
      m_engine->m_csReceive.AssertHeld();
      m_engine->m_csWrite.AssertHeld();
      DWORD error = 0;
      m_next->file =
          m_engine->CreateWithMarker(path, m_place.head, m_place.directory, CreateMode::kCreateNew,
                                     &error, &m_next->markerBytes);
      if (m_next->file != INVALID_HANDLE_VALUE) return NameClaim::kClaimed;
      // A directory of that name counts as taken too; other failures end here.
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
          !m_engine->m_pStorage->NameExists(path)) {
        m_engine->Raise(TAMS_EVENT_OPEN_FAILED, HresultFromWin32(error), path, 0);
        return NameClaim::kFailed;
      }
      return NameClaim::kTaken;
    }

   private:
    CDumpEngine* m_engine;
    const SegmentPlace& m_place;
    SegmentFile* m_next;
  };
  CCreateClaimer claimer(this, place, next);

  SegmentName name;
  const SegmentResult result = NameNextSegment(parts, &claimer, &name);
  if (result != kSegmentOpened) return result;
  next->path = std::move(name.path);
  next->baseName = std::move(name.baseName);
  return kSegmentOpened;
}

void CDumpEngine::SwitchToFile(SegmentPlace* place, SegmentFile* next) {
  EndOpenFile();
  ReplaceFileName(std::move(next->path));
  m_bSegmentPath = true;
  SetVolume(m_pFileName.get());
  if (!place->sameVolume) {
    m_pDirectory = std::move(place->rootDirectory);
    ClassifyVolume();
  }
  if (next->baseName) m_pBaseName = std::move(next->baseName);
  UseNewFile(next->file, next->markerBytes);
  // Measured again now that the new file (and any directory made for it)
  // has taken its room: the room test ran before it existed.
  ApplySegmentLength(m_RequestedSegKB.load(std::memory_order_relaxed), FreeSpaceKB(m_szVolume));
  // A copy: a callback that sets another path or stops writing releases the
  // stored one while it may still read the text it was given.
  WCHAR announced[kMaxPath + 1];
  CComposer(announced, kMaxPath + 1).Add(m_pFileName.get());
  Notify(announced);
}

void CDumpEngine::Notify(const WCHAR* text) {
  if (m_pfnNotifyEx != nullptr) {
    m_pfnNotifyEx(text, m_NotifyContext);
  } else if (m_pfnNotify != nullptr) {
    m_pfnNotify(text);
  }
}

void CDumpEngine::SetNotifyCallback(FileWriteNotifyProc callback) {
  CAutoLock write(&m_csWrite);
  m_pfnNotify = callback;
}

void CDumpEngine::SetNotifyCallbackEx(FileWriteNotifyExProc callback, DWORD context) {
  CAutoLock write(&m_csWrite);
  m_pfnNotifyEx = callback;
  m_NotifyContext = context;
}

// ---- Write path ----

HRESULT CDumpEngine::Receive(const void* data, std::uint32_t length) {
  // The write delivers what it raises: this thread holds the lock once.
  m_csReceive.Lock();
  if (!AcceptsSamples()) {
    m_csReceive.Unlock();
    return S_OK;
  }
  return WriteAndReleaseReceive(data, length);
}

TAMS_HOT_PATH HRESULT CDumpEngine::WriteAndReleaseReceive(const void* data, std::uint32_t length) {
  HRESULT hr = S_OK;
  bool plain = true;  // dropped or written as it came: nothing raised
  {
    CAutoLock write(&m_csWrite);
    if (m_bPaused.load(std::memory_order_relaxed) == 0 && !m_bFinished) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      FileEnd reason;
      std::uint32_t written = 0;
      DWORD error = 0;
      if (EndsFileBefore(length, &reason)) {
        hr = WriteIntoNextFile(Describe(bytes, length), reason);
        plain = false;
      } else if (m_bSlowPath) {
        hr = SlowSample(Describe(bytes, length));
        plain = false;
      } else if (PutBuffer(bytes, length, &written, &error)) {
        CountWritten(written);
      } else {
        hr = AfterFailedWrite(Describe(bytes, length), written, error);
        plain = false;
      }
    }
  }
  if (plain) {
    m_csReceive.Unlock();
    return hr;
  }
  // Only the steps past the plain write raise events. A handler may call
  // anything: the pin's lock is left before they run.
  ReleaseReceive();
  return hr;
}

// Inline in the write path: one call less for every buffer.
TAMS_ALWAYS_INLINE inline bool CDumpEngine::EndsFileBefore(std::uint32_t length, FileEnd* reason) {
  const CutSettings cuts = m_Ring.Cuts();
  if (cuts.Any() && (GetWriteFlags() & FW_FLAG_SEGMENT) != 0) {
    return EndsFileByTime(length, cuts, reason);
  }
  if (m_SegmentBytes + length >= m_SegmentKB * 1024) {
    *reason = FileEnd::kLength;
    return true;
  }
  if (PastCeiling(length)) {
    *reason = FileEnd::kCeiling;
    return true;
  }
  return false;
}

bool CDumpEngine::EndsFileByTime(std::uint32_t length, const CutSettings& cuts, FileEnd* reason) {
  const std::uint64_t end = m_SegmentBytes + length;
  const bool ceiling = PastCeiling(length);
  // The settings that bring this here are the ones for which the pin reads
  // each sample's times into m_SampleTimes (NeedsSampleTimes).
  const CutReason cut = m_TimeCut.Decide(cuts, m_SampleTimes, end >= m_SegmentKB * 1024,
                                         ceiling || end >= m_LimitKB * 1024,
                                         [this] { return m_pStorage->MonotonicTime(); });
  switch (cut) {
    case CutReason::kNone:
      return false;
    case CutReason::kDuration:
      *reason = FileEnd::kDuration;
      return true;
    case CutReason::kLength:
    case CutReason::kLimit:
      *reason = ceiling ? FileEnd::kCeiling : FileEnd::kLength;
      return true;
  }
  return false;
}

void CDumpEngine::StartFileWith(const SampleDescriptor& sample) {
  // Its times, when read, are the new file's reference; without them the
  // next sample that has them is.
  if (sample.times != nullptr) m_TimeCut.Admit(*sample.times);
}

SampleDescriptor CDumpEngine::Describe(const std::uint8_t* data, std::uint32_t length) const {
  return {data, length, NeedsSampleTimes() ? &m_SampleTimes : nullptr};
}

HRESULT CDumpEngine::WriteIntoNextFile(const SampleDescriptor& sample, FileEnd reason) {
  // Dropped when the recording has ended, or a callback closed the file.
  if (EndFile(reason, sample.length) != EndOutcome::kWriteOn) return S_OK;
  StartFileWith(sample);
  if (m_bSlowPath) return SlowSample(sample);
  return PutSample(sample);
}

HRESULT CDumpEngine::PutSample(const SampleDescriptor& sample) {
  std::uint32_t written = 0;
  DWORD error = 0;
  if (PutBuffer(sample.data, sample.length, &written, &error)) {
    CountWritten(written);
    return S_OK;
  }
  return AfterFailedWrite(sample, written, error);
}

TAMS_NOINLINE HRESULT CDumpEngine::SlowSample(const SampleDescriptor& sample) {
  const HRESULT deferred = std::exchange(m_hrDeferred, S_OK);
  m_bSlowPath = m_bGather;
  const HRESULT hr = m_bGather ? Gather(sample) : PutSample(sample);
  return deferred != S_OK ? deferred : hr;
}

HRESULT CDumpEngine::Gather(const SampleDescriptor& sample) {
  HRESULT hr = S_OK;
  if (sample.length > kGatherBytes - m_GatheredBytes) {
    hr = WriteGathered(false);
    // The run's failure may have ended the recording or closed the file.
    if (!m_hFile.IsOpen() || m_bFinished || m_bPaused.load(std::memory_order_relaxed) != 0) {
      return hr;
    }
  }
  // Half a run or more is written on its own, as without gathering: no
  // other sample would share its write, and the copy would only cost.
  const bool alone = sample.length >= kGatherBytes / 2;
  if (!m_pGathered && !alone) m_pGathered.reset(new (std::nothrow) std::uint8_t[kGatherBytes]);
  // Or when there is no memory for a run.
  if (!m_pGathered || alone) {
    const HRESULT put = PutSample(sample);
    return hr != S_OK ? hr : put;
  }
  if (sample.length == 0) return hr;
  if (m_GatheredBytes == 0) ArmTimer();
  std::memcpy(m_pGathered.get() + m_GatheredBytes, sample.data, sample.length);
  m_GatheredBytes += sample.length;
  // Counted as gathered: counters, segment lengths and ceilings see what a
  // run without gathering sees.
  CountWritten(sample.length);
  return hr;
}

HRESULT CDumpEngine::WriteGathered(bool keepOnFailure) {
  if (m_GatheredBytes == 0) return S_OK;
  const std::uint32_t length = std::exchange(m_GatheredBytes, 0);
  std::uint32_t written = 0;
  DWORD error = 0;
  if (PutBuffer(m_pGathered.get(), length, &written, &error)) return S_OK;
  // Counted as it was gathered, the run hides from PutBuffer that nothing of
  // the file had landed: the next buffer is still the file's first, and a
  // short one must cut what is left of the marker.
  if (written == 0 &&
      m_FileBytes.load(std::memory_order_relaxed) == std::uint64_t{m_MarkerBytes} + length) {
    m_bMarkerPending = true;
  }
  if (keepOnFailure && written == 0) {
    m_GatheredBytes = length;
    return S_OK;
  }
  // Moved out while the rule runs: a callback's sample gathers into a buffer
  // of its own, never over this run.
  std::unique_ptr<std::uint8_t[]> run = std::move(m_pGathered);
  Uncount(length);  // AfterFailedWrite counts what lands
  m_MovingBytes = length;
  const HRESULT hr = AfterFailedWrite({run.get(), length, nullptr}, written, error, true);
  m_MovingBytes = 0;
  if (!m_pGathered) m_pGathered = std::move(run);
  return hr;
}

void CDumpEngine::WriteGatheredOrDefer() {
  const HRESULT hr = WriteGathered(false);
  if (hr != S_OK) DeferFailure(hr);
}

void CDumpEngine::DeferFailure(HRESULT hr) {
  if (m_hrDeferred == S_OK) m_hrDeferred = hr;
  m_bSlowPath = true;
}

void CDumpEngine::WriteGatheredPlainly() {
  if (m_GatheredBytes == 0) return;
  std::uint32_t written = 0;
  DWORD error = 0;
  (void)PutBuffer(m_pGathered.get(), std::exchange(m_GatheredBytes, 0), &written, &error);
}

void CDumpEngine::Uncount(std::uint32_t bytes) {
  m_FileBytes.store(m_FileBytes.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
  m_TotalBytes.store(m_TotalBytes.load(std::memory_order_relaxed) - bytes,
                     std::memory_order_relaxed);
  m_SegmentBytes -= bytes;
}

void CDumpEngine::ArmTimer() {
  std::lock_guard<std::mutex> lock(m_TimerMutex);
  if (m_bTimerQuit) return;
  if (!m_Timer.joinable()) {
    try {
      m_Timer = std::thread(&CDumpEngine::TimerLoop, this);
    } catch (...) {
      // No thread: nothing may wait for a timer that never comes.
      m_bGather = false;
      m_bSlowPath = m_hrDeferred != S_OK;
      return;
    }
  }
  if (m_bTimerArmed) return;  // the earlier deadline stands
  m_bTimerArmed = true;
  m_TimerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGatherWaitMs);
  m_TimerWake.notify_one();
}

void CDumpEngine::TimerLoop() {
  std::unique_lock<std::mutex> lock(m_TimerMutex);
  for (;;) {
    m_TimerWake.wait(lock, [this] { return m_bTimerQuit || m_bTimerArmed; });
    if (m_bTimerQuit) return;
    const auto due = m_TimerDue;
    if (m_TimerWake.wait_until(lock, due, [this] { return m_bTimerQuit; })) return;
    m_bTimerArmed = false;
    lock.unlock();
    {
      CReceiveLock receive(this);
      CAutoLock write(&m_csWrite);
      const HRESULT hr = WriteGathered(true);
      if (hr != S_OK) DeferFailure(hr);
    }
    lock.lock();
  }
}

void CDumpEngine::StopTimer() {
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    m_bTimerQuit = true;
    m_TimerWake.notify_one();
  }
  if (m_Timer.joinable()) m_Timer.join();
}

HRESULT CDumpEngine::AfterFailedWrite(const SampleDescriptor& sample, std::uint32_t written,
                                      DWORD error, bool run) {
  CountWritten(written);  // what could not be taken back; the retry writes the rest

  if (error == ERROR_FILE_TOO_LARGE) {
    // The file is at its volume's size limit, whatever the room: the end of
    // the file, not a failed write.
    if (EndFile(FileEnd::kTooLarge, sample.length - written) != EndOutcome::kWriteOn) return S_OK;
    StartFileWith(sample);
  } else {
    std::uint64_t available = 0;
    const bool known = m_pStorage->AvailableBytes(m_szVolume, &available) == ERROR_SUCCESS;
    const std::uint64_t room =
        (known && available >= kReserveBytes) ? available - kReserveBytes : 0;
    const bool full = room < 1024 || (run && room < sample.length);
    if (!full || (GetWriteFlags() & FW_FLAG_SEGMENT) == 0) {
      return WriteFailed(HresultFromWin32(error));
    }
    const EndOutcome end = EndFile(FileEnd::kVolumeFull, sample.length - written);
    if (end == EndOutcome::kFailed) return WriteFailed(E_FAIL);
    if (end == EndOutcome::kDropped) return S_OK;
    StartFileWith(sample);
  }
  std::uint32_t moved = 0;
  const bool ok = PutBuffer(sample.data + written, sample.length - written, &moved, &error);
  CountWritten(moved);
  return ok ? S_OK : WriteFailed(HresultFromWin32(error));
}

HRESULT CDumpEngine::WriteFailed(HRESULT hr) {
  RaiseForCurrentFile(TAMS_EVENT_WRITE_FAILED, hr);
  return hr;
}

bool CDumpEngine::PastCeiling(std::uint32_t length) const {
  // SetSegmentLength and RestartWriting restart the segment count while the
  // file stays open, so the file's own size is held to the ceiling too.
  const std::uint64_t inFile = m_FileBytes.load(std::memory_order_relaxed) - m_MarkerBytes;
  return inFile + length >= m_MaxFileKB * 1024;
}

CDumpEngine::EndOutcome CDumpEngine::EndFile(FileEnd reason, std::uint32_t incoming) {
  // The run first, before the room is measured or the file closed. When its
  // failure moved it to a new segment, that one takes the sample.
  if (m_GatheredBytes != 0) {
    const FileHandle before = m_hFile.get();
    WriteGatheredOrDefer();
    if (m_hFile.get() != before) {
      return AcceptsSamples() && !m_bFinished ? EndOutcome::kWriteOn : EndOutcome::kDropped;
    }
  }
  // A full volume under a write moves on only with segments, and reports its
  // failure through the write's result, without a status text.
  const bool atLimit = reason != FileEnd::kVolumeFull;
  // Finished before the status text goes out, so that a callback that
  // restarts writing or names another file is obeyed, not undone.
  if (atLimit && (GetWriteFlags() & FW_FLAG_SEGMENT) == 0) {
    m_bFinished = true;
    RaiseForCurrentFile(TAMS_EVENT_FINISHED, S_OK);
    Notify(W16("F"));
    return EndOutcome::kDropped;
  }
  const SegmentResult next = NextSegment(incoming);
  // The new file's callback may have stopped writing or closed the file.
  if (next == kSegmentOpened) return AcceptsSamples() ? EndOutcome::kWriteOn : EndOutcome::kDropped;
  if (!atLimit) return EndOutcome::kFailed;
  m_bFinished = true;
  if (next == kSegmentNoRoomNoMove) {
    RaiseForCurrentFile(TAMS_EVENT_NO_ROOM, S_OK);
    Notify(W16("C"));
  }
  if (next == kSegmentNoDrive) {
    RaiseForCurrentFile(TAMS_EVENT_NO_DRIVE, S_OK);
    Notify(W16("A"));
  }
  return EndOutcome::kDropped;
}

// Inline in the write path, so that no return of its own follows the
// platform call.
TAMS_ALWAYS_INLINE inline bool CDumpEngine::PutBuffer(const std::uint8_t* data,
                                                      std::uint32_t length, std::uint32_t* written,
                                                      DWORD* error) {
  *written = 0;
  if (!m_hFile.IsOpen()) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  if (m_bMarkerPending) {
    // Nothing lands: the file keeps the marker alone, for the next buffer.
    if (length == 0) return true;
    // Written after the marker, the buffer would leave it in the stream: a
    // failed write, and the next buffer goes back over the marker again.
    const DWORD rewound = m_pStorage->Rewind(m_hFile.get());
    if (rewound != ERROR_SUCCESS) {
      *error = rewound;
      return false;
    }
    m_bMarkerPending = false;
    if (length < m_MarkerBytes) {
      // By value: the outcome of every other buffer stays in registers.
      const ShortWrite put = PutShortFirstBuffer(data, length);
      *written = put.written;
      *error = put.error;
      return put.ok;
    }
  }
  // A volume that fills mid-buffer reports a short success; the rest is
  // written again until it lands or the platform reports the failure.
  while (*written < length) {
    DWORD done = 0;
    const bool ok = WriteOnce(data + *written, length - *written, &done);
    if (!ok) *error = m_pStorage->LastError();
    *written += done;
    if (!ok || done == 0) {
      if (ok) *error = ERROR_DISK_FULL;
      // A failed buffer leaves nothing in the file: a fragment would tear the
      // stream where the next buffer follows it. Only what the platform
      // cannot take back stays, and is reported as written.
      if (*written > 0 && m_pStorage->TruncateBy(m_hFile.get(), *written) == ERROR_SUCCESS)
        *written = 0;
      // Back at the start of the file: the next buffer is its first, and a
      // short one must still cut what is left of the marker.
      if (*written == 0 && m_FileBytes.load(std::memory_order_relaxed) == m_MarkerBytes)
        m_bMarkerPending = true;
      return false;
    }
  }
  return true;
}

TAMS_ALWAYS_INLINE inline bool CDumpEngine::WriteOnce(const std::uint8_t* data, DWORD length,
                                                      DWORD* done) {
#if defined(_WIN32)
  if (m_bWriteFile) return ::WriteFile(m_hFile.get(), data, length, done, nullptr) != 0;
#endif
  return m_pStorage->WriteData(m_hFile.get(), data, length, done) != 0;
}

// Out of line: only a file's first buffer, when shorter than its marker.
TAMS_NOINLINE CDumpEngine::ShortWrite CDumpEngine::PutShortFirstBuffer(const std::uint8_t* data,
                                                                       std::uint32_t length) {
  ShortWrite put;
  put.ok = PutBuffer(data, length, &put.written, &put.error);
  if (!put.ok) return put;
  // The marker's tail would follow the data, and a file that ends now would
  // not be the stream: the file ends where the data does.
  const DWORD cut = m_pStorage->TruncateBy(m_hFile.get(), 0);
  if (cut == ERROR_SUCCESS) return put;
  put.ok = false;
  put.error = cut;
  if (m_pStorage->TruncateBy(m_hFile.get(), put.written) == ERROR_SUCCESS) put.written = 0;
  return put;
}

void CDumpEngine::CountWritten(std::uint32_t bytes) {
  m_FileBytes.store(m_FileBytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
  m_TotalBytes.store(m_TotalBytes.load(std::memory_order_relaxed) + bytes,
                     std::memory_order_relaxed);
  m_SegmentBytes += bytes;
}

// ---- Pause, resume, stop, restart ----

HRESULT CDumpEngine::PauseWriting() {
  // The receive lock too, for the run's write and what it raises.
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  if (!m_hFile.IsOpen() || m_bPaused.load(std::memory_order_relaxed) != 0) {
    return E_FAIL;
  }
  WriteGatheredOrDefer();
  m_bPaused.store(1, std::memory_order_relaxed);
  // The run's failure may have closed the file.
  if ((GetWriteFlags() & FW_FLAG_FLUSH) && m_hFile.IsOpen()) {
    (void)m_pStorage->FlushData(m_hFile.get());  // not reported
  }
  return S_OK;
}

HRESULT CDumpEngine::ResumeWriting() {
  CAutoLock write(&m_csWrite);
  if (m_bPaused.load(std::memory_order_relaxed) == 0) return E_FAIL;
  m_bPaused.store(0, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CDumpEngine::StopWriting() {
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  WriteGatheredOrDefer();
  m_bStopped.store(1, std::memory_order_relaxed);
  CloseOpenFile();
  StartLedger();
  ReleaseNames();
  const bool hadPath = static_cast<bool>(m_pFileName);
  ReplaceFileName(nullptr);
  if (hadPath) CountSettingsChange();
  return S_OK;
}

HRESULT CDumpEngine::RestartWriting() {
  CReceiveLock receive(this);
  CAutoLock write(&m_csWrite);
  WriteGatheredOrDefer();
  m_SegmentBytes = 0;
  m_TotalBytes.store(0, std::memory_order_relaxed);
  m_bPaused.store(0, std::memory_order_relaxed);
  m_bFinished = false;
  m_SegmentIndex = 0;
  m_bStopped.store(0, std::memory_order_relaxed);
  StartLedger();
  const CreateMode mode = NamedFileMode();
  const HRESULT opened = OpenOutputFile(mode);
  // Without overwriting, a host is told that the file it named was kept;
  // every other outcome is answered with S_OK, as in the default mode.
  if (mode == CreateMode::kCreateNew && opened == HresultFromWin32(ERROR_FILE_EXISTS)) {
    return opened;
  }
  return S_OK;
}

void CDumpEngine::ReleaseNames() {
  m_pDirectory.reset();
  m_pBaseName.reset();
  m_pExtension.reset();
  m_DestinationBaseLength = 0;
}

}  // namespace tams
