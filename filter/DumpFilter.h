// CDumpFilter: what the graph sees as the filter. One input pin; while it is
// connected, a recording start (Pause or Run from Stopped, Run from Paused)
// opens the output file and Stop closes it. Its interfaces count references
// on CDump's owner.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "base/BaseFilter.h"

namespace tams {

class CDump;

class CDumpFilter final : public base::CBaseFilter, public IAMFilterMiscFlags {
 public:
  CDumpFilter(CDump* dump, IUnknown* owner, CCritSec* lock);

  // IUnknown
  TAMS_DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBaseFilter
  int GetPinCount() override { return 1; }
  base::CBasePin* GetPin(int n) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 private:
  bool IsPinConnected() const;

  CDump* const m_pDump;  // the owner; not counted
};

}  // namespace tams
