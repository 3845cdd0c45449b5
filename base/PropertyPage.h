// CBasePropertyPage: IPropertyPage on CUnknown for a page drawn from a
// dialog template. A derived page overrides the hooks (OnConnect,
// OnDisconnect, OnActivate, OnDeactivate, OnApplyChanges, OnReceiveMessage);
// the IPropertyPage protocol with the frame stays here.
#pragma once

#include <ocidl.h>
#include <olectl.h>
#include <windows.h>

#include "base/Unknown.h"

namespace tams::base {

class CBasePropertyPage : public CComObject<CBasePropertyPage, CUnknown, IPropertyPage> {
 public:
  // `dialogId` names the page's dialog template and `titleId` the string
  // with its title, both among the resources of ResourceInstance().
  CBasePropertyPage(IUnknown* outer, int dialogId, int titleId);
  ~CBasePropertyPage() override;

  // IPropertyPage
  static const CInterfaceEntry<CBasePropertyPage> kInterfaces[];

  // IPropertyPage
  STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT pRect, BOOL bModal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT pRect) override;
  STDMETHODIMP IsPageDirty() override;
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
  // The page's dialog keys while the focus is in it: S_OK when the page
  // handled the key, S_FALSE when the frame is to (Enter outside the page's
  // buttons, Escape, Tab past the page's first or last tab stop).
  STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

  // Where the template and the title are loaded from: the module handle
  // recorded at load, else the module that holds this code (a program that
  // links the page directly carries the resources itself).
  static HINSTANCE ResourceInstance();

 protected:
  // The last release clears the site and disconnects before the delete, so
  // that OnDisconnect runs while the derived page still exists.
  void FinalRelease() override;

  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Every message to the page's dialog; the result is the dialog
  // procedure's. The base answers WM_INITDIALOG with TRUE (default focus)
  // and everything else with FALSE (not handled).
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  IPropertyPageSite* m_pPageSite = nullptr;  // one reference while set
  BOOL m_bDirty = FALSE;                     // set by the page, cleared by a successful apply
  HWND m_hwnd = nullptr;                     // the dialog while the page is active

 private:
  // Tab (or Shift+Tab) from the focus would wrap around inside the page.
  bool TabLeavesPage(bool backwards) const;
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  const int m_DialogId;
  const int m_TitleId;
  BOOL m_bObjectSet = FALSE;  // SetObjects gave one object; stays set when OnConnect failed
};

}  // namespace tams::base
