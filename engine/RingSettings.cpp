/*
 * Stores the host's settings in two ways. The three retention values sit behind a lock and are
 * copied as a whole, while the duration and its flags are separate atomics that can be read
 * without one. Both setters check their arguments before they store anything.
 */
#include "engine/RingSettings.h"

namespace tams {

HRESULT CRingSettings::SetRetention(DWORD maxFiles, std::uint64_t maxKB, DWORD flags) {
  const HRESULT hr = CheckRetention(flags);
  if (FAILED(hr)) return hr;
  CAutoLock lock(&m_csRetention);
  m_Retention = {maxFiles, maxKB, flags};
  return S_OK;
}

HRESULT CRingSettings::GetRetention(DWORD* maxFiles, std::uint64_t* maxKB, DWORD* flags) const {
  if (maxFiles == nullptr || maxKB == nullptr || flags == nullptr) return E_POINTER;
  // Works from a copy, so the lock is already released when the host's pointers are written.
  const RetentionLimits limits = Retention();
  *maxFiles = limits.maxFiles;
  *maxKB = limits.maxKB;
  *flags = limits.flags;
  return S_OK;
}

RetentionLimits CRingSettings::Retention() const {
  CAutoLock lock(&m_csRetention);
  return m_Retention;
}

HRESULT CRingSettings::SetSegmentDuration(std::int64_t duration, DWORD flags) {
  const HRESULT hr = CheckSegmentDuration(duration, flags);
  if (FAILED(hr)) return hr;
  m_Duration.store(duration, std::memory_order_relaxed);
  m_CutFlags.store(flags, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CRingSettings::GetSegmentDuration(std::int64_t* duration, DWORD* flags) const {
  if (duration == nullptr || flags == nullptr) return E_POINTER;
  const CutSettings cuts = Cuts();
  *duration = cuts.duration;
  *flags = cuts.flags;
  return S_OK;
}

}  // namespace tams
