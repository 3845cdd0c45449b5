#include "base/Enumerators.h"

#include <new>

#include "base/BaseFilter.h"
#include "base/BasePin.h"

namespace tams::base {

// ---- CEnumPins ----

CEnumPins::CEnumPins(CBaseFilter* filter, ULONG position)
    : m_pFilter(filter), m_Position(position) {
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins)) {
    *ppv = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return m_cRef.fetch_add(1) + 1; }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  const LONG count = m_cRef.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (ppPins == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cPins > 1) return E_INVALIDARG;
  ULONG fetched = 0;
  const ULONG count = static_cast<ULONG>(m_pFilter->GetPinCount());
  while (fetched < cPins && m_Position < count) {
    CBasePin* pin = m_pFilter->GetPin(static_cast<int>(m_Position++));
    if (pin == nullptr) continue;
    ppPins[fetched] = pin;
    pin->AddRef();
    ++fetched;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cPins ? S_OK : S_FALSE;
}

// A Skip past the end is refused and leaves the position where it was.
STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  const ULONG count = static_cast<ULONG>(m_pFilter->GetPinCount());
  if (cPins > count - (m_Position < count ? m_Position : count)) return S_FALSE;
  m_Position += cPins;
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, m_Position);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- CEnumMediaTypes ----

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, ULONG position)
    : m_pPin(pin), m_Position(position) {
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumMediaTypes)) {
    *ppv = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return m_cRef.fetch_add(1) + 1; }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  const LONG count = m_cRef.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

ULONG CEnumMediaTypes::CountTypes() const {
  AM_MEDIA_TYPE probe;
  ULONG count = 0;
  for (;;) {
    ZeroMemory(&probe, sizeof(probe));
    if (m_pPin->GetMediaType(static_cast<int>(count), &probe) != S_OK) return count;
    CoTaskMemFree(probe.pbFormat);
    if (probe.pUnk != nullptr) probe.pUnk->Release();
    ++count;
  }
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) {
  if (ppTypes == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cTypes > 1) return E_INVALIDARG;
  ULONG fetched = 0;
  while (fetched < cTypes) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr) break;
    ZeroMemory(type, sizeof(*type));
    if (m_pPin->GetMediaType(static_cast<int>(m_Position), type) != S_OK) {
      CoTaskMemFree(type);
      break;
    }
    ++m_Position;
    ppTypes[fetched++] = type;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cTypes) {
  const ULONG count = CountTypes();
  const ULONG left = m_Position < count ? count - m_Position : 0;
  if (cTypes > left) return S_FALSE;  // and the position stays, as for pins
  m_Position += cTypes;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, m_Position);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tams::base
