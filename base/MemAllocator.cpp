#include "base/MemAllocator.h"

#include <vfwmsgs.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/MediaSample.h"
#include "platform/HotPath.h"

namespace tams::base {
namespace {

// The index of the lowest set bit of a word that has one. A 32-bit build
// counts a 64-bit word with a call into the runtime, which would be one
// more call out of the allocator for every buffer.
inline int LowestBit(std::uint64_t bits) {
  if constexpr (sizeof(void*) >= sizeof(bits)) {
    return __builtin_ctzll(bits);
  } else {
    const auto low = static_cast<std::uint32_t>(bits);
    return low != 0 ? __builtin_ctz(low)
                    : 32 + __builtin_ctz(static_cast<std::uint32_t>(bits >> 32));
  }
}

constexpr bool IsPowerOfTwo(LONG l) { return l > 0 && (l & (l - 1)) == 0; }

constexpr std::uint64_t RoundUp(std::uint64_t n, std::uint64_t align) {
  return (n + align - 1) & ~(align - 1);
}

// `n` rounded up to a multiple of `align`, a power of two; false when that
// does not fit.
bool RoundUpChecked(std::size_t n, std::size_t align, std::size_t* rounded) {
  std::size_t sum = 0;
  if (__builtin_add_overflow(n, align - 1, &sum)) return false;
  *rounded = sum & ~(align - 1);
  return true;
}

// Spinning a little first keeps a briefly contended GetBuffer/Release pair
// out of the kernel.
constexpr DWORD kSpinCount = 4000;

// A buffer often comes back within a microsecond or two when another thread
// releases them in a stream: a short spin then saves a sleep and a wake.
constexpr int kWaitSpins = 1000;

bool HasSeveralProcessors() {
  static const bool bSeveral = [] {
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors > 1;
  }();
  return bSeveral;
}

}  // namespace

HRESULT CreateMemAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  return MakeObject<CMemAllocator>(allocator);
}

CMemAllocator::CMemAllocator() : CComObject(/*outer=*/nullptr), m_cs(kSpinCount) {
  InitializeConditionVariable(&m_cvFree);
}

const CInterfaceEntry<CMemAllocator> CMemAllocator::kInterfaces[] = {
    {&IID_IUnknown, InterfaceOf<IMemAllocator>},
    {&IID_IMemAllocator, InterfaceOf<IMemAllocator>},
    {},
};

CMemAllocator::~CMemAllocator() {
  // Every sample out holds a reference, so all are home by now.
  FreePool(DetachPool());
}

CMemAllocator::Pool CMemAllocator::DetachPool() {
  Pool pool = m_pool;
  m_pool = {};
  m_cSamples = 0;
  m_maskAll = 0;
  // Decommitted and all home, or in the destructor: nobody takes or gives
  // back a bit meanwhile.
  m_state.store(0, std::memory_order_relaxed);
  m_cListFree.store(0, std::memory_order_relaxed);
  m_pFree = nullptr;
  return pool;
}

CMemAllocator::Pool CMemAllocator::DetachIfIdle() {
  const std::uint64_t state = m_state.load(std::memory_order_acquire);
  const LONG cListed = m_cSamples > kMaskSlots ? m_cSamples - kMaskSlots : 0;
  if (m_pool.pbMemory == nullptr || (state & kCommittedBit) != 0 ||
      (state & m_maskAll) != m_maskAll || m_cListFree.load(std::memory_order_relaxed) != cListed)
    return {};
  return DetachPool();
}

void CMemAllocator::FreePool(Pool pool) {
  // Most calls have nothing to free; the runtime's free would still be a
  // call into another module for every buffer given back.
  if (pool.pvBlock == nullptr) return;
  delete[] pool.pSamples;
  std::free(pool.pvBlock);
}

