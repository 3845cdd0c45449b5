#include "filter/DumpInputPin.h"

#include "engine/DumpEngine.h"
#include "filter/DumpFilter.h"

namespace tams {

CDumpInputPin::CDumpInputPin(CDumpFilter* filter, CDumpEngine* engine)
    : base::CRenderedInputPin(filter, filter->FilterLock(), engine->ReceiveLock(), L"Input"),
      m_pEngine(engine) {}

// Only the engine's own checks: neither the filter's state nor the flushing
// flag is looked at. A sample that arrives between BeginFlush and EndFlush is
// written like any other: the writer keeps every byte it is given and holds
// no queue for a flush to empty.
HRESULT CDumpInputPin::OnReceive(IMediaSample* pSample) {
  if (pSample == nullptr || !m_pEngine->AcceptsSamples()) return S_OK;
  BYTE* data = nullptr;
  const HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const long length = pSample->GetActualDataLength();
  // A length past the buffer would put foreign memory into the file.
  if (length > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  return m_pEngine->WriteLocked(data, static_cast<std::uint32_t>(length > 0 ? length : 0));
}

}  // namespace tams
