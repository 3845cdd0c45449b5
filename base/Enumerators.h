// The pin and media-type enumerators that filters and pins hand out. Each is
// an object of its own with its own count, holding a reference on what it
// enumerates.
#pragma once

#include "base/DShow.h"

#include <atomic>

#include "base/BaseObject.h"

namespace tams::base {

class CBaseFilter;
class CBasePin;

class CEnumPins final : public IEnumPins, public CBaseObject {
 public:
  // Holds a reference on `filter` while it lives.
  CEnumPins(CBaseFilter* filter, ULONG position);
  ~CEnumPins() override;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IEnumPins
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  std::atomic<LONG> m_cRef{1};
  CBaseFilter* const m_pFilter;
  ULONG m_Position;
};

class CEnumMediaTypes final : public IEnumMediaTypes, public CBaseObject {
 public:
  // Holds a reference on `pin` while it lives.
  CEnumMediaTypes(CBasePin* pin, ULONG position);
  ~CEnumMediaTypes() override;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IEnumMediaTypes
  STDMETHODIMP Next(ULONG cTypes, AM_MEDIA_TYPE** ppTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  ULONG CountTypes() const;

  std::atomic<LONG> m_cRef{1};
  CBasePin* const m_pPin;
  ULONG m_Position;
};

}  // namespace tams::base
