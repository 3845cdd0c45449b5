// The recording state and every operation that touches the disk: destination
// path, size ceilings, file opening, segment rollover and the write path.
// The COM object owns one engine; the filter and pin call into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/Allocation.h"
#include "engine/Events.h"
#include "engine/Ledger.h"
#include "engine/PathSplit.h"
#include "engine/RingSettings.h"
#include "engine/SegmentNames.h"
#include "engine/TimeCut.h"
#include "engine/WriteFlags.h"
#include "platform/CritSec.h"
#include "platform/OwnedFile.h"
#include "platform/Storage.h"
#include "platform/ThreadSafety.h"

namespace tams {

constexpr std::uint64_t kReserveBytes = 41943040;         // kept free on every volume (40 MiB)
constexpr std::uint64_t kNoCeilingKB = 4398046511104ull;  // 2^42 KB, in effect no ceiling
// The head marker of every new file, without a terminator; the first data
// write goes back over it.
constexpr char kHeadMarker[] = "tamsolite";
constexpr std::uint32_t kHeadMarkerBytes = sizeof(kHeadMarker) - 1;
// With FW_FLAG_COALESCE: the most bytes gathered for one write (a sample of
// half that or more is written on its own), and how long the oldest of them
// may wait (100 ms, in milliseconds).
constexpr std::uint32_t kGatherBytes = 65536;
constexpr int kGatherWaitMs = 100;

// The sink mode's one bit, as the platform's file-sink interface names it
// (AM_FILE_OVERWRITE): the named file is created anew at every start. Without
// it the named file is created only when no file of that name exists.
constexpr DWORD kFileModeOverwrite = 1;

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

OsVersionCode OsCodeFromVersion(const VersionRecord& version);
FileSystemKind FileSystemKindFromName(const WCHAR* name);
// Any code: those outside 1 to 9 have no ceiling.
std::uint64_t MaxFileKB(std::int32_t osCode, std::int32_t fileSystem);

class CDumpEngineTestAccess;

// One sample as the write path sees it.
struct SampleDescriptor {
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  // SampleTimes (engine/TimeCut.h): null unless a setting needs them.
  const SampleTimes* times = nullptr;
};

// Why a file ends: every reason goes through one path (CDumpEngine::EndFile).
enum class FileEnd {
  kLength,      // the segment length is reached
  kCeiling,     // the file would reach its volume's ceiling
  kTooLarge,    // the platform refused the write: the file is at its size limit
  kVolumeFull,  // a write failed on a volume without room
  kDuration,    // the segment duration is reached
};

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
  void SetWriteFlags(DWORD flags) {
    if (m_dwFlags.exchange(flags, std::memory_order_relaxed) != flags) CountSettingsChange();
  }
  // E_INVALIDARG for any bit but kFileModeOverwrite, and nothing changes.
  // Read at each opening of the named file, so a change while running
  // applies at the next one.
  HRESULT SetFileMode(DWORD mode);
  DWORD GetFileMode() const { return m_dwFileMode.load(std::memory_order_relaxed); }
  DWORD GetWriteFlags() const { return m_dwFlags.load(std::memory_order_relaxed); }
  BOOL GetStopState() const { return m_bStopped.load(std::memory_order_relaxed); }
  BOOL GetPauseState() const { return m_bPaused.load(std::memory_order_relaxed); }
  void SetNotifyCallback(FileWriteNotifyProc callback);
  void SetNotifyCallbackEx(FileWriteNotifyExProc callback, DWORD context);
  // How many calls have changed a saved setting (the write flags, the sink
  // mode, the requested length, the stored path), each counted after its
  // change; a setter of a new saved setting counts its own. A rollover's new
  // path is not one: no host asked for it.
  std::uint64_t SettingsChanges() const { return m_SettingsChanges.load(); }
  // Event handlers (engine/Events.h): from any thread, also from a handler.
  HRESULT Advise(TamsFileWriteEventProc proc, void* context, DWORD* cookie) {
    return m_Sinks.Advise(proc, context, cookie);
  }
  HRESULT Unadvise(DWORD cookie) { return m_Sinks.Unadvise(cookie); }
  // Ends the open file and goes on in `path` in one step; with no file open,
  // SetFileName.
  HRESULT SwitchFile(const WCHAR* path);
  // The ring of segments and the cuts by time (engine/RingSettings.h), from
  // any thread at any time; they take effect at the next sample.
  HRESULT SetRetention(DWORD maxFiles, std::uint64_t maxKB, DWORD flags);
  HRESULT GetRetention(DWORD* maxFiles, std::uint64_t* maxKB, DWORD* flags) const {
    return m_Ring.GetRetention(maxFiles, maxKB, flags);
  }
  HRESULT SetSegmentDuration(std::int64_t duration, DWORD flags);
  HRESULT GetSegmentDuration(std::int64_t* duration, DWORD* flags) const {
    return m_Ring.GetSegmentDuration(duration, flags);
  }

