/*
 * Accepts or refuses a connection offered by another pin, and answers questions about the pin and
 * its connection. ReceiveConnection goes through CheckConnect, CheckMediaType, SetConnection and
 * CompleteConnect under the filter lock, and Disconnect undoes this with BreakConnect and
 * ClearConnection. The peer pointer and its media type are recorded and cleared together, so
 * m_pConnected tells whether m_mt is meaningful.
 */
#include "base/BasePin.h"

#include <new>

#include "base/BaseFilter.h"
#include "base/Enumerators.h"
#include "base/MediaType.h"

namespace tams::base {

CBasePin::CBasePin(CBaseFilter* filter, CCritSec* lock, const WCHAR* name, PIN_DIRECTION direction)
    : CComObject(filter), m_pLock(lock), m_Direction(direction) {
  if (name != nullptr) lstrcpynW(m_szName, name, MAX_PIN_NAME);
}

// Releases just the peer and the type. A virtual BreakConnect called from here would no longer
// reach a subclass's override.
CBasePin::~CBasePin() { ClearConnection(); }

STDMETHODIMP CPinUnknown::NonDelegatingQueryInterface(REFIID, void** ppv) {
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Defined here because the header only forward-declares CBaseFilter.
ULONG CPinUnknown::OwnerAddRef() const { return m_pFilter->AddRef(); }
ULONG CPinUnknown::OwnerRelease() const { return m_pFilter->Release(); }

const CInterfaceEntry<CBasePin> CBasePin::kInterfaces[] = {
    {&IID_IUnknown, InterfaceOf<IPin>},
    {&IID_IPin, InterfaceOf<IPin>},
    {&IID_IQualityControl, InterfaceOf<IQualityControl>},
    {},
};

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Tested before the state, so a connected pin of a running filter answers
  // VFW_E_ALREADY_CONNECTED, not VFW_E_NOT_STOPPED.
  if (m_pConnected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    // An override of CheckConnect may have acquired something before it failed. BreakConnect must
    // therefore cope with a connection that was never completed.
    BreakConnect();
    return hr;
  }
  // Any result but S_OK is a refusal, S_FALSE included.
  if (CheckMediaType(pmt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  hr = SetConnection(pConnector, pmt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
  if (FAILED(hr)) {
    // Also reached when SetConnection failed and no peer was recorded. BreakConnect then runs with
    // GetConnected() already null, unlike in Disconnect.
    ClearConnection();
    BreakConnect();
    return hr;
  }
  return S_OK;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  if (m_pConnected == nullptr) return S_FALSE;
  // The peer is still recorded while the hook runs, so an override can use it; a failure keeps the
  // connection.
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  ClearConnection();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *ppPin = m_pConnected;
  if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
  m_pConnected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pConnected == nullptr) {
    // Zeroed so that a caller who frees the type despite the error finds no stray pointers.
    ZeroMemory(pmt, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller releases this reference. No lock is taken, since the filter and direction are
  // constant and this class writes the name only in its constructor.
  m_pFilter->AddRef();
  pInfo->dir = m_Direction;
  lstrcpynW(pInfo->achName, m_szName, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (pPinDir == nullptr) return E_POINTER;
  *pPinDir = m_Direction;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (Id == nullptr) return E_POINTER;
  // Room for the terminator is included: a two-character name needs (2 + 1) * 2 = 6 bytes. The
  // caller frees the string with CoTaskMemFree.
  const size_t bytes = (lstrlenW(m_szName) + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*Id == nullptr) return E_OUTOFMEMORY;
  CopyMemory(*Id, m_szName, bytes);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  // Failure codes from the hook become S_FALSE, a plain no.
  return CheckMediaType(pmt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  return MakeObject<CEnumMediaTypes>(ppEnum, this, 0u);
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl*) { return S_OK; }

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION direction;
  const HRESULT hr = pPin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  // A connection joins an output to an input, so a peer with this pin's own direction is refused.
  return direction == m_Direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::BreakConnect() { return S_OK; }
// With this default, EnumMediaTypes still succeeds but its enumerator is empty.
HRESULT CBasePin::GetMediaType(int, AM_MEDIA_TYPE*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

HRESULT CBasePin::SetConnection(IPin* peer, const AM_MEDIA_TYPE* pmt) {
  // The type is copied first, so a failed copy leaves no peer reference to undo.
  const HRESULT hr = CopyMediaType(&m_mt, pmt);
  if (FAILED(hr)) return hr;
  m_pConnected = peer;
  m_pConnected->AddRef();
  return S_OK;
}

void CBasePin::ClearConnection() {
  if (m_pConnected != nullptr) {
    m_pConnected->Release();
    m_pConnected = nullptr;
  }
  FreeMediaType(&m_mt);
}

}  // namespace tams::base
