/*
 * Takes in a filter's stream: samples and end of stream enter under the streaming lock and go on
 * to the subclass's hooks, while flushing and allocator calls take the filter lock. The flushing
 * flag links the two sides, an atomic that CheckStreaming reads without either lock. The rendered
 * pin remembers an end of stream until EndFlush or Active clears it, and reports it at once when
 * running, otherwise from Run.
 */
#include "base/InputPin.h"

#include <uuids.h>

#include "base/BaseFilter.h"
#include "base/MemAllocator.h"
#include "platform/HotPath.h"

namespace tams::base {

// Ours, not the system's: its GetBuffer and release make no kernel call
// while a buffer is free.
HRESULT CreatePinAllocator(IMemAllocator** allocator) { return CreateMemAllocator(allocator); }

// ---- CBaseInputPin ----

CBaseInputPin::CBaseInputPin(CBaseFilter* filter, CCritSec* lock, CCritSec* streamLock,
                             const WCHAR* name)
    : CComObject(filter, lock, name, PINDIR_INPUT), m_pStreamLock(streamLock) {}

CBaseInputPin::~CBaseInputPin() = default;

const CInterfaceEntry<CBaseInputPin> CBaseInputPin::kInterfaces[] = {
    {&IID_IMemInputPin, InterfaceOf<IMemInputPin>},
    {},
};

STDMETHODIMP CBaseInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) {
  return E_UNEXPECTED;  // the output pin starts a connection
}

STDMETHODIMP CBaseInputPin::EndOfStream() {
  CAutoLock lock(m_pStreamLock);
  return OnEndOfStream();
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = true;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = false;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    const HRESULT hr = CreatePinAllocator(m_pAllocator.put());
    if (FAILED(hr)) {
      m_pAllocator.reset();
      *ppAllocator = nullptr;
      return hr;
    }
  }
  *ppAllocator = m_pAllocator.get();
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* pSelf, Quality) {
  return pSelf == nullptr ? E_POINTER : S_OK;
}

// Nothing here writes into a sample, so a read-only allocator needs no note.
STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL) {
  if (pAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // The temporary takes its reference before the old one is released, so being given the allocator
  // already held is harmless.
  m_pAllocator = ComPtr<IMemAllocator>(pAllocator);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

TAMS_HOT_PATH STDMETHODIMP CMemInputPinEntry::Receive(IMediaSample* pSample) {
  auto* pin = static_cast<CBaseInputPin*>(this);
  // No CAutoLock here: OnReceive gives the lock back itself, so a second unlock on return would be
  // one too many.
  pin->m_pStreamLock->Lock();
  return pin->OnReceive(pSample);
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples,
                                            long* nSamplesProcessed) {
  if (nSamplesProcessed == nullptr) return E_POINTER;
  *nSamplesProcessed = 0;
  if (pSamples == nullptr && nSamples > 0) return E_POINTER;
  HRESULT hr = S_OK;
  for (long i = 0; i < nSamples; ++i) {
    hr = Receive(pSamples[i]);
    // S_FALSE ends the batch too, not only failures: if the second of three samples returns it,
    // the count is 1 and the caller gets S_FALSE.
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator.reset();
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // A flush still open at the stop would otherwise make CheckStreaming refuse samples after the
  // next start.
  m_bFlushing = false;
  if (m_pAllocator) m_pAllocator->Decommit();
  return S_OK;
}

HRESULT CBaseInputPin::CheckStreaming() const {
  if (m_pFilter->IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  return S_OK;
}

// ---- CRenderedInputPin ----

HRESULT CRenderedInputPin::OnEndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_bAtEndOfStream = true;
  if (m_pFilter->State() == State_Running) CompleteOnce();
  return S_OK;
}

STDMETHODIMP CRenderedInputPin::EndFlush() {
  {
    // Cleared while the flushing flag is still set: OnEndOfStream records nothing until the base
    // call below lowers it, so an end of stream arriving after the flush is not wiped.
    CAutoLock lock(m_pLock);
    ClearEndOfStream();
  }
  return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
  ClearEndOfStream();
  return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME tStart) {
  if (m_bAtEndOfStream) CompleteOnce();
  return CBaseInputPin::Run(tStart);
}

void CRenderedInputPin::ClearEndOfStream() {
  m_bAtEndOfStream = false;
  m_bCompleteNotified = false;
}

void CRenderedInputPin::CompleteOnce() {
  // The end-of-stream flag survives a pause, so a second Run comes here again; the exchange then
  // returns true and no second event is sent.
  if (!m_bCompleteNotified.exchange(true)) m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

}  // namespace tams::base
