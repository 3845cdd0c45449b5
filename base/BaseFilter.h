// The base filter: the state machine Stopped, Paused, Running, the graph and
// clock it is given, pin enumeration and lookup, and the event sink its pins
// notify. Subclasses name their pins and override the hooks that each state
// change calls, never Stop, Pause or Run themselves; the state changes only
// when the hook succeeded.
#pragma once

#include "base/DShow.h"

#include <atomic>
#include <memory>

#include "base/ComPtr.h"
#include "base/Unknown.h"
#include "platform/CritSec.h"

namespace tams::base {

class CBasePin;

class CBaseFilter : public CComObject<CBaseFilter, CUnknown, IBaseFilter> {
 public:
  // `lock` is the filter lock; it must be re-entrant, since the hooks run
  // under it and may call methods that take it. `name` may be null.
  CBaseFilter(const WCHAR* name, IUnknown* owner, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;

  // IBaseFilter, IMediaFilter, IPersist
  static const CInterfaceEntry<CBaseFilter> kInterfaces[];

  // The pins, by index from 0; GetPin adds no reference.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter. Stop, Pause and Run hold the state-change lock throughout.
  // Stop makes every connected pin inactive and ends stopped even when a pin
  // fails; Pause from Stopped makes each connected pin active; Run from
  // Stopped pauses first, then runs each connected pin.
  STDMETHODIMP Stop() final;
  STDMETHODIMP Pause() final;
  STDMETHODIMP Run(REFERENCE_TIME tStart) final;
  // Answers at once and takes no lock, so that it can be asked on the
  // streaming thread while another thread holds the filter lock.
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** ppClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  FILTER_STATE State() const { return m_State.load(); }
  bool IsStopped() const { return State() == State_Stopped; }
  // Sends an event to the graph's sink; S_FALSE outside a graph.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  CCritSec* FilterLock() const RETURN_CAPABILITY(m_pLock) { return m_pLock; }

 protected:
  // Hooks for the state changes, called under the state-change lock before
  // the pins change; a failure is returned and the state stays as it was.
  virtual HRESULT InitStream();                        // Stopped to Paused
  virtual HRESULT StartStream(REFERENCE_TIME tStart);  // Paused to Running
  virtual HRESULT StopStream();     // Running to Paused, also on the way to Stopped
  virtual HRESULT CleanupStream();  // at every Stop, from Stopped too
  // The state-change lock: the filter lock here. A subclass whose hooks need
  // locks of its own takes them here before the filter lock, and gives them
  // back in the reverse order.
  virtual void LockStateChange() ACQUIRE(m_pLock);
  virtual void UnlockStateChange() RELEASE(m_pLock);

 private:
  class CStateChangeLock;

  HRESULT PauseLocked() REQUIRES(m_pLock);  // Pause under the state-change lock

  CCritSec* const m_pLock;  // the filter lock: state, graph, clock
  const CLSID m_clsid;
  std::atomic<FILTER_STATE> m_State{State_Stopped};  // written under m_pLock
  REFERENCE_TIME m_tStart = 0;                       // stream time of the last Run
  ComPtr<IReferenceClock> m_pClock;                  // held
  // The graph holds the filter, so neither is held here.
  IFilterGraph* m_pGraph = nullptr;
  std::atomic<IMediaEventSink*> m_pSink{nullptr};
  std::unique_ptr<WCHAR[]> m_pName;  // the name the graph gave
};

}  // namespace tams::base
