// The recording state and every operation that touches the disk: destination
// path, size ceilings, file opening, segment rollover and the write path.
// The COM object owns one engine; the filter and pin call into it.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/Allocation.h"
#include "engine/PathSplit.h"
#include "engine/WriteFlags.h"
#include "platform/CritSec.h"
#include "platform/Storage.h"

namespace tams {

constexpr std::uint64_t kReserveBytes = 41943040;  // kept free on every volume (40 MiB)
constexpr std::uint64_t kNoCeilingKB = 4398046511104ull;  // 2^42 KB, in effect no ceiling
constexpr char kHeadMarker[] = "tamsolite";
constexpr std::uint32_t kHeadMarkerBytes = 9;

enum FileSystemKind : std::int32_t { kFsOther = 0, kFsFat = 1, kFsFat32 = 2, kFsNtfs = 3 };

// Results of NextSegment.
enum : int {
  kSegmentOpened = 0,
  kSegmentNoRoomNoMove = 2,
  kSegmentNoDrive = 3,
  kSegmentNameNoMemory = 4,
  kSegmentFailed = -1,
};

std::int32_t OsCodeFromVersion(const VersionRecord& version);
std::int32_t FileSystemKindFromName(const WCHAR* name);
std::uint64_t MaxFileKB(std::int32_t osCode, std::int32_t fileSystem);

class CDumpEngineTestAccess;

class CDumpEngine {
 public:
  explicit CDumpEngine(CStorage* storage);
  ~CDumpEngine();  // closes an open file; calls no callback
  CDumpEngine(const CDumpEngine&) = delete;
  CDumpEngine& operator=(const CDumpEngine&) = delete;

  // Reads the version record once and applies the default destination.
  void Initialise();

  // Control operations.
  HRESULT SetFileName(const WCHAR* path);
  HRESULT GetFileName(WCHAR* buffer);  // up to kMaxPath + 1 units
  HRESULT SetSegmentLength(std::uint64_t kb, std::uint64_t* effectiveKB);
  HRESULT GetSegmentLength(std::uint64_t* kb) const;
  void GetByteCounts(std::uint64_t* fileBytes, std::uint64_t* totalBytes) const;
  HRESULT PauseWriting();
  HRESULT ResumeWriting();
  HRESULT StopWriting();
  HRESULT RestartWriting();
  void SetWriteFlags(DWORD flags) { m_dwFlags.store(flags, std::memory_order_relaxed); }
  DWORD GetWriteFlags() const { return m_dwFlags.load(std::memory_order_relaxed); }
  BOOL GetStopState() const { return m_bStopped.load(std::memory_order_relaxed); }
  BOOL GetPauseState() const { return m_bPaused.load(std::memory_order_relaxed); }
  void SetNotifyCallback(FileWriteNotifyProc callback);
  void SetNotifyCallbackEx(FileWriteNotifyExProc callback, DWORD context);

  // The filter's state changes, serialised with a write in progress.
  HRESULT OpenForGraph();  // pause and run
  void CloseForGraph();    // stop

  // The streaming path: the pin's checks, then Write, under the receive lock.
  HRESULT Receive(const void* data, std::uint32_t length);
  // Held by the pin around a sample, so that it may query the sample between
  // the checks (AcceptsSamples) and WriteLocked.
  CCritSec* ReceiveLock() { return &m_csReceive; }
  bool AcceptsSamples() const {  // receive lock held
    return m_bStopped.load(std::memory_order_relaxed) == 0 && m_hFile != INVALID_HANDLE_VALUE;
  }
  HRESULT WriteLocked(const void* data, std::uint32_t length);  // receive lock held
  HRESULT Write(const void* data, std::uint32_t length);

  // Lock order, everywhere: m_csReceive, then m_csWrite, then m_csFilter. A
  // path may skip a lock but never takes an earlier one while holding a later
  // one, so no two paths can wait on each other. Notification callbacks run
  // on the streaming thread with the receive and write locks held, and may
  // call anything: the filter's state changes take the receive and write
  // locks before the filter lock, and nothing that holds the filter lock
  // waits for either of the others.
  CCritSec m_csFilter;   // filter and pin state (the COM layer's)
  CCritSec m_csReceive;  // one sample at a time; segment length and count
  CCritSec m_csWrite;    // the output file, the path and the write state

 private:
  // Tests and benchmarks reach the steps below and the state through it.
  friend class CDumpEngineTestAccess;

  HRESULT ParseDestination(const WCHAR* path);  // takes receive, then write
  HRESULT ApplyFileName(OwnedString path);      // both held
  std::uint64_t FreeSpaceKB(const WCHAR* volume);
  HRESULT OpenOutputFile(CreateMode mode);  // both held
  int NextSegment();                        // both held
  void CloseOpenFile();
  void SetVolume(const WCHAR* path);
  void ClassifyVolume();
  std::uint64_t ApplySegmentLength(std::uint64_t kb, std::uint64_t freeKB);  // receive held
  FileHandle CreateWithMarker(const WCHAR* path, const WCHAR* head, const WCHAR* directory,
                              CreateMode mode, DWORD* error, std::uint32_t* markerBytes);
  void UseNewFile(FileHandle file, std::uint32_t markerBytes);
  void ReleaseNames();
  void Notify(const WCHAR* text);
  bool PastCeiling(std::uint32_t length) const;  // the file would reach its volume's ceiling
  bool MoveOnAtLimit();  // a new segment, or the end with its status text; true to write on
  bool PutBuffer(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written,
                 DWORD* error);
  void CountWritten(std::uint32_t bytes);

  CStorage* const m_pStorage;

  FileHandle m_hFile = INVALID_HANDLE_VALUE;
  FileHandle m_hAbandoned = INVALID_HANDLE_VALUE;  // a segment that would not close
  OwnedString m_pFileName;
  std::int32_t m_FileSystem = kFsOther;
  std::int32_t m_OsCode = 0;
  std::uint64_t m_SegmentBytes = 0;
  std::uint64_t m_MaxFileKB = 0;
  std::atomic<std::uint64_t> m_RequestedSegKB{0};
  std::uint64_t m_SegmentKB = 0;
  bool m_bFinished = false;
  std::atomic<BOOL> m_bPaused{0};
  WCHAR m_szDrive[3] = {};  // empty when the volume is a share
  // What the volume queries take: the drive ("c:"), or a share root with its
  // separator (\\server\share\).
  WCHAR m_szVolume[kMaxPath + 2] = {};
  OwnedString m_pBaseName;
  // How much of m_pBaseName the destination gave; collision numbers follow it.
  std::size_t m_DestinationBaseLength = 0;
  OwnedString m_pDirectory;
  OwnedString m_pExtension;
  std::atomic<DWORD> m_dwFlags{0};
  std::int32_t m_SegmentIndex = 0;
  FileWriteNotifyProc m_pfnNotify = nullptr;
  std::atomic<std::uint64_t> m_FileBytes{0};
  std::atomic<std::uint64_t> m_TotalBytes{0};
  std::atomic<BOOL> m_bStopped{0};
  FileWriteNotifyExProc m_pfnNotifyEx = nullptr;
  DWORD m_NotifyContext = 0;
  bool m_bMarkerPending = false;
  std::uint32_t m_MarkerBytes = 0;  // of the current file's head marker, as written
};

}  // namespace tams
