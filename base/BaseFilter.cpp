/*
 * Drives the filter's state changes and keeps what the graph hands it: clock, graph pointer, event
 * sink and name. Stop, Pause and Run each take the state-change lock, call the filter's own hooks
 * first, then visit the connected pins by index. Run from Stopped goes through PauseLocked, so the
 * stream is initialised and the pins are active before anything starts. GetState and NotifyEvent
 * read atomics without a lock, so a streaming thread can use them during a state change.
 */
#include "base/BaseFilter.h"

#include <new>

#include "base/BasePin.h"
#include "base/Enumerators.h"

namespace tams::base {

namespace {

// A null result means either a null name or a failed allocation, so a caller that must tell them
// apart tests its input first, as JoinFilterGraph does. The terminator is copied too: "abc" has
// length 3 and takes 4 characters.
std::unique_ptr<WCHAR[]> CopyName(const WCHAR* name) {
  if (name == nullptr) return nullptr;
  const size_t length = lstrlenW(name);
  std::unique_ptr<WCHAR[]> copy(new (std::nothrow) WCHAR[length + 1]);
  if (copy != nullptr) CopyMemory(copy.get(), name, (length + 1) * sizeof(WCHAR));
  return copy;
}

}  // namespace

// Goes through the virtual LockStateChange and UnlockStateChange, not m_pLock directly, so that a
// subclass's extra locks are taken first and given back on each return path.
class SCOPED_CAPABILITY CBaseFilter::CStateChangeLock {
 public:
  explicit CStateChangeLock(CBaseFilter* filter) ACQUIRE(filter->m_pLock) : m_pFilter(filter) {
    m_pFilter->LockStateChange();
  }
  ~CStateChangeLock() RELEASE() { m_pFilter->UnlockStateChange(); }
  CStateChangeLock(const CStateChangeLock&) = delete;
  CStateChangeLock& operator=(const CStateChangeLock&) = delete;

 private:
  CBaseFilter* const m_pFilter;
};

CBaseFilter::CBaseFilter(const WCHAR* name, IUnknown* owner, CCritSec* lock, REFCLSID clsid)
    : CComObject(owner), m_pLock(lock), m_clsid(clsid), m_pName(CopyName(name)) {}

CBaseFilter::~CBaseFilter() = default;

// IBaseFilter derives from IMediaFilter, and that from IPersist, so one interface pointer serves
// all three identifiers.
const CInterfaceEntry<CBaseFilter> CBaseFilter::kInterfaces[] = {
    {&IID_IBaseFilter, InterfaceOf<IBaseFilter>},
    {&IID_IMediaFilter, InterfaceOf<IBaseFilter>},
    {&IID_IPersist, InterfaceOf<IBaseFilter>},
    {},
};

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (pClsID == nullptr) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CStateChangeLock lock(this);
  // Only a running stream has to be stopped, while CleanupStream follows from any state. A failed
  // hook returns before a pin or m_State is touched.
  HRESULT result = m_State == State_Running ? StopStream() : S_OK;
  if (SUCCEEDED(result)) result = CleanupStream();
  if (FAILED(result)) return result;
  // Every connected pin is made inactive and the filter ends stopped even
  // when one fails; the first failure is reported.
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin != nullptr && pin->IsConnected()) {
      const HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  m_State = State_Stopped;
  return result;
}

STDMETHODIMP CBaseFilter::Pause() {
  CStateChangeLock lock(this);
  return PauseLocked();
}

// Shared by Pause and Run, which already hold the lock. Leaving Running only stops the stream,
// since the pins stay active while paused; when already Paused, no hook or pin is called.
HRESULT CBaseFilter::PauseLocked() {
  if (m_State == State_Stopped) {
    HRESULT hr = InitStream();
    if (FAILED(hr)) return hr;
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  } else if (m_State == State_Running) {
    const HRESULT hr = StopStream();
    if (FAILED(hr)) return hr;
  }
  // The state still reads Stopped while the pins' Active runs, so CheckStreaming on an input pin
  // answers VFW_E_WRONG_STATE until all connected pins are active.
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CStateChangeLock lock(this);
  m_tStart = tStart;
  // On success the state is now Paused or Running. A Run while already Running only records the
  // new tStart and calls neither hook nor pins.
  HRESULT hr = m_State == State_Stopped ? PauseLocked() : S_OK;
  if (FAILED(hr)) return hr;
  if (m_State != State_Running) {
    hr = StartStream(tStart);
    if (FAILED(hr)) return hr;
    // Running is visible before the pins run; see CRenderedInputPin.
    const FILTER_STATE previous = m_State.exchange(State_Running);
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        hr = pin->Run(tStart);
        if (FAILED(hr)) {
          // The previous state is Paused here, whether the filter was paused on entry or
          // PauseLocked has just brought it there.
          m_State = previous;
          return hr;
        }
      }
    }
  }
  return S_OK;
}

HRESULT CBaseFilter::InitStream() { return S_OK; }
HRESULT CBaseFilter::StartStream(REFERENCE_TIME) { return S_OK; }
HRESULT CBaseFilter::StopStream() { return S_OK; }
HRESULT CBaseFilter::CleanupStream() { return S_OK; }
void CBaseFilter::LockStateChange() { m_pLock->Lock(); }
void CBaseFilter::UnlockStateChange() { m_pLock->Unlock(); }

// The timeout goes unused because nothing here waits. During a change the answer is the state
// being left, except in Run's pin loop, where it is already Running.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* pState) {
  if (pState == nullptr) return E_POINTER;
  *pState = m_State.load();
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock gets its reference before the old one is released, so setting the same clock
  // again is harmless; null drops the clock.
  m_pClock = ComPtr<IReferenceClock>(pClock);
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** ppClock) {
  if (ppClock == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *ppClock = m_pClock.get();
  // The reference is added under the lock, so that SetSyncSource on another thread cannot release
  // the clock first. Having no clock gives null and S_OK.
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  return MakeObject<CEnumPins>(ppEnum, this, 0u);
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return E_POINTER;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    // A pin's identifier is its name, the same string that CBasePin::QueryId hands out.
    if (pin != nullptr && lstrcmpW(pin->Name(), Id) == 0) {
      return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  pInfo->achName[0] = 0;
  if (m_pName != nullptr) lstrcpynW(pInfo->achName, m_pName.get(), MAX_FILTER_NAME);
  pInfo->pGraph = m_pGraph;
  // The caller owns this reference and must release it.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  std::unique_ptr<WCHAR[]> name;
  if (pGraph != nullptr && pName != nullptr) {
    name = CopyName(pName);
    // The copy is made before any member changes, so running out of memory leaves the present
    // membership intact.
    if (name == nullptr) return E_OUTOFMEMORY;
  }
  m_pGraph = pGraph;
  IMediaEventSink* sink = nullptr;
  // A graph without an event sink is still joined. Leaving the graph, with pGraph null, clears the
  // sink and the name as well.
  if (pGraph != nullptr &&
      SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    sink->Release();  // the graph outlives its membership
  }
  m_pSink = sink;
  m_pName = std::move(name);
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  // Loaded once, so the test and the call use the same pointer even if JoinFilterGraph changes
  // m_pSink in between.
  IMediaEventSink* sink = m_pSink.load();
  if (sink == nullptr) return S_FALSE;
  // Completion has to name the filter it comes from, so the caller's param2 is replaced; a pin can
  // pass 0. Other codes keep both parameters.
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

}  // namespace tams::base
