// CDumpInputPin: the filter's one pin, "Input". Accepts any media type and
// hands each sample's bytes, unchanged and in order, to the engine.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "base/InputPin.h"
#include "engine/DumpEngine.h"  // its receive lock, named by OnReceive

namespace tams {

class CDumpFilter;

class CDumpInputPin final : public base::CRenderedInputPin {
 public:
  // `engine` outlives the pin; its receive lock is the pin's streaming lock.
  CDumpInputPin(CDumpFilter* filter, CDumpEngine* engine);

  // CBasePin
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }

  // IPin
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 protected:
  // CBaseInputPin: called with the receive lock held, which the engine
  // leaves after the write; it takes the write lock inside. No allocation
  // and no wait beyond the two locks.
  HRESULT STDMETHODCALLTYPE OnReceive(IMediaSample* pSample)
      RELEASE(m_pEngine->ReceiveLock()) override;
  // What is gathered reaches the file before the end of the stream is told.
  HRESULT OnEndOfStream() override;

 private:
  CDumpEngine* const m_pEngine;  // not counted
};

}  // namespace tams