  // The filter's state changes, serialised with a write in progress.
  // Pause and run. Without kFileModeOverwrite a named file that exists is
  // left as it is and the result is 0x80070050 (ERROR_FILE_EXISTS).
  HRESULT OpenForGraph();
  void CloseForGraph();  // stop
  // Writes what is gathered (FW_FLAG_COALESCE) into the current file: at the
  // end of a stream and at each of the filter's state changes.
  void WriteGatheredForHost();
  // The object's end: closes an open file and raises nothing, since no
  // handler may be called into an object being destroyed.
  void CloseAtTeardown();
  // The filter holds both locks for a whole state change, before its own.
  void LockForStateChange() ACQUIRE(m_csReceive, m_csWrite) {
    m_csReceive.Lock();
    m_csWrite.Lock();
  }
  // Delivers the events the state change raised, and runs the round of the
  // ring's deletions it made due, once no lock is held.
  void UnlockForStateChange() RELEASE(m_csReceive, m_csWrite) {
    m_csWrite.Unlock();
    ReleaseReceive();
  }

  // The streaming path: the pin's checks, then the write, under the receive
  // lock.
  HRESULT Receive(const void* data, std::uint32_t length);
  // Taken by the pin for a sample, so that it may query the sample between
  // the checks (AcceptsSamples) and WriteAndReleaseReceive, which leaves it.
  CCritSec* ReceiveLock() RETURN_CAPABILITY(m_csReceive) { return &m_csReceive; }
  bool AcceptsSamples() const REQUIRES(m_csReceive) {
    ReadsUnderReceive();
    return m_bStopped.load(std::memory_order_relaxed) == 0 && m_hFile.IsOpen();
  }
  // Takes the write lock itself; a buffer that arrives while writing is
  // paused or finished is dropped with S_OK. Entered with the receive lock
  // held, which it leaves before it returns, so that its caller can end in
  // this call: after the write's system call, each frame still to return
  // costs. Events it raised are delivered then, when this thread held the
  // lock only once (the pin's).
  HRESULT WriteAndReleaseReceive(const void* data, std::uint32_t length) RELEASE(m_csReceive);
  // Whether the pin reads each sample's times into SampleTimesSlot before
  // the write: while a segment duration or cuts at sync points are set.
  bool NeedsSampleTimes() const { return m_Ring.Cuts().Any(); }
  SampleTimes* SampleTimesSlot() REQUIRES(m_csReceive) { return &m_SampleTimes; }

 private:
  // Tests and benchmarks reach the steps below and the state through it.
  friend class CDumpEngineTestAccess;

  struct SegmentPlace;  // where the next segment goes
  struct SegmentFile;   // the file made for it, not yet written to
  struct Destination;   // a path taken apart, not yet applied
  class CReceiveLock;   // the receive lock of one operation, delivering at its release

  // Events: raised with both locks held, delivered by the thread that raised
  // them once it holds neither.
  void Raise(DWORD kind, HRESULT hr, const WCHAR* path, std::uint64_t fileBytes)
      REQUIRES(m_csReceive, m_csWrite);
  void RaiseForCurrentFile(DWORD kind, HRESULT hr) REQUIRES(m_csReceive, m_csWrite);
  // Releases the receive lock; when that frees it, delivers what is queued.
  void ReleaseReceive() RELEASE(m_csReceive) {
    if ((m_Events.Empty() && !RoundDue()) || !m_csReceive.HeldOnce()) {
      m_csReceive.Unlock();
      return;
    }
    UnlockAndDeliver();
  }
  void UnlockAndDeliver() RELEASE(m_csReceive);

