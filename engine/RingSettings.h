// The ring's and the time cuts' settings, as a host sets and reads them: from
// any thread at any time, taking effect at the next sample.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/Ledger.h"
#include "engine/TimeCut.h"
#include "platform/CritSec.h"
#include "platform/ThreadSafety.h"
#include "platform/WinTypes.h"

namespace tams {

class CRingSettings {
 public:
  // E_INVALIDARG for an unknown flag, and nothing changes.
  HRESULT SetRetention(DWORD maxFiles, std::uint64_t maxKB, DWORD flags) EXCLUDES(m_csRetention);
  // E_POINTER when any pointer is null, and nothing is written.
  HRESULT GetRetention(DWORD* maxFiles, std::uint64_t* maxKB, DWORD* flags) const
      EXCLUDES(m_csRetention);
  // The three as one host set them, never half of an earlier setting.
  RetentionLimits Retention() const EXCLUDES(m_csRetention);

  // E_INVALIDARG for a negative duration or an unknown flag, and nothing
  // changes.
  HRESULT SetSegmentDuration(std::int64_t duration, DWORD flags);
  HRESULT GetSegmentDuration(std::int64_t* duration, DWORD* flags) const;
  // Read for every sample, without a lock: a sample that meets a change
  // half made sees the other half at the next.
  CutSettings Cuts() const {
    return {m_Duration.load(std::memory_order_relaxed), m_CutFlags.load(std::memory_order_relaxed)};
  }

 private:
  // A lock of its own, taken last of all and with nothing called under it.
  mutable CCritSec m_csRetention;
  RetentionLimits m_Retention GUARDED_BY(m_csRetention);
  std::atomic<std::int64_t> m_Duration{0};
  std::atomic<DWORD> m_CutFlags{0};
};

}  // namespace tams