// IMemAllocator

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  const ALLOCATOR_PROPERTIES req = *pRequest;  // the two may be one structure
  CAutoLock lock(&m_cs);
  if (IsCommitted()) return VFW_E_ALREADY_COMMITTED;
  if (m_pool.pbMemory) return VFW_E_BUFFERS_OUTSTANDING;  // decommitted, samples still out
  if (!IsPowerOfTwo(req.cbAlign)) return VFW_E_BADALIGN;
  if (req.cBuffers < 0 || req.cbBuffer < 0 || req.cbPrefix < 0) return E_INVALIDARG;
  // Whole aligned units, so a buffer's end is as aligned as its start.
  const std::uint64_t cbRounded = RoundUp(static_cast<std::uint64_t>(req.cbBuffer), req.cbAlign);
  if (cbRounded > LONG_MAX) return E_INVALIDARG;

  m_props = req;
  m_props.cbBuffer = static_cast<LONG>(cbRounded);
  m_bPropsSet = true;
  *pActual = m_props;
  return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  CAutoLock lock(&m_cs);
  *pProps = m_props;
  return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
  CAutoLock lock(&m_cs);
  if (IsCommitted()) return S_OK;
  if (!m_bPropsSet || m_props.cBuffers == 0 || m_props.cbBuffer == 0) return VFW_E_SIZENOTSET;
  if (m_pool.pbMemory) {
    // Decommitted with samples still out: the same buffers serve again.
    m_state.fetch_or(kCommittedBit, std::memory_order_acq_rel);
    return S_OK;
  }

  // Each slot is [pad][prefix][data] with the data aligned, so both the
  // pointer a sample hands out and the prefix before it are as asked. Every
  // size is checked in this module's own width: one that wrapped would give
  // a small block under samples that promise gigabytes.
  const std::size_t align = static_cast<std::size_t>(m_props.cbAlign);
  const std::size_t cbMemAlign = align < 16 ? 16 : align;
  std::size_t cbPrefixSlot = 0, cbSlot = 0, cbTotal = 0, cbBlock = 0;
  if (!RoundUpChecked(static_cast<std::size_t>(m_props.cbPrefix), align, &cbPrefixSlot) ||
      __builtin_add_overflow(cbPrefixSlot, static_cast<std::size_t>(m_props.cbBuffer), &cbSlot) ||
      __builtin_mul_overflow(cbSlot, static_cast<std::size_t>(m_props.cBuffers), &cbTotal) ||
      __builtin_add_overflow(cbTotal, cbMemAlign - 1, &cbBlock) ||
      static_cast<std::size_t>(m_props.cBuffers) > SIZE_MAX / sizeof(CMediaSample)) {
    return E_OUTOFMEMORY;
  }

  // Aligned here rather than by the runtime, whose own additions to the size
  // are not checked everywhere.
  void* pvBlock = std::malloc(cbBlock);
  if (!pvBlock) return E_OUTOFMEMORY;
  auto* pSamples = new (std::nothrow) CMediaSample[m_props.cBuffers];
  if (!pSamples) {
    std::free(pvBlock);
    return E_OUTOFMEMORY;
  }
  auto* pbMemory = reinterpret_cast<BYTE*>(
      (reinterpret_cast<std::uintptr_t>(pvBlock) + (cbMemAlign - 1)) & ~(cbMemAlign - 1));

  m_pool = {pvBlock, pbMemory, pSamples};
  m_cSamples = m_props.cBuffers;
  for (LONG i = m_cSamples; i-- > 0;) {
    CMediaSample& sample = pSamples[i];
    sample.Attach(this, pbMemory + cbSlot * static_cast<std::size_t>(i) + cbPrefixSlot,
                  m_props.cbBuffer);
    sample.m_iSlot = i;
    if (i >= kMaskSlots) {
      sample.m_pNext = m_pFree;
      m_pFree = &sample;
    }
  }
  m_cListFree.store(m_cSamples > kMaskSlots ? m_cSamples - kMaskSlots : 0,
                    std::memory_order_relaxed);
  const LONG cMasked = m_cSamples < kMaskSlots ? m_cSamples : kMaskSlots;
  m_maskAll = (std::uint64_t{1} << cMasked) - 1;
  // Publishes the pool to the samples' lock-free takers.
  m_state.store(m_maskAll | kCommittedBit, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
  Pool pool;
  {
    CAutoLock lock(&m_cs);
    if (!IsCommitted()) return S_OK;
    // From here no sample is taken; one given back sees the flag gone and
    // looks, under the lock, whether it was the last one out.
    m_state.fetch_and(~kCommittedBit, std::memory_order_seq_cst);
    ++m_uDecommits;
    if (m_cWaiting.load(std::memory_order_relaxed) > 0) WakeAllConditionVariable(&m_cvFree);
    // Samples still out keep their buffers; the last one home frees them.
    pool = DetachIfIdle();
  }
  FreePool(pool);
  return S_OK;
}

TAMS_HOT_PATH CMediaSample* CMemAllocator::TakeFree() {
  std::uint64_t state = m_state.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t free = state & ~kCommittedBit;
    if ((state & kCommittedBit) == 0 || free == 0) return nullptr;
    const std::uint64_t bit = free & (~free + 1);  // the lowest free sample
    // Acquire: the sample's reset by its last holder, and the pool of the
    // commit that set the bits, are seen.
    if (m_state.compare_exchange_weak(state, state & ~bit, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return &m_pool.pSamples[LowestBit(bit)];
    }
  }
}

