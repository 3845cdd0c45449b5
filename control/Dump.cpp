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

CDump::CDump(LPUNKNOWN pUnkOuter, HRESULT* phr, CStorage* storage)
    : CComObject(pUnkOuter), m_Engine(storage) {
  // The filter and the pin count their references on this object's owner and
  // reach the engine; only this object knows all three.
  m_pFilter.reset(new (std::nothrow) CDumpFilter(GetOwner(), &m_Engine));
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
  m_Engine.Initialise();  // a new object has nothing to save until a setting changes
}

// The engine counts only what a host's call changed, so a rollover during
// the call is not taken for one; another thread's change during it may be,
// which leaves the object dirty, as that change does anyway.
template <typename Call>
HRESULT CDump::ChangeSetting(Call call) {
  const std::uint64_t before = m_Engine.SettingsChanges();
  const HRESULT hr = call();
  if (m_Engine.SettingsChanges() != before) m_Changes.fetch_add(1);
  return hr;
}

CDump::~CDump() { m_Engine.CloseAtTeardown(); }

base::CUnknown* CALLBACK CreateDump(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  CDump* dump = new (std::nothrow) CDump(pUnkOuter, phr, &CWin32Storage::Instance());
  if (dump == nullptr) *phr = E_OUTOFMEMORY;
  return dump;
}

// The filter's interfaces count on the same owner as this object's.
template <typename I>
IUnknown* CDump::FilterInterface(CDump* dump) {
  return dump->m_pFilter != nullptr ? static_cast<I*>(dump->m_pFilter.get()) : nullptr;
}

const base::CInterfaceEntry<CDump> CDump::kInterfaces[] = {
    // One table of 28 slots for the five versions of the control interface.
    {&IID_ITamsFileWrite, base::InterfaceOf<ITamsFileWrite5>},
    {&IID_ITamsFileWrite2, base::InterfaceOf<ITamsFileWrite5>},
    {&IID_ITamsFileWrite3, base::InterfaceOf<ITamsFileWrite5>},
    {&IID_ITamsFileWrite4, base::InterfaceOf<ITamsFileWrite5>},
    {&IID_ITamsFileWrite5, base::InterfaceOf<ITamsFileWrite5>},
    {&IID_ISpecifyPropertyPages, base::InterfaceOf<ISpecifyPropertyPages>},
    // Graph editors and generic hosts set a sink's path through these, and
    // save its settings with the graph.
    {&IID_IFileSinkFilter, base::InterfaceOf<IFileSinkFilter2>},
    {&IID_IFileSinkFilter2, base::InterfaceOf<IFileSinkFilter2>},
    {&IID_IPersistStream, base::InterfaceOf<IPersistStream>},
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
    // A failure the system gives no error for must not read as success.
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) return E_FAIL;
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

// Running when there is no filter to ask: nothing may change then.
FILTER_STATE CDump::FilterState() const {
  FILTER_STATE state = State_Running;
  if (m_pFilter != nullptr) m_pFilter->GetState(0, &state);
  return state;
}

bool CDump::CallbackChangeAllowed() const { return FilterState() != State_Running; }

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
  return ChangeSetting([&] { return m_Engine.SetSegmentLength(ullKB, pullEffectiveKB); });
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

STDMETHODIMP CDump::StopWriting() {
  return ChangeSetting([&] { return m_Engine.StopWriting(); });  // forgets the path
}

STDMETHODIMP CDump::RestartWriting() { return m_Engine.RestartWriting(); }

STDMETHODIMP CDump::SetNotifyCallbackEx(FileWriteNotifyExProc pfnNotify, DWORD dwContext) {
  if (!CallbackChangeAllowed()) return E_FAIL;
  m_Engine.SetNotifyCallbackEx(pfnNotify, dwContext);
  return S_OK;
}

// ---- ITamsFileWrite4 ----

STDMETHODIMP CDump::SetFileName(LPCWSTR pszFileName, const AM_MEDIA_TYPE*) {
  return ChangeSetting([&] { return m_Engine.SetFileName(pszFileName); });
}

STDMETHODIMP CDump::GetFileName(LPWSTR pszFileName, AM_MEDIA_TYPE*) {
  return m_Engine.GetFileName(pszFileName);
}

STDMETHODIMP CDump::SetWriteFlags(DWORD dwFlags, LPCWSTR) {
  return ChangeSetting([&] {
    m_Engine.SetWriteFlags(dwFlags);
    return S_OK;
  });
}

// ---- ITamsFileWrite5 ----

STDMETHODIMP CDump::Advise(TamsFileWriteEventProc pfnEvent, void* pvContext, DWORD* pdwCookie) {
  return m_Engine.Advise(pfnEvent, pvContext, pdwCookie);
}

STDMETHODIMP CDump::Unadvise(DWORD dwCookie) { return m_Engine.Unadvise(dwCookie); }

STDMETHODIMP CDump::SwitchFile(LPCWSTR pszFileName) {
  return ChangeSetting([&] { return m_Engine.SwitchFile(pszFileName); });
}

STDMETHODIMP CDump::SetRetention(DWORD dwMaxFiles, ULONGLONG ullMaxKB, DWORD dwFlags) {
  return ChangeSetting([&] { return m_Engine.SetRetention(dwMaxFiles, ullMaxKB, dwFlags); });
}

STDMETHODIMP CDump::GetRetention(DWORD* pdwMaxFiles, ULONGLONG* pullMaxKB, DWORD* pdwFlags) {
  return m_Engine.GetRetention(pdwMaxFiles, pullMaxKB, pdwFlags);
}

