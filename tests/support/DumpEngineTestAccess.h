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

  // The steps. ParseDestination takes the receive and write locks itself;
  // the write path holds both around NextSegment, and a test on one thread
  // may call it without them.
  HRESULT ParseDestination(const WCHAR* path) { return m_engine.ParseDestination(path); }
  std::uint64_t FreeSpaceKB(const WCHAR* volume) { return m_engine.FreeSpaceKB(volume); }
  SegmentResult NextSegment() { return m_engine.NextSegment(); }

  // The state, read without a lock: for a test on one thread, or one that
  // reads after the other threads have finished.
  bool IsFileOpen() const { return m_engine.m_hFile != INVALID_HANDLE_VALUE; }
  const WCHAR* FileName() const { return m_engine.m_pFileName.get(); }
  const WCHAR* Directory() const { return m_engine.m_pDirectory.get(); }
  const WCHAR* BaseName() const { return m_engine.m_pBaseName.get(); }
  const WCHAR* Extension() const { return m_engine.m_pExtension.get(); }
  const WCHAR* Drive() const { return m_engine.m_szDrive; }
  std::int32_t FileSystem() const { return m_engine.m_FileSystem; }
  std::int32_t OsCode() const { return m_engine.m_OsCode; }
  std::uint64_t MaxFileKBValue() const { return m_engine.m_MaxFileKB; }
  std::uint64_t SegmentKB() const { return m_engine.m_SegmentKB; }
  std::uint64_t SegmentBytes() const { return m_engine.m_SegmentBytes; }
  std::int32_t SegmentIndex() const { return m_engine.m_SegmentIndex; }
  bool IsFinished() const { return m_engine.m_bFinished; }
  bool IsMarkerPending() const { return m_engine.m_bMarkerPending; }

 private:
  CDumpEngine& m_engine;
};

}  // namespace tams
