// The site a property frame gives its page, for frames of the tests' own
// that live on the stack: it takes no count, ignores status changes, answers
// the user's locale and no container, and hands no key back to the page.
// Includes nothing of the product.
#pragma once

#include <windows.h>
#include <ocidl.h>

namespace tams::test {

class CStackPageSite final : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyPageSite)) {
      return E_NOINTERFACE;
    }
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
  STDMETHODIMP GetLocaleID(LCID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** unknown) override {
    if (unknown != nullptr) *unknown = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

}  // namespace tams::test
