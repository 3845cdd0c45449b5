// Samples passed from a streaming thread to a renderer's thread. Win32's own
// lock and condition variable stay in user mode under Wine, so the queue
// does not drown what is measured through it.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <queue>

namespace tams::test {

class CSampleQueue {
 public:
  CSampleQueue() {
    InitializeSRWLock(&m_lock);
    InitializeConditionVariable(&m_cv);
  }
  void Push(IMediaSample* pSample) {
    AcquireSRWLockExclusive(&m_lock);
    m_q.push(pSample);
    ReleaseSRWLockExclusive(&m_lock);
    WakeConditionVariable(&m_cv);
  }
  void Close() {
    AcquireSRWLockExclusive(&m_lock);
    m_bClosed = true;
    ReleaseSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_cv);
  }
  // Null once closed and empty.
  IMediaSample* Pop() {
    AcquireSRWLockExclusive(&m_lock);
    while (m_q.empty() && !m_bClosed) SleepConditionVariableSRW(&m_cv, &m_lock, INFINITE, 0);
    IMediaSample* pSample = nullptr;
    if (!m_q.empty()) {
      pSample = m_q.front();
      m_q.pop();
    }
    ReleaseSRWLockExclusive(&m_lock);
    return pSample;
  }

 private:
  SRWLOCK m_lock;
  CONDITION_VARIABLE m_cv;
  std::queue<IMediaSample*> m_q;
  bool m_bClosed = false;
};

}  // namespace tams::test
