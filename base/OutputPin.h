// An output pin that pushes samples into its peer through IMemInputPin. It
// connects with a byte-stream type, takes the input pin's allocator (the
// system's when the input pin offers none, as upstream filters do), asks it
// for buffers of the size the subclass names, and commits it while active.
#pragma once

#include "base/DShow.h"

#include "base/BasePin.h"
#include "base/ComPtr.h"

namespace tams::base {

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, const WCHAR* name);
  ~CBaseOutputPin() override;

  // IPin: only Connect; an output pin is not connected to, ends no stream and
  // flushes nothing.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

  // CBasePin
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Held while connected; no reference added.
  IMemInputPin* Input() const { return m_pInput.get(); }
  IMemAllocator* Allocator() const { return m_pAllocator.get(); }

 protected:
  // The bytes each sample must hold; the connection fails when the
  // allocator offers less.
  virtual long BufferBytes() const = 0;

 private:
  // After the peer accepted the type: records the connection, takes the
  // peer's IMemInputPin and an allocator and tells the peer which one.
  HRESULT SetUpConnection(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt);

  ComPtr<IMemInputPin> m_pInput;
  ComPtr<IMemAllocator> m_pAllocator;
};

}  // namespace tams::base