  // The ring (engine/Ledger.h). A round of deletions for the limits, run with
  // no lock held, each deletion's file picked and its outcome recorded under
  // both; its events join `events`, delivered after the round.
  void RunRetention(CEventQueue* events) EXCLUDES(m_csReceive, m_csWrite);
  // With the free-space flag: the recording's oldest files on the current
  // volume deleted, under the locks, until it has `wanted` bytes of room
  // above the reserve; false when none is left to delete.
  bool MakeRoom(std::uint64_t wanted) REQUIRES(m_csReceive, m_csWrite);
  // The bytes available on the volume above the reserve; 0 when unknown.
  std::uint64_t RoomBytes(const WCHAR* volume);
  void RaiseDeletion(const WCHAR* path, const DeletionReport& report)
      REQUIRES(m_csReceive, m_csWrite);
  // The file just opened joins the ledger of a recording that keeps one.
  void NoteOpenedFile(std::uint64_t previousBytes) REQUIRES(m_csReceive, m_csWrite);
  // A new recording: the ledger forgets every file.
  void StartLedger() REQUIRES(m_csReceive, m_csWrite);
  bool RoundDue() const REQUIRES(m_csReceive) {
    ReadsUnderReceive();
    return m_bRoundDue;
  }

  // Destination and ceilings.
  // Stores the path and its parts, closes the open file, numbers segments
  // from 1 again and measures the new volume for the segment length.
  HRESULT ReplaceDestination(const WCHAR* path) REQUIRES(m_csReceive, m_csWrite);
  HRESULT PrepareDestination(const WCHAR* path, Destination* destination);
  void ApplyDestination(Destination* destination) REQUIRES(m_csReceive, m_csWrite);
  void ApplyFileName(OwnedString path) REQUIRES(m_csReceive, m_csWrite);
  void ReplaceFileName(OwnedString path) REQUIRES(m_csReceive, m_csWrite) EXCLUDES(m_csName);
  void SetVolume(const WCHAR* path) REQUIRES(m_csReceive, m_csWrite);
  void ClassifyVolume() REQUIRES(m_csReceive, m_csWrite);
  std::uint64_t FreeSpaceKB(const WCHAR* volume);
  std::uint64_t ApplySegmentLength(std::uint64_t kb, std::uint64_t freeKB) REQUIRES(m_csReceive);
  void ReleaseNames() REQUIRES(m_csReceive, m_csWrite);

  // Opening.
  HRESULT OpenOutputFile(CreateMode mode) REQUIRES(m_csReceive, m_csWrite);
  // A start whose stored path names a segment: the next one, or the event
  // that says why there is none.
  HRESULT OpenNextSegmentAtStart() REQUIRES(m_csReceive, m_csWrite);
  CreateMode NamedFileMode() const;  // how the mode creates the file named by the path
  FileSharing Sharing() const;       // for every file opened, by the write flags
  FileHandle CreateWithMarker(const WCHAR* path, const WCHAR* head, const WCHAR* directory,
                              CreateMode mode, DWORD* error, std::uint32_t* markerBytes)
      REQUIRES(m_csReceive, m_csWrite);
  void UseNewFile(FileHandle file, std::uint32_t markerBytes) REQUIRES(m_csReceive, m_csWrite);
  void CloseOpenFile() REQUIRES(m_csReceive, m_csWrite);
  // Closes it, or sets it aside when it would not close.
  void EndOpenFile() REQUIRES(m_csReceive, m_csWrite);

  // Rollover: the three steps in turn. A step that returns anything but
  // kSegmentOpened ends it with that result, and only the last changes the
  // recording.
  // `incoming`: the bytes the new file takes first, for which the ring's
  // free-space mode makes room.
  SegmentResult NextSegment(std::uint32_t incoming = 0) REQUIRES(m_csReceive, m_csWrite);
  SegmentResult ChooseVolume(SegmentPlace* place, std::uint32_t incoming)
      REQUIRES(m_csReceive, m_csWrite);
  SegmentResult CreateNextFile(const SegmentPlace& place, SegmentFile* next)
      REQUIRES(m_csReceive, m_csWrite);
  void SwitchToFile(SegmentPlace* place, SegmentFile* next) REQUIRES(m_csReceive, m_csWrite);
  void Notify(const WCHAR* text) REQUIRES(m_csReceive, m_csWrite);

