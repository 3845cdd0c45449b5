/*
 * Connects to an input pin by offering it a type and, once that is accepted, agreeing on an
 * allocator in SetUpConnection. The input interface and allocator obtained there are kept until
 * BreakConnect, which a failed setup and the destructor also run. In between, Active and Inactive
 * commit and decommit that allocator.
 */
#include "base/OutputPin.h"

#include "base/BaseFilter.h"
#include "platform/Result.h"

namespace tams::base {

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const WCHAR* name)
    : CBasePin(filter, lock, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() { BreakConnect(); }

STDMETHODIMP CBaseOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (pReceivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pConnected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Stream;
  type.subtype = MEDIASUBTYPE_NULL;
  type.bFixedSizeSamples = FALSE;
  type.lSampleSize = 1;
  // Only the major type is taken from the caller; a null pmt or a GUID_NULL major type leaves
  // MEDIATYPE_Stream.
  if (pmt != nullptr && !IsEqualGUID(pmt->majortype, GUID_NULL)) type.majortype = pmt->majortype;

  TAMS_RETURN_IF_FAILED(pReceivePin->ReceiveConnection(this, &type));
  const HRESULT hr = SetUpConnection(pReceivePin, &type);
  if (FAILED(hr)) {
    // The peer has already accepted by now, so this side's state is dropped and the peer is told
    // to disconnect too.
    BreakConnect();
    ClearConnection();
    pReceivePin->Disconnect();
  }
  return hr;
}

HRESULT CBaseOutputPin::SetUpConnection(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  TAMS_RETURN_IF_FAILED(SetConnection(pReceivePin, pmt));
  TAMS_RETURN_IF_FAILED(pReceivePin->QueryInterface(IID_IMemInputPin, m_pInput.put_void()));
  if (FAILED(m_pInput->GetAllocator(m_pAllocator.put()))) {
    m_pAllocator.reset();
    TAMS_RETURN_IF_FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IMemAllocator, m_pAllocator.put_void()));
  }
  ALLOCATOR_PROPERTIES request = {/*cBuffers=*/4, BufferBytes(), /*cbAlign=*/1, /*cbPrefix=*/0};
  ALLOCATOR_PROPERTIES actual = {};
  TAMS_RETURN_IF_FAILED(m_pAllocator->SetProperties(&request, &actual));
  TAMS_RETURN_HR_IF(E_FAIL, actual.cbBuffer < request.cbBuffer);
  return m_pInput->NotifyAllocator(m_pAllocator.get(), FALSE);
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    // The peer may hold its own reference, so releasing ours alone might not free the buffers.
    m_pAllocator->Decommit();
    m_pAllocator.reset();
  }
  m_pInput.reset();
  return S_OK;
}

HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : S_OK; }

HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : S_OK; }

}  // namespace tams::base
