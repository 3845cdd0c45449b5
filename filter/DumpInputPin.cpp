#include "filter/DumpInputPin.h"

#include "engine/DumpEngine.h"
#include "filter/DumpFilter.h"

namespace tams {

CDumpInputPin::CDumpInputPin(CDumpFilter* filter, CDumpEngine* engine)
    : base::CRenderedInputPin(filter, filter->FilterLock(), engine->ReceiveLock(), L"Input"),
      m_pEngine(engine) {}

namespace {

struct SampleBytes {
  HRESULT hr;
  long length;
  BYTE* data;
};

// Apart from OnReceive, whose last call then needs no frame of its own: a
// local whose address went to GetPointer would keep that frame alive under
// the write, and every return above a system call costs on the way back.
__attribute__((noinline)) SampleBytes ReadSample(IMediaSample* pSample) {
  BYTE* data = nullptr;
  const HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return {hr, 0, nullptr};
  const long length = pSample->GetActualDataLength();
  // A length past the buffer would put foreign memory into the file.
  if (length > pSample->GetSize()) return {VFW_E_BUFFER_OVERFLOW, 0, nullptr};
  return {S_OK, length > 0 ? length : 0, data};
}

}  // namespace

// Only the engine's own checks: neither the filter's state nor the flushing
// flag is looked at. A sample that arrives between BeginFlush and EndFlush is
// written like any other: the writer keeps every byte it is given and holds
// no queue for a flush to empty.
HRESULT CDumpInputPin::OnReceive(IMediaSample* pSample) {
  m_pEngine->ReceiveLock()->AssertHeld();  // the base's streaming lock
  if (pSample == nullptr || !m_pEngine->AcceptsSamples()) return S_OK;
  const SampleBytes sample = ReadSample(pSample);
  if (sample.hr != S_OK) return sample.hr;
  return m_pEngine->WriteSample(sample.data, static_cast<std::uint32_t>(sample.length));
}

}  // namespace tams
