// A re-entrant lock and its scoped guard. On Windows a critical section (no
// kernel transition while uncontended); natively a recursive mutex, so the
// same engine code runs under ThreadSanitizer.
#pragma once

#include "platform/WinTypes.h"

#if !defined(_WIN32)
#include <mutex>
#endif

namespace tams {

class CCritSec {
 public:
#if defined(_WIN32)
  CCritSec() { InitializeCriticalSection(&m_cs); }
  ~CCritSec() { DeleteCriticalSection(&m_cs); }
  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }
#else
  CCritSec() = default;
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
#endif
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

 private:
#if defined(_WIN32)
  CRITICAL_SECTION m_cs;
#else
  std::recursive_mutex m_mutex;
#endif
};

class [[nodiscard]] CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

}  // namespace tams