STDMETHODIMP CDump::SetSegmentDuration(REFERENCE_TIME rtDuration, DWORD dwFlags) {
  return ChangeSetting([&] { return m_Engine.SetSegmentDuration(rtDuration, dwFlags); });
}

STDMETHODIMP CDump::GetSegmentDuration(REFERENCE_TIME* prtDuration, DWORD* pdwFlags) {
  return m_Engine.GetSegmentDuration(prtDuration, pdwFlags);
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

// ---- IFileSinkFilter2 ----

STDMETHODIMP CDump::SetMode(DWORD dwFlags) {
  return ChangeSetting([&] { return m_Engine.SetFileMode(dwFlags); });
}

STDMETHODIMP CDump::GetMode(DWORD* pdwFlags) {
  if (pdwFlags == nullptr) return E_POINTER;
  *pdwFlags = m_Engine.GetFileMode();
  return S_OK;
}

// ---- IPersistStream ----

STDMETHODIMP CDump::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_TamsFileWrite;
  return S_OK;
}

bool CDump::IsStopped() const { return FilterState() == State_Stopped; }

void CDump::CurrentSettings(CSettingsRecord* record) {
  CSettings settings;
  settings.flags = m_Engine.GetWriteFlags();
  settings.mode = m_Engine.GetFileMode();
  m_Engine.GetSegmentLength(&settings.segmentKB);
  if (m_Engine.GetFileName(settings.path) == S_OK) {
    settings.pathLength = static_cast<std::uint32_t>(lstrlenW(settings.path));
  }
  (void)m_Engine.GetRetention(&settings.retainFiles, &settings.retainKB, &settings.retainFlags);
  (void)m_Engine.GetSegmentDuration(&settings.duration, &settings.cutFlags);
  EncodeSettings(settings, record);
}

STDMETHODIMP CDump::IsDirty() { return m_Changes.load() != m_Clean.load() ? S_OK : S_FALSE; }

STDMETHODIMP CDump::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  pcbSize->QuadPart = LargestSettingsRecord();
  return S_OK;
}

STDMETHODIMP CDump::Save(IStream* pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  const std::uint64_t changes = m_Changes.load();  // before the record is read
  CSettingsRecord record;
  CurrentSettings(&record);
  ULONG written = 0;
  const HRESULT hr = pStm->Write(record.bytes, static_cast<ULONG>(record.size), &written);
  if (FAILED(hr)) return hr;
  if (written != record.size) return STG_E_MEDIUMFULL;
  if (fClearDirty) m_Clean.store(changes);
  return S_OK;
}

// Reads until *size reaches `want`, the stream fails or it gives no more
// bytes. A stream may hand over fewer bytes than asked, with S_OK or S_FALSE.
static HRESULT ReadUpTo(IStream* stream, std::uint8_t* bytes, std::size_t want, std::size_t* size) {
  while (*size < want) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes + *size, static_cast<ULONG>(want - *size), &read);
    if (FAILED(hr)) return hr;
    if (read == 0) break;
    if (read > want - *size) return E_FAIL;  // more than it was given room for
    *size += read;
  }
  return S_OK;
}

STDMETHODIMP CDump::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Read and checked whole before anything changes, and not a byte past the
  // record; the stream is the host's and is called with no lock held.
  CSettingsRecord record;
  std::size_t needed = kSettingsLeadBytes;
  while (record.size < needed) {
    if (needed > sizeof(record.bytes)) return E_FAIL;
    HRESULT hr = ReadUpTo(pStm, record.bytes, needed, &record.size);
    if (hr != S_OK) return hr;
    if (record.size < needed) return E_FAIL;  // the stream ended inside the record
    hr = MeasureSettings(record.bytes, record.size, &needed);
    if (hr != S_OK) return hr;
  }
  CSettings settings;
  HRESULT hr = DecodeSettings(record.bytes, record.size, &settings);
  if (hr != S_OK) return hr;

  // A graph start waits for the locks a state change takes, so the filter
  // stays stopped while the settings are applied (the one lock order).
  m_Engine.LockForStateChange();
  const std::uint64_t changes = m_Changes.load();
  hr = IsStopped() ? ApplySettings(settings) : VFW_E_NOT_STOPPED;
  m_Engine.UnlockForStateChange();
  if (hr != S_OK) return hr;
  // Counted as a change too, so that a Save that read its record before
  // this one applied cannot mark the object clean. Clean only when no
  // host's call changed a setting meanwhile.
  if (m_Changes.fetch_add(1) == changes) m_Clean.store(changes + 1);
  return S_OK;
}

// The host's own calls, in an order that gives the state of the flags,
// SetFileName, SetSegmentLength, SetMode: the path first, so that a path
// refused changes nothing; the flags, which SetFileName sizes the first
// segment by, then change nothing that the length set next does not replace.
HRESULT CDump::ApplySettings(const CSettings& settings) {
  if (settings.pathLength > 0) {
    const HRESULT hr = m_Engine.SetFileName(settings.path);
    if (hr != S_OK) return hr;
  }
  m_Engine.SetWriteFlags(settings.flags);
  m_Engine.SetSegmentLength(settings.segmentKB, nullptr);
  m_Engine.SetFileMode(settings.mode);
  // Checked by the record's decoder: the setters take them.
  (void)m_Engine.SetRetention(settings.retainFiles, settings.retainKB, settings.retainFlags);
  (void)m_Engine.SetSegmentDuration(settings.duration, settings.cutFlags);
  // Saved with no path stored (after StopWriting): forgotten again, after
  // the length, which needs a path to be taken.
  if (settings.pathLength == 0) m_Engine.StopWriting();
  return S_OK;
}

}  // namespace tams
