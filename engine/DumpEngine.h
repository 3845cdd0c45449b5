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

constexpr std::uint64_t kReserveBytes = 41943040;         // kept free on every volume (40 MiB)
constexpr std::uint64_t kNoCeilingKB = 4398046511104ull;  // 2^42 KB, in effect no ceiling
// The head marker of every new file, without a terminator; the first data
// write goes back over it.
constexpr char kHeadMarker[] = "tamsolite";
constexpr std::uint32_t kHeadMarkerBytes = sizeof(kHeadMarker) - 1;

enum FileSystemKind : std::int32_t { kFsOther = 0, kFsFat = 1, kFsFat32 = 2, kFsNtfs = 3 };

// The operating system as the ceilings tell versions apart, from its version
// record.
enum OsVersionCode : std::int32_t {
  kOsWindows9x = 4,    // the Windows 95 line
  kOsNt4 = 5,          // NT 4 and earlier
  kOsWindows2000 = 7,  // 5.0
  kOsWindowsXp = 8,    // 5.1
  kOsServer2003 = 9,   // 5.2
  kOsLater = 10,       // 6.0 and later, and any other record
};

// What a rollover came to.
enum SegmentResult : std::int32_t {
  kSegmentOpened = 0,        // the next file is open and announced
  kSegmentNoRoomNoMove = 2,  // no room, and the flags keep the recording on its volume
  kSegmentNoDrive = 3,       // no removable, fixed or RAM drive from c: to z: has room
  kSegmentNameNoMemory = 4,  // no memory for the base name with a collision suffix
  kSegmentFailed = -1,       // nothing to name it from, no memory, or the file was not created
};

OsVersionCode OsCodeFromVersion(const VersionRecord& version);
FileSystemKind FileSystemKindFromName(const WCHAR* name);
// Any code: those outside 1 to 9 have no ceiling.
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
  // waits for either of the others. What the receive and write locks guard
  // is listed with the private members, group by group.
  CCritSec m_csFilter;   // filter and pin state (the COM layer's)
  CCritSec m_csReceive;  // one sample at a time
  CCritSec m_csWrite;    // one write at a time
  // The stored path's pointer alone, so that GetFileName answers while a
  // callback holds the others. Taken last of all, and nothing is taken or
  // called while it is held.
  CCritSec m_csName;

 private:
  // Tests and benchmarks reach the steps below and the state through it.
  friend class CDumpEngineTestAccess;

  struct SegmentPlace;  // where the next segment goes
  struct SegmentFile;   // the file made for it, not yet written to

  // Destination and ceilings.
  HRESULT ParseDestination(const WCHAR* path);  // takes receive, then write
  void ApplyFileName(OwnedString path);         // both held
  void ReplaceFileName(OwnedString path);       // both held; takes m_csName
  void SetVolume(const WCHAR* path);
  void ClassifyVolume();
  std::uint64_t FreeSpaceKB(const WCHAR* volume);
  std::uint64_t ApplySegmentLength(std::uint64_t kb, std::uint64_t freeKB);  // receive held
  void ReleaseNames();

  // Opening, both held.
  HRESULT OpenOutputFile(CreateMode mode);
  FileHandle CreateWithMarker(const WCHAR* path, const WCHAR* head, const WCHAR* directory,
                              CreateMode mode, DWORD* error, std::uint32_t* markerBytes);
  void UseNewFile(FileHandle file, std::uint32_t markerBytes);
  void CloseOpenFile();

  // Rollover, both held: the three steps in turn. A step that returns
  // anything but kSegmentOpened ends it with that result, and only the last
  // changes the recording.
  SegmentResult NextSegment();
  SegmentResult ChooseVolume(SegmentPlace* place);
  SegmentResult CreateNextFile(const SegmentPlace& place, SegmentFile* next);
  void SwitchToFile(SegmentPlace* place, SegmentFile* next);
  void Notify(const WCHAR* text);

  // Write path, both held.
  bool PastCeiling(std::uint32_t length) const;  // the file would reach its volume's ceiling
  bool MoveOnAtLimit();  // a new segment, or the end with its status text; true to write on
  bool PutBuffer(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written,
                 DWORD* error);
  void CountWritten(std::uint32_t bytes);

  // Set before the engine is shared, and only read after.
  CStorage* const m_pStorage;
  OsVersionCode m_OsCode{};  // at Initialise

  // No lock: set and read from any thread.
  std::atomic<DWORD> m_dwFlags{0};
  // Changed under m_csWrite, except that SetFileName clears it before it
  // takes the locks; read without a lock.
  std::atomic<BOOL> m_bPaused{0};

  // m_csReceive: the segment's length and what it holds.
  std::atomic<std::uint64_t> m_RequestedSegKB{0};  // also read without a lock
  std::uint64_t m_SegmentKB = 0;     // the least of the request, the ceiling and the room
  std::uint64_t m_SegmentBytes = 0;  // data written since the length was applied

  // m_csWrite: the write state and the callbacks it calls.
  bool m_bFinished = false;
  bool m_bMarkerPending = false;               // the next data write goes back over the marker
  std::uint32_t m_MarkerBytes = 0;             // of the current file's head marker, as written
  std::atomic<std::uint64_t> m_FileBytes{0};   // also read without a lock
  std::atomic<std::uint64_t> m_TotalBytes{0};  // also read without a lock
  FileWriteNotifyProc m_pfnNotify = nullptr;
  FileWriteNotifyExProc m_pfnNotifyEx = nullptr;  // called instead of m_pfnNotify when set
  DWORD m_NotifyContext = 0;

  // m_csReceive and m_csWrite both to change, either one to read: the file,
  // the destination and its volume.
  FileHandle m_hFile = INVALID_HANDLE_VALUE;
  FileHandle m_hAbandoned = INVALID_HANDLE_VALUE;  // a segment that would not close
  std::atomic<BOOL> m_bStopped{0};                 // also read without a lock
  OwnedString m_pFileName;  // m_csName too, to change; GetFileName reads it under that alone
  OwnedString m_pDirectory;
  OwnedString m_pBaseName;
  // How much of m_pBaseName the destination gave; collision numbers follow it.
  std::size_t m_DestinationBaseLength = 0;
  OwnedString m_pExtension;
  std::int32_t m_SegmentIndex = 0;  // the number in the last segment's name
  WCHAR m_szDrive[3] = {};          // empty when the volume is a share
  // What the volume queries take: the drive ("c:"), or a share root with its
  // separator (\\server\share\).
  WCHAR m_szVolume[kMaxPath + 2] = {};
  FileSystemKind m_FileSystem = kFsOther;
  std::uint64_t m_MaxFileKB = 0;
};

}  // namespace tams