// GetBuffer's body, in its entry's code.
TAMS_ALWAYS_INLINE inline HRESULT CMemAllocator::HandOut(IMediaSample** ppBuffer, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* pSample = TakeFree();
  if (pSample == nullptr) {
    const HRESULT hr = WaitForSample(dwFlags, &pSample);
    if (hr != S_OK) return hr;
  }
  // The sample's hold on us while it is out; the count is called directly,
  // not through the owner, so a buffer costs no virtual call for it.
  CUnknown::NonDelegatingAddRef();
  pSample->SetRefForHandOut();
  *ppBuffer = pSample;
  return S_OK;
}

TAMS_HOT_PATH STDMETHODIMP CGetBufferEntry::GetBuffer(IMediaSample** ppBuffer,
                                                      REFERENCE_TIME* /*pStartTime*/,
                                                      REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  return static_cast<CMemAllocator*>(this)->HandOut(ppBuffer, dwFlags);
}

// Apart from GetBuffer, which runs for every buffer: this runs only when no
// buffer is free at once, or for a pool larger than the free bits.
TAMS_NOINLINE HRESULT CMemAllocator::WaitForSample(DWORD dwFlags, CMediaSample** ppSample) {
  CAutoLock lock(&m_cs);
  const ULONG uDecommits = m_uDecommits;
  bool bSpun = !HasSeveralProcessors();
  for (;;) {
    // A decommit while asleep ends the wait even if a commit followed it:
    // the caller's stream was stopped.
    if (!IsCommitted() || m_uDecommits != uDecommits) return VFW_E_NOT_COMMITTED;
    CMediaSample* pSample = TakeFree();
    if (pSample == nullptr && m_pFree != nullptr) {
      pSample = m_pFree;
      m_pFree = pSample->m_pNext;
      pSample->m_pNext = nullptr;
      m_cListFree.fetch_sub(1, std::memory_order_relaxed);
    }
    if (pSample != nullptr) {
      *ppSample = pSample;
      return S_OK;
    }
    if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    if (!bSpun) {
      bSpun = true;
      m_cs.Unlock();
      for (int i = 0; i < kWaitSpins && !AnyFree(); ++i) YieldProcessor();
      m_cs.Lock();
      continue;
    }
    // Counted before the last look at the free bits, and a release sets
    // its bit before it looks at the count: one of the two sees the other.
    // The listed samples come back under the lock, which is held here.
    m_cWaiting.fetch_add(1, std::memory_order_seq_cst);
    if ((m_state.load(std::memory_order_seq_cst) & ~kCommittedBit) == 0)
      SleepConditionVariableCS(&m_cvFree, m_cs.Native(), INFINITE);
    m_cWaiting.fetch_sub(1, std::memory_order_relaxed);
  }
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  // Putting a sample back here as well as through its Release would hand it
  // out twice, so nothing is done; a stranger's sample is refused.
  CAutoLock lock(&m_cs);
  for (LONG i = 0; i < m_cSamples; ++i) {
    if (static_cast<IMediaSample*>(&m_pool.pSamples[i]) == pBuffer) return S_OK;
  }
  return E_INVALIDARG;
}

TAMS_HOT_PATH void CMemAllocator::ReturnSample(CMediaSample* pSample) {
  pSample->Reset();  // its count is 0: nobody else may touch it
  const LONG iSlot = pSample->m_iSlot;
  Pool pool;
  if (iSlot < kMaskSlots) {
    // Release: the reset above is seen by the next taker. From here the
    // sample may be out again.
    const std::uint64_t before =
        m_state.fetch_or(std::uint64_t{1} << iSlot, std::memory_order_seq_cst);
    if (m_cWaiting.load(std::memory_order_seq_cst) > 0 || (before & kCommittedBit) == 0) {
      CAutoLock lock(&m_cs);
      if (m_cWaiting.load(std::memory_order_relaxed) > 0) WakeConditionVariable(&m_cvFree);
      pool = DetachIfIdle();
    }
  } else {
    CAutoLock lock(&m_cs);
    pSample->m_pNext = m_pFree;
    m_pFree = pSample;
    m_cListFree.fetch_add(1, std::memory_order_relaxed);
    if (m_cWaiting.load(std::memory_order_relaxed) > 0) WakeConditionVariable(&m_cvFree);
    pool = DetachIfIdle();
  }
  FreePool(pool);
  CUnknown::NonDelegatingRelease();  // may delete us; nothing follows
}

}  // namespace tams::base