  // Write path.
  // The file would reach its volume's ceiling.
  bool PastCeiling(std::uint32_t length) const REQUIRES(m_csReceive, m_csWrite);
  // Whether this sample starts a new file before it is written, and why.
  bool EndsFileBefore(std::uint32_t length, FileEnd* reason) REQUIRES(m_csReceive, m_csWrite);
  // The same with a duration or cuts at sync points set.
  bool EndsFileByTime(std::uint32_t length, const CutSettings& cuts, FileEnd* reason)
      REQUIRES(m_csReceive, m_csWrite);
  // The sample as the steps past the plain write see it.
  SampleDescriptor Describe(const std::uint8_t* data, std::uint32_t length) const
      REQUIRES(m_csReceive);
  // Ends the current file for `reason`: a new segment where the reason and
  // the flags allow, else the end of the recording with its status text.
  enum class EndOutcome { kWriteOn, kDropped, kFailed };
  EndOutcome EndFile(FileEnd reason, std::uint32_t incoming) REQUIRES(m_csReceive, m_csWrite);
  HRESULT WriteIntoNextFile(const SampleDescriptor& sample, FileEnd reason)
      REQUIRES(m_csReceive, m_csWrite);
  // The sample is the first of the file just opened for it.
  void StartFileWith(const SampleDescriptor& sample) REQUIRES(m_csReceive, m_csWrite);
  // After the plain write failed, having landed `written` that could not be
  // taken back: the end of the file, or the failure.
  // A gathered run (`run`) finds the volume full also when the room left
  // is less than the run.
  HRESULT AfterFailedWrite(const SampleDescriptor& sample, std::uint32_t written, DWORD error,
                           bool run = false) REQUIRES(m_csReceive, m_csWrite);
  HRESULT WriteFailed(HRESULT hr) REQUIRES(m_csReceive, m_csWrite);
  // Gathering (FW_FLAG_COALESCE), or a failure of it that the next sample
  // returns: the path of every sample that m_bSlowPath sends past the plain
  // write.
  HRESULT SlowSample(const SampleDescriptor& sample) REQUIRES(m_csReceive, m_csWrite);
  HRESULT PutSample(const SampleDescriptor& sample) REQUIRES(m_csReceive, m_csWrite);
  HRESULT Gather(const SampleDescriptor& sample) REQUIRES(m_csReceive, m_csWrite);
  // Writes the gathered run. A failure follows the rule of a failed sample
  // (the run moves to a new segment, once) unless `keepOnFailure`, when a run
  // that left nothing in the file stays gathered for the next sample.
  HRESULT WriteGathered(bool keepOnFailure) REQUIRES(m_csReceive, m_csWrite);
  // Where no sample waits for the answer: the next one returns it.
  void WriteGatheredOrDefer() REQUIRES(m_csReceive, m_csWrite);
  void DeferFailure(HRESULT hr) REQUIRES(m_csReceive, m_csWrite);
  // At the object's end: written once, no rule, nothing raised.
  void WriteGatheredPlainly() REQUIRES(m_csReceive, m_csWrite);
  void Uncount(std::uint32_t bytes) REQUIRES(m_csReceive, m_csWrite);
  // The timer thread: started at the first byte gathered, ended at teardown.
  void ArmTimer() REQUIRES(m_csReceive, m_csWrite);
  void TimerLoop();
  void StopTimer();
  bool PutBuffer(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written,
                 DWORD* error) REQUIRES(m_csReceive, m_csWrite);
  // One platform write at the position, as WriteData.
  bool WriteOnce(const std::uint8_t* data, DWORD length, DWORD* done)
      REQUIRES(m_csReceive, m_csWrite);
  struct ShortWrite {
    bool ok = false;
    std::uint32_t written = 0;
    DWORD error = 0;
  };
  ShortWrite PutShortFirstBuffer(const std::uint8_t* data, std::uint32_t length)
      REQUIRES(m_csReceive, m_csWrite);
  void CountWritten(std::uint32_t bytes) REQUIRES(m_csReceive, m_csWrite);
  void CountSettingsChange() { m_SettingsChanges.fetch_add(1); }

