#include "filter/DumpInputPin.h"

#include "base/MediaSample.h"
#include "engine/DumpEngine.h"
#include "filter/DumpFilter.h"
#include "platform/HotPath.h"

namespace tams {

CDumpInputPin::CDumpInputPin(CDumpFilter* filter, CDumpEngine* engine)
    : base::CRenderedInputPin(filter, filter->FilterLock(), engine->ReceiveLock(), L"Input"),
      m_pEngine(engine) {}

namespace {

void ReadTimes(IMediaSample* pSample, CDumpEngine* engine) {
  engine->ReceiveLock()->AssertHeld();  // the base's streaming lock
  SampleTimes* times = engine->SampleTimesSlot();
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timed = pSample->GetTime(&start, &stop);
  // VFW_S_NO_STOP_TIME still gives the start.
  times->hasStart = SUCCEEDED(timed);
  times->start = times->hasStart ? start : 0;
  times->syncPoint = pSample->IsSyncPoint() == S_OK;
}

struct SampleBytes {
  HRESULT hr;
  long length;
  BYTE* data;
};

// Apart from OnReceive, whose last call then needs no frame of its own: a
// local whose address went to GetPointer would keep that frame alive under
// the write, and every return above a system call costs on the way back.
// The times only when a setting of the engine needs them, into its slot for
// this sample; the receive lock is held.
TAMS_NOINLINE SampleBytes ReadSample(IMediaSample* pSample, CDumpEngine* engine, bool times) {
  BYTE* data = nullptr;
  const HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return {hr, 0, nullptr};
  const long length = pSample->GetActualDataLength();
  // A length past the buffer would put foreign memory into the file.
  if (length > pSample->GetSize()) return {VFW_E_BUFFER_OVERFLOW, 0, nullptr};
  if (times) ReadTimes(pSample, engine);
  return {S_OK, length > 0 ? length : 0, data};
}

}  // namespace

// Only the engine's own checks: neither the filter's state nor the flushing
// flag is looked at. A sample that arrives between BeginFlush and EndFlush is
// written like any other: the writer keeps every byte it is given and holds
// no queue for a flush to empty.
TAMS_HOT_PATH HRESULT STDMETHODCALLTYPE CDumpInputPin::OnReceive(IMediaSample* pSample) {
  if (pSample == nullptr || !m_pEngine->AcceptsSamples()) {
    m_pEngine->ReceiveLock()->Unlock();  // the base's streaming lock
    return S_OK;
  }
  // A sample of this module's allocator is read without a call through its
  // interface for each property: the same checks, fewer calls per buffer.
  const bool times = m_pEngine->NeedsSampleTimes();
  base::CMediaSample::Bytes own;
  if (!times && base::CMediaSample::ReadIfOurs(pSample, &own)) {
    if (own.length > own.size) {
      m_pEngine->ReceiveLock()->Unlock();
      return VFW_E_BUFFER_OVERFLOW;
    }
    return m_pEngine->WriteAndReleaseReceive(
        own.data, static_cast<std::uint32_t>(own.length > 0 ? own.length : 0));
  }
  const SampleBytes sample = ReadSample(pSample, m_pEngine, times);
  if (sample.hr != S_OK) {
    m_pEngine->ReceiveLock()->Unlock();
    return sample.hr;
  }
  return m_pEngine->WriteAndReleaseReceive(sample.data, static_cast<std::uint32_t>(sample.length));
}

HRESULT CDumpInputPin::OnEndOfStream() {
  m_pEngine->WriteGatheredForHost();
  return CRenderedInputPin::OnEndOfStream();
}

}  // namespace tams
