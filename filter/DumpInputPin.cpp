#include "filter/DumpInputPin.h"

#include "engine/DumpEngine.h"
#include "filter/DumpFilter.h"

namespace tams {

CDumpInputPin::CDumpInputPin(CDumpFilter* filter, CDumpEngine* engine)
    : base::CRenderedInputPin(filter, filter->FilterLock(), L"Input"),
      m_pEngine(engine),
      m_pReceiveLock(engine->ReceiveLock()) {}

STDMETHODIMP CDumpInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(m_pReceiveLock);
  if (pSample == nullptr || !m_pEngine->AcceptsSamples()) return S_OK;
  BYTE* data = nullptr;
  const HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const long length = pSample->GetActualDataLength();
  // A length past the buffer would put foreign memory into the file.
  if (length > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  return m_pEngine->WriteLocked(data, static_cast<std::uint32_t>(length > 0 ? length : 0));
}

STDMETHODIMP CDumpInputPin::EndOfStream() {
  CAutoLock lock(m_pReceiveLock);
  return base::CRenderedInputPin::EndOfStream();
}

}  // namespace tams