  // Fields guarded by both locks change only with both held, so one lock is
  // enough to read them. The analysis knows no "either": a reader that holds
  // only one says so here, which lets it read them but not change them.
  void ReadsUnderReceive() const REQUIRES(m_csReceive) ASSERT_SHARED_CAPABILITY(m_csWrite) {}
  void ReadsUnderWrite() const REQUIRES(m_csWrite) ASSERT_SHARED_CAPABILITY(m_csReceive) {}
  // m_pFileName alone changes under m_csName as well, so that lock is enough
  // to read it; only GetFileName relies on this, for that one field.
  void ReadsUnderName() const REQUIRES(m_csName) ASSERT_SHARED_CAPABILITY(m_csReceive)
      ASSERT_SHARED_CAPABILITY(m_csWrite) {}

  // Lock order, everywhere: m_csReceive, then m_csWrite, then the filter
  // lock (CDumpFilter's m_csFilter, for filter and pin state). A path may skip
  // a lock but never takes an earlier one while holding a later one, so no
  // two paths can wait on each other. Notification callbacks run on the
  // streaming thread with the receive and write locks held, and may call
  // anything: the filter's state changes take the receive and write locks
  // (LockForStateChange) before the filter lock, and nothing that holds the
  // filter lock waits for either of the others. m_csName, the stored path's
  // own, is taken last of all, and nothing is taken or called while it is
  // held, so that GetFileName answers while a callback holds the others.
  //
  // Where the rules live: each field below names the locks that guard it and
  // each method the locks it needs; clang's -Wthread-safety (the tsa preset)
  // fails the build on a field touched or a method called without them, and
  // -Wthread-safety-beta on a lock taken out of this order. Held across
  // calls the analysis cannot follow (the base layer's streaming lock, the
  // filter's state change), a lock is asserted where it is relied on.
  CCritSec m_csReceive;                            // one sample at a time
  CCritSec m_csWrite ACQUIRED_AFTER(m_csReceive);  // one write at a time

  // What every buffer reads comes first, beside the two locks it takes, so
  // that after each write's system call it is a few cache lines, not many.

  // Set before the engine is shared, and only read after.
  CStorage* const m_pStorage;
  [[maybe_unused]] const bool m_bWriteFile;  // the storage is kernel32's: WriteFile is called here

  // m_csReceive and m_csWrite both to change, either one to read (see
  // ReadsUnderReceive): the file, and (with the destination and its volume,
  // below) the file's ceiling.
  COwnedFile m_hFile GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  std::uint64_t m_MaxFileKB GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = 0;
  std::atomic<BOOL> m_bStopped{0};  // also read without a lock
  // Changed under m_csWrite, except that SetFileName clears it before it
  // takes the locks; read without a lock.
  std::atomic<BOOL> m_bPaused{0};

  // m_csReceive: the segment's length and what it holds. An atomic changed
  // under a group's lock but also read without one names no guard.
  std::atomic<std::uint64_t> m_RequestedSegKB{0};  // also read without a lock
  // The least of the request, the ceiling and the room.
  std::uint64_t m_SegmentKB GUARDED_BY(m_csReceive) = 0;
  // The least of the ceiling and the room alone: a cut that waits for a sync
  // point still never passes it.
  std::uint64_t m_LimitKB GUARDED_BY(m_csReceive) = 0;
  // Data written since the length was applied.
  std::uint64_t m_SegmentBytes GUARDED_BY(m_csReceive) = 0;

  // m_csWrite: the write state (its callbacks below).
  bool m_bFinished GUARDED_BY(m_csWrite) = false;
  // The next data write goes back over the marker.
  bool m_bMarkerPending GUARDED_BY(m_csWrite) = false;
  // m_csReceive and m_csWrite, to read or change: gathering, or m_hrDeferred
  // waiting (see the gathering below): a sample goes to SlowSample.
  bool m_bSlowPath GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = false;
  // Of the current file's head marker, as written.
  std::uint32_t m_MarkerBytes GUARDED_BY(m_csWrite) = 0;
  std::atomic<std::uint64_t> m_FileBytes{0};   // also read without a lock
  std::atomic<std::uint64_t> m_TotalBytes{0};  // also read without a lock

