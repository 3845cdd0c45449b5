#include "control/Dump.h"

#include <new>

#include "engine/PathSplit.h"
#include "filter/DumpFilter.h"
#include "filter/DumpInputPin.h"
#include "platform/Win32Storage.h"

namespace tams {

namespace {

constexpr int kNarrowPathBytes = 260;  // terminator included
constexpr HRESULT kPathTooLong = HresultFromWin32(ERROR_FILENAME_EXCED_RANGE);

}  // namespace

CDump::CDump(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CComObject(pUnkOuter), m_Engine(&CWin32Storage::Instance()) {
  // The filter and the pin count their references on this object's owner and
  // reach the engine; only this object knows all three.
  m_pFilter.reset(new (std::nothrow) CDumpFilter(GetOwner(), &m_Engine.m_csFilter, &m_Engine));
  if (m_pFilter == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_pPin.reset(new (std::nothrow) CDumpInputPin(m_pFilter.get(), &m_Engine));
  if (m_pPin == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_pFilter->SetPin(m_pPin.get());
  m_Engine.Initialise();
}

CDump::~CDump() { m_Engine.CloseForGraph(); }

base::CUnknown* CALLBACK CreateDump(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  CDump* dump = new (std::nothrow) CDump(pUnkOuter, phr);
  if (dump == nullptr) *phr = E_OUTOFMEMORY;
  return dump;
}

// The filter's interfaces count on the same owner as this object's.
template <typename I>
IUnknown* CDump::FilterInterface(CDump* dump) {
  return dump->m_pFilter != nullptr ? static_cast<I*>(dump->m_pFilter.get()) : nullptr;
}

const base::CInterfaceEntry<CDump> CDump::kInterfaces[] = {
    // One table of 21 slots for the four versions of the control interface.
    {&IID_ITamsFileWrite, base::InterfaceOf<ITamsFileWrite4>},
    {&IID_ITamsFileWrite2, base::InterfaceOf<ITamsFileWrite4>},
    {&IID_ITamsFileWrite3, base::InterfaceOf<ITamsFileWrite4>},
    {&IID_ITamsFileWrite4, base::InterfaceOf<ITamsFileWrite4>},
    {&IID_ISpecifyPropertyPages, base::InterfaceOf<ISpecifyPropertyPages>},
    // Graph editors and generic hosts set a sink's path through this one.
    {&IID_IFileSinkFilter, base::InterfaceOf<IFileSinkFilter>},
    {&IID_IBaseFilter, FilterInterface<IBaseFilter>},
    {&IID_IMediaFilter, FilterInterface<IBaseFilter>},
    {&IID_IPersist, FilterInterface<IBaseFilter>},
    // Marks the filter as a renderer, which the graph needs to pass the end
    // of the stream on to WaitForCompletion.
    {&IID_IAMFilterMiscFlags, FilterInterface<IAMFilterMiscFlags>},
    {},
};

STDMETHODIMP CDump::GetPages(CAUUID* pPages) {
  if (pPages == nullptr) return E_POINTER;
  // A caller that frees what a failed call left must find no count without
  // an array.
  pPages->cElems = 0;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pPages->pElems == nullptr) return E_OUTOFMEMORY;
  pPages->pElems[0] = CLSID_TamsFileWriteProperty;
  pPages->cElems = 1;
  return S_OK;
}

// ---- ITamsFileWrite ----

STDMETHODIMP CDump::SetFileNameA(LPCSTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (pszFileName == nullptr) return E_POINTER;
  WCHAR wide[kMaxPath];
  // Only a complete conversion is passed on; a path cut short or with bytes
  // the code page does not define would name another file.
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pszFileName, -1, wide, kMaxPath) == 0) {
    const DWORD error = GetLastError();
    return error == ERROR_INSUFFICIENT_BUFFER ? kPathTooLong : HRESULT_FROM_WIN32(error);
  }
  return SetFileName(wide, pmt);
}

STDMETHODIMP CDump::GetFileNameA(LPSTR pszFileName, AM_MEDIA_TYPE* pmt) {
  WCHAR wide[kMaxPath + 1];
  const HRESULT hr = GetFileName(wide, pmt);
  if (pszFileName == nullptr) return hr == S_OK ? S_OK : E_FAIL;
  if (hr != S_OK) {
    pszFileName[0] = 0;
    return E_FAIL;
  }
  if (WideCharToMultiByte(CP_ACP, /*flags=*/0, wide, -1, pszFileName, kNarrowPathBytes,
                          /*default=*/nullptr, /*used default=*/nullptr) == 0) {
    // A path that does not fit would come back cut and unterminated.
    const DWORD error = GetLastError();
    pszFileName[0] = 0;
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_INSUFFICIENT_BUFFER);
  }
  return S_OK;
}

