// CDumpFilter: what the graph sees as the filter. One input pin; while it is
// connected, a recording start (Pause or Run from Stopped, Run from Paused)
// opens the output file and Stop closes it. Its interfaces count references
// on the owner it is given: the COM identity, which owns the filter, its pin
// and the engine.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "base/BaseFilter.h"

namespace tams {

class CDumpEngine;

class CDumpFilter final
    : public base::CComObject<CDumpFilter, base::CBaseFilter, IAMFilterMiscFlags> {
 public:
  // `engine` outlives the filter.
  CDumpFilter(IUnknown* owner, CDumpEngine* engine);
  // Given once, right after the pin is made (the pin needs the filter
  // first). Not counted: the owner deletes the pin before the filter.
  void SetPin(base::CBasePin* pin) { m_pPin = pin; }

  // IAMFilterMiscFlags, then the base filter's
  static const base::CInterfaceEntry<CDumpFilter> kInterfaces[];

  // CBaseFilter
  int GetPinCount() override { return 1; }
  base::CBasePin* GetPin(int n) override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 protected:
  // CBaseFilter: the file opens at a recording start and closes at Stop.
  HRESULT InitStream() override;
  HRESULT StartStream(REFERENCE_TIME tStart) override;
  HRESULT CleanupStream() override;
  // The base pairs them around each state change: a lock held from one
  // call to the other is out of the analysis's sight, so they are not checked.
  void LockStateChange() NO_THREAD_SAFETY_ANALYSIS override;
  void UnlockStateChange() NO_THREAD_SAFETY_ANALYSIS override;

 private:
  bool IsPinConnected() const;
  void ReportKeptFile(HRESULT opened);  // state-change lock held

  // The base's filter lock, which the pin takes too: filter and pin state.
  // Taken after the engine's locks (the order is in engine/DumpEngine.h).
  // The base keeps only its address until it is constructed.
  CCritSec m_csFilter;
  CDumpEngine* const m_pEngine;      // not counted
  base::CBasePin* m_pPin = nullptr;  // not counted
  bool m_bKeptFileReported = false;  // since the last Stop; state-change lock
};

}  // namespace tams
