// CDumpInputPin: the filter's one pin, "Input". Accepts any media type and
// hands each sample's bytes, unchanged and in order, to the engine.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "base/InputPin.h"

namespace tams {

class CDumpEngine;
class CDumpFilter;

class CDumpInputPin final : public base::CRenderedInputPin {
 public:
  // `engine` outlives the pin.
  CDumpInputPin(CDumpFilter* filter, CDumpEngine* engine);

  // CBasePin
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }

  // IPin
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin
  // Holds the receive lock for the sample; the engine takes the write lock
  // inside. No allocation and no wait beyond the two locks.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  CDumpEngine* const m_pEngine;   // not counted
  CCritSec* const m_pReceiveLock;  // the engine's m_csReceive
};

}  // namespace tams
