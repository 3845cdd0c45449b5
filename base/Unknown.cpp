/*
 * Ends the interface lookup: IID_IUnknown gets the object's own non-delegating unknown, not the
 * owner; other identifiers get null.
 */
#include "base/Unknown.h"

namespace tams::base {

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

}  // namespace tams::base
