// The base layer's memory allocator, which the input pin offers upstream.
//
// GetBuffer and a sample's final Release take only a user-mode lock while a
// buffer is free: a caller sleeps on a condition variable only when every
// buffer is out (after a short spin), and a release signals it only when
// someone sleeps. All methods may be called from any thread.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <atomic>

#include "base/BaseObject.h"
#include "platform/CritSec.h"

namespace tams::base {

class CMediaSample;

// Creates the base layer's memory allocator with one reference.
HRESULT CreateMemAllocator(IMemAllocator** allocator);

class CMemAllocator final : public IMemAllocator, public CBaseObject {
 public:
  CMemAllocator();
  CMemAllocator(const CMemAllocator&) = delete;
  CMemAllocator& operator=(const CMemAllocator&) = delete;
  ~CMemAllocator() override;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IMemAllocator
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  // Buffers come back through their sample's last Release; this only
  // answers whether the sample is one of ours.
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

 private:
  friend class CMediaSample;

  // The last reference of an out sample is gone: back to the free list, or
  // the pool is freed when decommitted and this was the last one out.
  void ReturnSample(CMediaSample* pSample);

  // Everything the pool owns, detached under the lock and freed outside it.
  struct Pool {
    BYTE* pbMemory = nullptr;
    CMediaSample* pSamples = nullptr;
  };
  Pool DetachPool();  // under m_cs
  static void FreePool(Pool pool);

  std::atomic<LONG> m_cRef{1};

  // m_cs guards everything below; no other lock is taken while it is held,
  // and no call leaves the allocator under it.
  CCritSec m_cs;
  CONDITION_VARIABLE m_cvFree;     // a buffer came back, or a decommit
  ALLOCATOR_PROPERTIES m_props{};  // as reported; cBuffers 0 until set
  bool m_bPropsSet = false;
  bool m_bCommitted = false;
  ULONG m_uDecommits = 0;        // lets a sleeper see a decommit it slept through
  LONG m_cWaiting = 0;           // callers asleep in GetBuffer
  Pool m_pool;                   // exists from Commit until the last sample is home
  LONG m_cSamples = 0;           // samples in m_pool
  std::atomic<LONG> m_cFree{0};  // of which on the free list; read unlocked to spin
  CMediaSample* m_pFree = nullptr;
};

}  // namespace tams::base
