// Input pins: CBaseInputPin takes samples through IMemInputPin and offers an
// allocator; it holds the streaming lock around each sample and end of
// stream and hands them to its subclass's hooks, so no subclass has a lock
// to remember. CRenderedInputPin ends its stream in a completion event to
// the graph, once per end of stream, sent when the filter runs.
#pragma once

#include "base/DShow.h"

#include <atomic>

#include "base/BasePin.h"
#include "base/ComPtr.h"

namespace tams::base {

// The allocator an input pin offers upstream, with one reference.
HRESULT CreatePinAllocator(IMemAllocator** allocator);

// IMemInputPin with Receive entered through the interface's own pointer.
// The call that comes for every buffer then lands in the pin's code at once,
// not first in a this-adjusting thunk elsewhere in the module, which after
// each write's system call is one more cold place to fetch. Only
// CBaseInputPin derives from it: Receive casts to that.
class CMemInputPinEntry : public IMemInputPin {
 public:
  // Takes the streaming lock and ends in OnReceive, which leaves it.
  STDMETHODIMP Receive(IMediaSample* pSample) final;
};

class CBaseInputPin : public CComObject<CBaseInputPin, CBasePin, CMemInputPinEntry> {
 public:
  // `lock` is the filter lock, for connection, allocator and flushing calls;
  // `streamLock` is held around each sample and end of stream.
  CBaseInputPin(CBaseFilter* filter, CCritSec* lock, CCritSec* streamLock, const WCHAR* name);
  ~CBaseInputPin() override;

  // IMemInputPin, then the base pin's
  static const CInterfaceEntry<CBaseInputPin> kInterfaces[];

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EndOfStream() final;  // OnEndOfStream under the streaming lock
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // IQualityControl: a quality message is taken and dropped, so a filter
  // that sends one sees no failure; E_POINTER when it names no sender.
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // Receive (CMemInputPinEntry's) for each sample in turn, the lock taken
  // for each, up to the first that does not return S_OK; that result is
  // returned.
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples,
                               long* nSamplesProcessed) final;

  // Hooks
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

 protected:
  // One sample, which may be null: entered with the streaming lock held,
  // which it leaves before it returns. Receive's call of it is then its last
  // step, a jump, so that after a write's system call one return fewer is
  // left to make. Of the caller's width, so that the jump also fits 32 bits.
  virtual HRESULT STDMETHODCALLTYPE OnReceive(IMediaSample* pSample) RELEASE(m_pStreamLock) = 0;
  // The end of the stream, called with the streaming lock held.
  virtual HRESULT OnEndOfStream() = 0;

  // Whether a stream call may go on: VFW_E_WRONG_STATE while the filter is
  // stopped, S_FALSE while flushing, else S_OK. Takes no lock.
  HRESULT CheckStreaming() const;

  CCritSec* const m_pStreamLock;

 private:
  friend class CMemInputPinEntry;

  ComPtr<IMemAllocator> m_pAllocator;  // held; under the filter lock
  std::atomic<bool> m_bFlushing{false};
};

class CRenderedInputPin : public CBaseInputPin {
 public:
  using CBaseInputPin::CBaseInputPin;

  // IPin
  STDMETHODIMP EndFlush() override;

  // Hooks
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 protected:
  HRESULT OnEndOfStream() override;

 private:
  void ClearEndOfStream();
  void CompleteOnce();

  // The end of stream arrives on the streaming thread under the streaming
  // lock and Run on the graph's under the state-change lock, which need not
  // include the streaming lock: each side sets its own flag and then looks
  // at the other's, so at least one of them sees both, and the exchange on
  // m_bCompleteNotified lets only one notify.
  std::atomic<bool> m_bAtEndOfStream{false};
  std::atomic<bool> m_bCompleteNotified{false};
};

}  // namespace tams::base