bool CDump::CallbackChangeAllowed() const {
  if (m_pFilter == nullptr) return false;
  FILTER_STATE state = State_Running;
  m_pFilter->GetState(0, &state);
  return state != State_Running;
}

STDMETHODIMP CDump::SetNotifyCallback(FileWriteNotifyProc pfnNotify) {
  if (!CallbackChangeAllowed()) return E_FAIL;
  m_Engine.SetNotifyCallback(pfnNotify);
  return S_OK;
}

STDMETHODIMP CDump::SetWriteFlagsA(DWORD dwFlags, LPCSTR) {
  // The text is never used, so it is not converted.
  return SetWriteFlags(dwFlags, nullptr);
}

STDMETHODIMP CDump::SetSegmentLength(ULONGLONG ullKB, ULONGLONG* pullEffectiveKB) {
  return m_Engine.SetSegmentLength(ullKB, pullEffectiveKB);
}

STDMETHODIMP CDump::GetByteCounts(ULONGLONG* pullFileBytes, ULONGLONG* pullTotalBytes) {
  m_Engine.GetByteCounts(pullFileBytes, pullTotalBytes);
  return S_OK;
}

// ---- ITamsFileWrite2 ----

STDMETHODIMP CDump::PauseWriting() { return m_Engine.PauseWriting(); }

STDMETHODIMP CDump::ResumeWriting() { return m_Engine.ResumeWriting(); }

STDMETHODIMP CDump::GetStopState(BOOL* pbStopped) {
  if (pbStopped == nullptr) return E_POINTER;
  *pbStopped = m_Engine.GetStopState();
  return S_OK;
}

STDMETHODIMP CDump::GetPauseState(BOOL* pbPaused) {
  if (pbPaused == nullptr) return E_POINTER;
  *pbPaused = m_Engine.GetPauseState();
  return S_OK;
}

STDMETHODIMP CDump::GetWriteFlags(DWORD* pdwFlags) {
  if (pdwFlags == nullptr) return E_FAIL;
  *pdwFlags = m_Engine.GetWriteFlags();
  return S_OK;
}

STDMETHODIMP CDump::GetSegmentLength(ULONGLONG* pullKB) {
  return m_Engine.GetSegmentLength(pullKB);
}

// ---- ITamsFileWrite3 ----

STDMETHODIMP CDump::StopWriting() { return m_Engine.StopWriting(); }

STDMETHODIMP CDump::RestartWriting() { return m_Engine.RestartWriting(); }

STDMETHODIMP CDump::SetNotifyCallbackEx(FileWriteNotifyExProc pfnNotify, DWORD dwContext) {
  if (!CallbackChangeAllowed()) return E_FAIL;
  m_Engine.SetNotifyCallbackEx(pfnNotify, dwContext);
  return S_OK;
}

// ---- ITamsFileWrite4 ----

STDMETHODIMP CDump::SetFileName(LPCWSTR pszFileName, const AM_MEDIA_TYPE*) {
  return m_Engine.SetFileName(pszFileName);
}

STDMETHODIMP CDump::GetFileName(LPWSTR pszFileName, AM_MEDIA_TYPE*) {
  return m_Engine.GetFileName(pszFileName);
}

STDMETHODIMP CDump::SetWriteFlags(DWORD dwFlags, LPCWSTR) {
  m_Engine.SetWriteFlags(dwFlags);
  return S_OK;
}

// ---- IFileSinkFilter ----

STDMETHODIMP CDump::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (ppszFileName == nullptr) return E_POINTER;
  *ppszFileName = nullptr;
  if (pmt != nullptr) ZeroMemory(pmt, sizeof(*pmt));
  WCHAR path[kMaxPath + 1];
  const HRESULT hr = m_Engine.GetFileName(path);
  if (hr != S_OK) return hr;
  const std::size_t bytes = (lstrlenW(path) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  CopyMemory(copy, path, bytes);
  *ppszFileName = copy;
  return S_OK;
}

}  // namespace tams