  // Its cut settings are read for every buffer.
  CRingSettings m_Ring;  // its own lock, taken after every other

  CCritSec m_csName ACQUIRED_AFTER(m_csWrite);  // the stored path's pointer

  CEventSinks m_Sinks;  // its own lock, taken after every other
  // Raised and not yet delivered, in order.
  CEventQueue m_Events GUARDED_BY(m_csReceive);
  SampleTimes m_SampleTimes GUARDED_BY(m_csReceive);

  // m_csReceive and m_csWrite both: the ring's ledger, and the time state of
  // the current file.
  CFileLedger m_Ledger GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  CTimeCut m_TimeCut GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  // A new file joined the ledger: a round of deletions is due at the next
  // release of the locks. Read under the receive lock alone.
  bool m_bRoundDue GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = false;
  // One round at a time, whichever thread runs it.
  bool m_bRoundRunning GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = false;
  OsVersionCode m_OsCode{};  // at Initialise

  // No lock: set and read from any thread.
  std::atomic<DWORD> m_dwFlags{0};
  std::atomic<DWORD> m_dwFileMode{kFileModeOverwrite};
  // Raised after each change it counts, with the order's default strength, so
  // a reader that sees the count sees the change.
  std::atomic<std::uint64_t> m_SettingsChanges{0};

  // m_csWrite: the callbacks of the write state.
  FileWriteNotifyProc m_pfnNotify GUARDED_BY(m_csWrite) = nullptr;
  // Called instead of m_pfnNotify when set.
  FileWriteNotifyExProc m_pfnNotifyEx GUARDED_BY(m_csWrite) = nullptr;
  DWORD m_NotifyContext GUARDED_BY(m_csWrite) = 0;

  // m_csReceive and m_csWrite, to read or change: gathering, latched at each
  // file opened, and the run gathered for the current file.
  bool m_bGather GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = false;
  HRESULT m_hrDeferred GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = S_OK;
  std::unique_ptr<std::uint8_t[]> m_pGathered GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  std::uint32_t m_GatheredBytes GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = 0;
  // A failed run on its way to a new segment: the volume that takes it must
  // have room for all of it, not one kilobyte.
  std::uint32_t m_MovingBytes GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = 0;

  // The timer's own lock, taken after every other and never held while
  // taking one of them; the thread takes the receive lock, then the write lock.
  std::mutex m_TimerMutex;
  std::condition_variable m_TimerWake;
  std::thread m_Timer;
  bool m_bTimerArmed = false;                        // m_TimerMutex
  bool m_bTimerQuit = false;                         // m_TimerMutex
  std::chrono::steady_clock::time_point m_TimerDue;  // m_TimerMutex

  // m_csReceive and m_csWrite both to change, either one to read: a segment
  // that would not close, the destination and its volume.
  COwnedFile m_hAbandoned GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  // m_csName too, to change (ReplaceFileName); GetFileName reads it under
  // that alone.
  OwnedString m_pFileName GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  OwnedString m_pDirectory GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  OwnedString m_pBaseName GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  // How much of m_pBaseName the destination gave; collision numbers follow it.
  std::size_t m_DestinationBaseLength GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = 0;
  OwnedString m_pExtension GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite);
  // m_pFileName names a segment file of this object's, not the destination.
  bool m_bSegmentPath GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = false;
  // The number in the last segment's name.
  std::int32_t m_SegmentIndex GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = 0;
  // Empty when the volume is a share.
  WCHAR m_szDrive[3] GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = {};
  // What the volume queries take: the drive ("c:"), or a share root with its
  // separator (\\server\share\).
  WCHAR m_szVolume[kMaxPath + 2] GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = {};
  FileSystemKind m_FileSystem GUARDED_BY(m_csReceive) GUARDED_BY(m_csWrite) = kFsOther;
};

}  // namespace tams
