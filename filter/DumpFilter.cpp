#include "filter/DumpFilter.h"

#include "base/BasePin.h"
#include "engine/DumpEngine.h"
#include "include/TamsFileWrite.h"

namespace tams {

namespace {

// Held for a whole state change: the engine's receive and write locks first,
// then the filter lock (the one order, in engine/DumpEngine.h). The change
// waits for a sample in progress before it holds the filter lock, so that
// sample's notification callbacks may call any filter or pin method.
class CStateChangeLock {
 public:
  CStateChangeLock(CDumpEngine& engine, CCritSec* filterLock)
      : m_receive(&engine.m_csReceive), m_write(&engine.m_csWrite), m_filter(filterLock) {}

 private:
  CAutoLock m_receive;
  CAutoLock m_write;
  CAutoLock m_filter;
};

}  // namespace

CDumpFilter::CDumpFilter(IUnknown* owner, CCritSec* lock, CDumpEngine* engine)
    : base::CBaseFilter(/*name=*/nullptr, owner, lock, CLSID_TamsFileWrite), m_pEngine(engine) {}

STDMETHODIMP CDumpFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv != nullptr && IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
    return base::GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  }
  return base::CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

base::CBasePin* CDumpFilter::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

bool CDumpFilter::IsPinConnected() const { return m_pPin != nullptr && m_pPin->IsConnected(); }

// The file is opened and closed under all three locks, so never while a
// sample is written.
STDMETHODIMP CDumpFilter::Stop() {
  CStateChangeLock lock(*m_pEngine, FilterLock());
  if (IsPinConnected()) m_pEngine->CloseForGraph();
  return base::CBaseFilter::Stop();
}

// Only a recording start opens the file: Pause from Stopped, Run from Stopped
// or Paused. A graph pauses a running filter on its way to Stopped, and that
// step must never create or empty a file, whatever closed the last one.
STDMETHODIMP CDumpFilter::Pause() {
  CStateChangeLock lock(*m_pEngine, FilterLock());
  // A failed open leaves the filter running without a file; the pin then
  // discards samples until a later start or RestartWriting opens one.
  if (IsStopped() && IsPinConnected()) m_pEngine->OpenForGraph();
  return base::CBaseFilter::Pause();
}

STDMETHODIMP CDumpFilter::Run(REFERENCE_TIME tStart) {
  CStateChangeLock lock(*m_pEngine, FilterLock());
  if (State() != State_Running && IsPinConnected()) m_pEngine->OpenForGraph();
  return base::CBaseFilter::Run(tStart);
}

}  // namespace tams
