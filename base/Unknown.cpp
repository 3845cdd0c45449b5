#include "base/Unknown.h"

namespace tams::base {

CUnknown::CUnknown(IUnknown* outer)
    : m_pUnknown(outer != nullptr
                     ? outer
                     : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = static_cast<INonDelegatingUnknown*>(this);
    NonDelegatingAddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  const LONG count = m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
  return static_cast<ULONG>(count > 1 ? count : 1);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  const LONG count = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    // A QueryInterface made by the destructor must not bring it back here.
    m_cRef.store(1, std::memory_order_relaxed);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count > 1 ? count : 1);
}

}  // namespace tams::base
