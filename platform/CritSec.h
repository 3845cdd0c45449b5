// A re-entrant lock and its scoped guard. On Windows a critical section (no
// kernel transition while uncontended). Natively a small futex-style lock
// that costs a few instructions when uncontended, except under
// ThreadSanitizer, where a recursive mutex keeps its lock-order checks.
// Both are capabilities for the thread-safety analysis (platform/ThreadSafety.h),
// which checks their callers, not their bodies. It knows no re-entry and
// fails a path that takes a held lock again: a lock is re-entered only where
// it cannot see (a callback, the filter's hooks during its state change).
#pragma once

#include "platform/ThreadSafety.h"
#include "platform/WinTypes.h"

#if !defined(_WIN32)
#include <atomic>
#include <mutex>
#if defined(__SANITIZE_THREAD__)
#define TAMS_PTHREAD_LOCK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAMS_PTHREAD_LOCK 1
#endif
#endif
#endif

namespace tams {

class CAPABILITY("mutex") CCritSec {
 public:
#if defined(_WIN32)
  CCritSec() { InitializeCriticalSection(&m_cs); }
  // Spins that long on a briefly contended lock before it waits in the kernel.
  explicit CCritSec(DWORD spinCount) { InitializeCriticalSectionAndSpinCount(&m_cs, spinCount); }
  ~CCritSec() { DeleteCriticalSection(&m_cs); }
  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { EnterCriticalSection(&m_cs); }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { LeaveCriticalSection(&m_cs); }
  // For a condition variable's sleep, which leaves and retakes the lock.
  CRITICAL_SECTION* Native() { return &m_cs; }
  // The caller holds it, and not re-entered: its release frees the lock.
  bool HeldOnce() const { return m_cs.RecursionCount == 1; }
#elif defined(TAMS_PTHREAD_LOCK)
  CCritSec() = default;
  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    m_mutex.lock();
    ++m_depth;  // only the owner reads or writes it
  }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    --m_depth;
    m_mutex.unlock();
  }
  bool HeldOnce() const { return m_depth == 1; }
#else
  CCritSec() = default;
  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    const void* self = Self();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;  // only the owner reads or writes it
      return;
    }
    int expected = kFree;
    if (!m_state.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) Wait();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
  }
  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (--m_depth != 0) return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    if (m_state.exchange(kFree, std::memory_order_release) == kContended) m_state.notify_one();
  }
  bool HeldOnce() const { return m_depth == 1; }
#endif
  // Tells the analysis that the caller holds the lock, where it was taken
  // out of its sight (by the base layer, through a pointer). No code.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

 private:
#if defined(_WIN32)
  CRITICAL_SECTION m_cs;
#elif defined(TAMS_PTHREAD_LOCK)
  std::recursive_mutex m_mutex;
  unsigned m_depth = 0;
#else
  enum : int { kFree = 0, kLocked = 1, kContended = 2 };
  // A per-thread address: cheaper to compare than a thread id.
  static const void* Self() {
    static thread_local char identity;
    return &identity;
  }
  void Wait() {
    // Marks the lock contended so the holder wakes one waiter on release.
    while (m_state.exchange(kContended, std::memory_order_acquire) != kFree) {
      m_state.wait(kContended, std::memory_order_relaxed);
    }
  }
  std::atomic<int> m_state{kFree};
  std::atomic<const void*> m_owner{nullptr};
  unsigned m_depth = 0;
#endif
};

class [[nodiscard]] SCOPED_CAPABILITY CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) ACQUIRE(lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() RELEASE() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

}  // namespace tams
