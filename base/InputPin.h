// Input pins: CBaseInputPin takes samples through IMemInputPin and offers an
// allocator; CRenderedInputPin ends its stream in a completion event to the
// graph, once per end of stream, sent when the filter runs.
#pragma once

#include "base/DShow.h"

#include <atomic>

#include "base/BasePin.h"

namespace tams::base {

// The allocator an input pin offers upstream, with one reference.
HRESULT CreatePinAllocator(IMemAllocator** allocator);

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(CBaseFilter* filter, CCritSec* lock, const WCHAR* name);
  ~CBaseInputPin() override;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // Calls Receive for each sample until one does not return S_OK.
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples,
                               long* nSamplesProcessed) override;

  // Hooks
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

 protected:
  // Whether a stream call may go on: VFW_E_WRONG_STATE while the filter is
  // stopped, S_FALSE while flushing, else S_OK. Takes no lock.
  HRESULT CheckStreaming() const;

 private:
  IMemAllocator* m_pAllocator = nullptr;  // held; under the filter lock
  std::atomic<bool> m_bFlushing{false};
};

class CRenderedInputPin : public CBaseInputPin {
 public:
  using CBaseInputPin::CBaseInputPin;

  // IPin
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP EndFlush() override;

  // Hooks
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 private:
  void ClearEndOfStream();
  void CompleteOnce();

  // The end of stream arrives on the streaming thread and Run on the graph's
  // without a common lock: each side sets its own flag and then looks at the
  // other's, so at least one of them sees both, and the exchange on
  // m_bCompleteNotified lets only one notify.
  std::atomic<bool> m_bAtEndOfStream{false};
  std::atomic<bool> m_bCompleteNotified{false};
};

}  // namespace tams::base
