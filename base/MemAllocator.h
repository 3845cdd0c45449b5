// The base layer's memory allocator, which the input pin offers upstream.
//
// GetBuffer and a sample's final Release take no lock and no kernel object
// while a buffer is free: each is one atomic operation on a word that holds
// a bit per free buffer. A caller sleeps on a condition variable only when
// every buffer is out (after a short spin), and a release signals it only
// when someone sleeps. All methods may be called from any thread.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>

#include "base/Unknown.h"
#include "platform/CritSec.h"

namespace tams::base {

class CMediaSample;

// Creates the base layer's memory allocator with one reference.
HRESULT CreateMemAllocator(IMemAllocator** allocator);

// IMemAllocator with GetBuffer entered through the interface's own pointer,
// as CMemInputPinEntry does for Receive: no thunk elsewhere in the module
// before the call that comes for every buffer. Only CMemAllocator derives
// from it: GetBuffer casts to that.
class CGetBufferEntry : public IMemAllocator {
 public:
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) final;
};

class CMemAllocator final : public CComObject<CMemAllocator, CUnknown, CGetBufferEntry> {
 public:
  CMemAllocator();
  ~CMemAllocator() override;

  // IUnknown (its identity is its IMemAllocator), IMemAllocator
  static const CInterfaceEntry<CMemAllocator> kInterfaces[];

  // IMemAllocator
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  // GetBuffer is CGetBufferEntry's. Buffers come back through their
  // sample's last Release; this only answers whether the sample is one of
  // ours.
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Callers counted as waiting in GetBuffer. Once counted, a caller that
  // found no buffer free sleeps until a release or a decommit wakes it: tests
  // read this to act only when a waiter really blocks. Read by no method.
  LONG Waiters() const { return m_cWaiting.load(std::memory_order_acquire); }

 private:
  friend class CMediaSample;
  friend class CGetBufferEntry;

  // The last reference of an out sample is gone: back to the free set, or
  // the pool is freed when decommitted and this was the last one out.
  void ReturnSample(CMediaSample* pSample);

  // A free sample of the first kMaskSlots, taken without the lock, or null
  // when none is free or the allocator is decommitted.
  CMediaSample* TakeFree();
  // What GetBuffer does: a free sample, out with one reference.
  HRESULT HandOut(IMediaSample** ppBuffer, DWORD dwFlags);
  // GetBuffer's wait when TakeFree found nothing: the listed samples, a
  // short spin, then a sleep until a release or a decommit.
  HRESULT WaitForSample(DWORD dwFlags, CMediaSample** ppSample);
  bool IsCommitted() const {
    return (m_state.load(std::memory_order_acquire) & kCommittedBit) != 0;
  }
  bool AnyFree() const {
    return (m_state.load(std::memory_order_relaxed) & ~kCommittedBit) != 0 ||
           m_cListFree.load(std::memory_order_relaxed) != 0;
  }

  // Everything the pool owns, detached under the lock and freed outside it.
  struct Pool {
    void* pvBlock = nullptr;   // as allocated
    BYTE* pbMemory = nullptr;  // pvBlock aligned up: the first slot
    CMediaSample* pSamples = nullptr;
  };
  Pool DetachPool();    // under m_cs
  Pool DetachIfIdle();  // under m_cs: the pool, when decommitted and all home
  static void FreePool(Pool pool);

  // Bit i of m_state is set while sample i (i < kMaskSlots) is free; the top
  // bit is the committed flag. A free sample is taken by clearing its bit
  // and returned by setting it, so there is no link to go stale (no ABA).
  // Samples of a larger pool past the first kMaskSlots wait on m_pFree.
  static constexpr LONG kMaskSlots = 63;
  static constexpr std::uint64_t kCommittedBit = std::uint64_t{1} << 63;

  // Changed only under m_cs, except for the free bits, which GetBuffer and
  // ReturnSample take and give back without it.
  std::atomic<std::uint64_t> m_state{0};
  // Callers about to sleep or asleep in GetBuffer; a release that sees none
  // takes no lock.
  std::atomic<LONG> m_cWaiting{0};

  // m_cs guards everything below; no other lock is taken while it is held,
  // and no call leaves the allocator under it. Samples handed out read
  // m_pool without it: it changes only while no sample is out.
  CCritSec m_cs;
  CONDITION_VARIABLE m_cvFree;     // a buffer came back, or a decommit
  ALLOCATOR_PROPERTIES m_props{};  // as reported; cBuffers 0 until set
  bool m_bPropsSet = false;
  ULONG m_uDecommits = 0;            // lets a sleeper see a decommit it slept through
  Pool m_pool;                       // exists from Commit until the last sample is home
  LONG m_cSamples = 0;               // samples in m_pool
  std::uint64_t m_maskAll = 0;       // the free bits of m_pool's first samples
  std::atomic<LONG> m_cListFree{0};  // samples on m_pFree; read unlocked to spin
  CMediaSample* m_pFree = nullptr;   // the samples past kMaskSlots that are free
};

}  // namespace tams::base
