// What tests and benchmarks reach inside a CDumpEngine beyond what its hosts
// call: the steps of setting a destination and of a rollover, and the state
// they leave behind. Only tests and benchmarks include this header.
#pragma once

#include <cstdint>

#include "engine/DumpEngine.h"

namespace tams {

class CDumpEngineTestAccess {
 public:
  explicit CDumpEngineTestAccess(CDumpEngine& engine) : m_engine(engine) {}

  // The engine's own locks, for a benchmark that holds them as the write
  // path does, around several steps.
  CCritSec* ReceiveLock() RETURN_CAPABILITY(m_engine.m_csReceive) { return &m_engine.m_csReceive; }
  CCritSec* WriteLock() RETURN_CAPABILITY(m_engine.m_csWrite) { return &m_engine.m_csWrite; }

  // The steps, each with the receive and write locks held, as the write path
  // and SetFileName hold them (re-entered when the caller holds them already).
  HRESULT ReplaceDestination(const WCHAR* path) {
    CAutoLock receive(ReceiveLock());
    CAutoLock write(WriteLock());
    return m_engine.ReplaceDestination(path);
  }
  // The write path without the pin's checks, entered as the pin enters it:
  // the receive lock taken here, and left by the write.
  HRESULT WriteSample(const void* data, std::uint32_t length) {
    ReceiveLock()->Lock();
    return m_engine.WriteAndReleaseReceive(data, length);
  }
  // The same for a sample whose times the pin read.
  HRESULT WriteSample(const void* data, std::uint32_t length, const SampleTimes& times) {
    ReceiveLock()->Lock();
    *m_engine.SampleTimesSlot() = times;
    return m_engine.WriteAndReleaseReceive(data, length);
  }
  std::uint64_t FreeSpaceKB(const WCHAR* volume) { return m_engine.FreeSpaceKB(volume); }
  SegmentResult NextSegment() {
    CAutoLock receive(ReceiveLock());
    CAutoLock write(WriteLock());
    return m_engine.NextSegment();
  }

  // The state, read without a lock: for a test on one thread, or one that
  // reads after the other threads have finished. Unchecked for that reason.
  bool IsFileOpen() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_hFile.IsOpen(); }
  const WCHAR* FileName() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_pFileName.get(); }
  const WCHAR* Directory() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_pDirectory.get(); }
  const WCHAR* BaseName() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_pBaseName.get(); }
  const WCHAR* Extension() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_pExtension.get(); }
  const WCHAR* Drive() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_szDrive; }
  std::int32_t FileSystem() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_FileSystem; }
  std::int32_t OsCode() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_OsCode; }
  std::uint64_t MaxFileKBValue() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_MaxFileKB; }
  std::uint64_t SegmentKB() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_SegmentKB; }
  std::uint64_t SegmentBytes() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_SegmentBytes; }
  std::int32_t SegmentIndex() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_SegmentIndex; }
  bool IsFinished() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_bFinished; }
  bool IsMarkerPending() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_bMarkerPending; }
  const CFileLedger& Ledger() const NO_THREAD_SAFETY_ANALYSIS { return m_engine.m_Ledger; }

 private:
  CDumpEngine& m_engine;
};

}  // namespace tams
