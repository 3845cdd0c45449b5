#include "base/ClassFactory.h"

#include <new>

namespace tams::base {

CClassFactory::CClassFactory(const CFactoryTemplate* factoryTemplate)
    : CComObject(/*outer=*/nullptr), m_pTemplate(factoryTemplate) {}

const CInterfaceEntry<CClassFactory> CClassFactory::kInterfaces[] = {
    {&IID_IUnknown, InterfaceOf<IClassFactory>},
    {&IID_IClassFactory, InterfaceOf<IClassFactory>},
    {},
};

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An aggregator must hold the inner object by its non-delegating unknown:
  // any other interface is one it cannot have, though the object can be
  // aggregated (CLASS_E_NOAGGREGATION would say it cannot).
  if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;

  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->m_lpfnNew(pUnkOuter, &hr);
  if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // The object's count goes 0, 1, and back to 0 if the query fails.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    s_cLocked.fetch_add(1);
  } else {
    s_cLocked.fetch_sub(1);
  }
  return S_OK;
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  for (int i = 0; i < g_cTemplates; ++i) {
    if (IsEqualCLSID(rclsid, *g_Templates[i].m_ClsID)) {
      IClassFactory* factory = nullptr;
      const HRESULT hr = MakeObject<CClassFactory>(&factory, &g_Templates[i]);
      *ppv = factory;
      return hr;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
  return CClassFactory::IsLocked() || CBaseObject::LiveObjects() > 0 ? S_FALSE : S_OK;
}

}  // namespace tams::base
