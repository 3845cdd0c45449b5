// The module's class factories: one template per creatable class, looked up
// by class identifier, and the factory object that creates from a template.
// The module defines the table (g_Templates, g_cTemplates).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

#include "base/Setup.h"
#include "base/Unknown.h"

namespace tams::base {

// Returns the new object's non-delegating unknown with a count of 0, or
// null; a failure left in *phr makes the factory delete the object.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);

struct CFactoryTemplate {
  const WCHAR* m_Name;  // the class's name in the registry
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // or null: not a filter
};

class CClassFactory final : public CComObject<CClassFactory, CUnknown, IClassFactory> {
 public:
  explicit CClassFactory(const CFactoryTemplate* factoryTemplate);

  // IUnknown (its identity is its IClassFactory), IClassFactory
  static const CInterfaceEntry<CClassFactory> kInterfaces[];

  // IClassFactory
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;

  // True while a LockServer(TRUE) is not matched by LockServer(FALSE).
  static bool IsLocked() { return s_cLocked.load() > 0; }

 private:
  const CFactoryTemplate* const m_pTemplate;
  static inline std::atomic<LONG> s_cLocked{0};
};

// DllGetClassObject and DllCanUnloadNow over the module's table.
HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT CanUnloadNow();

}  // namespace tams::base

extern const tams::base::CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
