// The base filter: the state machine Stopped, Paused, Running under the
// filter lock, the graph and clock it is given, pin enumeration and lookup,
// and the event sink its pins notify. Subclasses name their pins and may
// override Stop, Pause and Run, calling these at the end.
#pragma once

#include "base/DShow.h"

#include <atomic>

#include "base/Unknown.h"
#include "platform/CritSec.h"

namespace tams::base {

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // `lock` must be re-entrant: Run takes it and calls Pause, which takes it
  // again. `name` may be null.
  CBaseFilter(const WCHAR* name, IUnknown* owner, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;

  // IUnknown
  TAMS_DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The pins, by index from 0; GetPin adds no reference.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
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
  CCritSec* FilterLock() const { return m_pLock; }

 private:
  CCritSec* const m_pLock;                    // the filter lock: state, graph, clock
  const CLSID m_clsid;
  std::atomic<FILTER_STATE> m_State{State_Stopped};  // written under m_pLock
  REFERENCE_TIME m_tStart = 0;                // stream time of the last Run
  IReferenceClock* m_pClock = nullptr;        // held
  // The graph holds the filter, so neither is held here.
  IFilterGraph* m_pGraph = nullptr;
  std::atomic<IMediaEventSink*> m_pSink{nullptr};
  WCHAR* m_pName = nullptr;                   // owned; the name the graph gave
};

}  // namespace tams::base
