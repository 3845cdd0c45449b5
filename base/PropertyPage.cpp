#include "base/PropertyPage.h"

#include <cwchar>

#include "base/DllEntry.h"

namespace tams::base {

namespace {

// The page whose dialog this thread is creating: the messages that come
// before WM_INITDIALOG (WM_SETFONT among them) carry no page pointer yet.
thread_local CBasePropertyPage* t_pCreating = nullptr;

INT_PTR CALLBACK MeasureProc(HWND, UINT uMsg, WPARAM, LPARAM) {
  return uMsg == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(IUnknown* outer, int dialogId, int titleId)
    : CComObject(outer), m_DialogId(dialogId), m_TitleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
  // Reached without the last release only when a factory deletes a page
  // that failed to construct; it has no dialog and no site then.
  if (m_pPageSite != nullptr) m_pPageSite->Release();
}

HINSTANCE CBasePropertyPage::ResourceInstance() {
  if (g_hInst != nullptr) return g_hInst;
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&MeasureProc), &module);
  return module != nullptr ? module : GetModuleHandleW(nullptr);
}

const CInterfaceEntry<CBasePropertyPage> CBasePropertyPage::kInterfaces[] = {
    {&IID_IPropertyPage, InterfaceOf<IPropertyPage>},
    {},
};

void CBasePropertyPage::FinalRelease() {
  // A frame that never deactivated leaves a dialog whose messages would
  // reach a deleted page.
  if (m_hwnd != nullptr) Deactivate();
  SetPageSite(nullptr);
  SetObjects(0, nullptr);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite != nullptr) {
    if (m_pPageSite != nullptr) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
    return S_OK;
  }
  if (m_pPageSite != nullptr) {
    IPropertyPageSite* site = m_pPageSite;
    m_pPageSite = nullptr;
    site->Release();
  }
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT pRect, BOOL) {
  if (pRect == nullptr) return E_POINTER;
  if (!m_bObjectSet || m_hwnd != nullptr) return E_UNEXPECTED;

  t_pCreating = this;
  const HWND dialog = CreateDialogParamW(ResourceInstance(), MAKEINTRESOURCEW(m_DialogId),
                                         hwndParent, DialogProc, reinterpret_cast<LPARAM>(this));
  t_pCreating = nullptr;
  if (dialog == nullptr) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  m_hwnd = dialog;
  // The frame's dialog keys walk into the page's controls and out again only
  // when the page says it holds controls of its own; the template leaves
  // that to the window.
  SetWindowLongPtrW(dialog, GWL_EXSTYLE,
                    GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);

  const HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    Deactivate();
    return hr;
  }
  Move(pRect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  const HRESULT hr = OnDeactivate();
  if (FAILED(hr)) return hr;
  // DestroyWindow reaches WM_NCDESTROY, which forgets m_hwnd.
  if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (pPageInfo == nullptr) return E_POINTER;
  const HINSTANCE instance = ResourceInstance();

  const WCHAR* title = nullptr;
  const int length = LoadStringW(instance, m_TitleId, reinterpret_cast<LPWSTR>(&title), 0);
  LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  if (length > 0) std::wmemcpy(copy, title, length);
  copy[length] = 0;

  // The size in pixels depends on the template's font: measure a hidden
  // instance of the dialog that no page handles.
  SIZE size = {0, 0};
  const HWND probe = CreateDialogParamW(instance, MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(),
                                        MeasureProc, 0);
  if (probe != nullptr) {
    RECT rect;
    GetWindowRect(probe, &rect);
    size.cx = rect.right - rect.left;
    size.cy = rect.bottom - rect.top;
    DestroyWindow(probe);
  }

  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = copy;
  pPageInfo->size = size;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  if (cObjects == 1) {
    if (ppUnk == nullptr || ppUnk[0] == nullptr) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(ppUnk[0]);
  }
  if (cObjects == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) {
    return E_INVALIDARG;
  }
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect) {
  if (pRect == nullptr) return E_POINTER;
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left,
             pRect->bottom - pRect->top, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == nullptr) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG* pMsg) {
  if (pMsg == nullptr) return E_POINTER;
  if (m_hwnd == nullptr) return S_FALSE;
  if (pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) return S_FALSE;
  if (pMsg->hwnd != m_hwnd && !IsChild(m_hwnd, pMsg->hwnd)) return S_FALSE;
  if (pMsg->message == WM_KEYDOWN) {
    switch (pMsg->wParam) {
      case VK_TAB:
        // Past the page's last tab stop (or before its first) the focus goes
        // back to the frame's controls, which the frame moves it to.
        if (TabLeavesPage(GetKeyState(VK_SHIFT) < 0)) return S_FALSE;
        break;
      case VK_RETURN: {
        // Enter presses a focused button of the page, also one that took
        // the focus from a click and so is not the default; anywhere else
        // it is the frame's (its default button), as Escape is.
        const HWND focus = GetFocus();
        if (focus == nullptr || !IsChild(m_hwnd, focus)) return S_FALSE;
        const LRESULT code = SendMessageW(focus, WM_GETDLGCODE, 0, 0);
        if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) return S_FALSE;
        SendMessageW(GetParent(focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                     reinterpret_cast<LPARAM>(focus));
        return S_OK;
      }
      case VK_ESCAPE:
      case VK_CANCEL:
        return S_FALSE;
      default:
        break;
    }
  }
  return IsDialogMessageW(m_hwnd, pMsg) ? S_OK : S_FALSE;
}

bool CBasePropertyPage::TabLeavesPage(bool backwards) const {
  HWND focus = GetFocus();
  if (focus == nullptr || (focus != m_hwnd && !IsChild(m_hwnd, focus))) return true;
  const HWND next = GetNextDlgTabItem(m_hwnd, focus, backwards ? TRUE : FALSE);
  if (next == nullptr || next == focus) return true;
  // The page's own walk wraps around: the next stop lies on the far side.
  auto topChild = [this](HWND hwnd) {
    while (hwnd != nullptr && GetParent(hwnd) != m_hwnd) hwnd = GetParent(hwnd);
    return hwnd;
  };
  const HWND from = topChild(focus);
  const HWND to = topChild(next);
  if (from == nullptr || to == nullptr || from == to) return true;
  for (HWND child = GetWindow(from, GW_HWNDNEXT); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (child == to) return backwards;  // found after the focus
  }
  return !backwards;  // found before it
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT uMsg, WPARAM, LPARAM) {
  return uMsg == WM_INITDIALOG ? TRUE : FALSE;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (page == nullptr) {
    page = uMsg == WM_INITDIALOG ? reinterpret_cast<CBasePropertyPage*>(lParam) : t_pCreating;
    if (page == nullptr) return FALSE;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(page));
    page->m_hwnd = hwnd;
  }
  const INT_PTR result = page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  if (uMsg == WM_NCDESTROY) {
    // Also when the frame destroys its window with the page still active.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (page->m_hwnd == hwnd) page->m_hwnd = nullptr;
  }
  return result;
}

}  // namespace tams::base
