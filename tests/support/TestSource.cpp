/*
 * Feeds samples to a connected input pin from one worker thread that lives as long as the filter.
 * Control calls from other threads are packed as tasks, put in a queue under m_mutex and waited
 * for; a free-running mode makes samples of its own whenever the queue is empty. Deliveries, end
 * of stream and flushes therefore reach the peer one at a time, in queue order. Work set for a
 * graph run goes through the same queue, but nobody waits for it.
 */
#include "tests/support/TestSource.h"

#include <cstring>
#include <future>

namespace tams::test {

namespace {

// {5A1C3E42-7F0B-4D36-9E55-0C8B2D7A6F11}: the test source's own class.
const CLSID kTestSourceClsid = {
    0x5a1c3e42, 0x7f0b, 0x4d36, {0x9e, 0x55, 0x0c, 0x8b, 0x2d, 0x7a, 0x6f, 0x11}};

}  // namespace

// ---- CTestOutputPin ----

CTestOutputPin::CTestOutputPin(CTestSource* filter, CCritSec* lock, long bufferBytes)
    : base::CBaseOutputPin(filter, lock, L"Output"),
      m_pSource(filter),
      m_BufferBytes(bufferBytes) {}

HRESULT CTestOutputPin::Run(REFERENCE_TIME tStart) {
  // Work set with SetOnRun starts only now, so that a benchmark writes
  // nothing before its timer.
  m_pSource->Running();
  return base::CBaseOutputPin::Run(tStart);
}

// ---- CTestSource ----

CTestSource* CTestSource::Create(long bufferBytes) {
  auto* source = new CTestSource(bufferBytes);
  source->NonDelegatingAddRef();
  return source;
}

CTestSource::CTestSource(long bufferBytes)
    : base::CBaseFilter(L"Test source", nullptr, &m_csFilter, kTestSourceClsid),
      m_Pin(this, &m_csFilter, bufferBytes) {
  // Started in the body, when all members are built, as the thread uses the mutex, the queue and
  // the pin at once.
  m_thread = std::thread([this] { ThreadMain(); });
}

CTestSource::~CTestSource() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bQuit = true;
    m_bStreaming = false;
  }
  m_cv.notify_all();
  // The thread uses the members until it ends, so it is joined before they go. The last reference
  // must not be released on the streaming thread, which cannot join itself.
  m_thread.join();
}

void CTestSource::ThreadMain() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // While streaming is on this does not block, so the loop makes one sample per turn. A queued
      // task goes first, which lets a call in between two samples.
      m_cv.wait(lock, [this] { return m_bQuit || !m_queue.empty() || m_bStreaming; });
      if (m_bQuit) break;
      if (!m_queue.empty()) {
        task = std::move(m_queue.front());
        m_queue.pop_front();
      }
    }
    if (task) {
      // Runs with m_mutex free, so other threads can queue more work meanwhile.
      task();
    } else {
      StreamOnce(m_StreamBytes.load());
    }
  }
  CoUninitialize();
}

// Must not be called from the streaming thread: it would wait for a task that only it can run.
HRESULT CTestSource::RunOnStreamingThread(const std::function<HRESULT()>& work) {
  std::packaged_task<HRESULT()> job(work);
  std::future<HRESULT> result = job.get_future();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Capturing the local job by reference works because get() below holds this frame until the
    // job has set its result.
    m_queue.emplace_back([&job] { job(); });
  }
  m_cv.notify_all();
  return result.get();
}

void CTestSource::SetOnRun(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_OnRun = std::move(work);
}

void CTestSource::Running() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_OnRun) return;
    // Queues a copy, so the same work is there for the next run.
    m_queue.push_back(m_OnRun);
  }
  m_cv.notify_all();
}

HRESULT CTestSource::DeliverOne(const void* data, long length,
                                const std::function<void(IMediaSample*)>& mark) {
  IMemAllocator* allocator = m_Pin.Allocator();
  IMemInputPin* input = m_Pin.Input();
  if (allocator == nullptr || input == nullptr) return VFW_E_NOT_CONNECTED;
  IMediaSample* sample = nullptr;
  HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  // Longer data is cut to the buffer: 70000 bytes into a 65536-byte sample deliver the first
  // 65536.
  if (length > sample->GetSize()) length = sample->GetSize();
  if (length > 0) std::memcpy(buffer, data, length);
  sample->SetActualDataLength(length);
  if (mark) mark(sample);
  hr = input->Receive(sample);
  sample->Release();
  return hr;
}

HRESULT CTestSource::Deliver(const std::string& bytes) {
  return RunOnStreamingThread(
      [&] { return DeliverOne(bytes.data(), static_cast<long>(bytes.size())); });
}

HRESULT CTestSource::DeliverTimed(const std::string& bytes, bool timed, REFERENCE_TIME start,
                                  REFERENCE_TIME stop, bool syncPoint) {
  return RunOnStreamingThread([&] {
    return DeliverOne(bytes.data(), static_cast<long>(bytes.size()), [&](IMediaSample* sample) {
      if (timed) sample->SetTime(&start, &stop);
      sample->SetSyncPoint(syncPoint ? TRUE : FALSE);
    });
  });
}

HRESULT CTestSource::DeliverMultiple(const std::vector<std::string>& samples, long* processed) {
  return RunOnStreamingThread([&] {
    IMemAllocator* allocator = m_Pin.Allocator();
    IMemInputPin* input = m_Pin.Input();
    if (allocator == nullptr || input == nullptr) return VFW_E_NOT_CONNECTED;
    std::vector<IMediaSample*> taken;
    HRESULT hr = S_OK;
    // Takes every sample before delivering any, so the allocator needs at least as many free
    // buffers as there are strings; otherwise GetBuffer waits for one held here.
    for (const std::string& bytes : samples) {
      IMediaSample* sample = nullptr;
      hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) break;
      BYTE* buffer = nullptr;
      sample->GetPointer(&buffer);
      std::memcpy(buffer, bytes.data(), bytes.size());
      sample->SetActualDataLength(static_cast<long>(bytes.size()));
      taken.push_back(sample);
    }
    if (SUCCEEDED(hr))
      hr = input->ReceiveMultiple(taken.data(), static_cast<long>(taken.size()), processed);
    for (IMediaSample* sample : taken) sample->Release();
    return hr;
  });
}

HRESULT CTestSource::DeliverEndOfStream() {
  return RunOnStreamingThread([&] {
    IPin* peer = m_Pin.Peer();
    return peer != nullptr ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
  });
}

// Queued like a sample, so it reaches the peer only after a Receive in progress has returned.
HRESULT CTestSource::BeginFlush() {
  return RunOnStreamingThread([&] {
    IPin* peer = m_Pin.Peer();
    return peer != nullptr ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
  });
}

HRESULT CTestSource::EndFlush() {
  return RunOnStreamingThread([&] {
    IPin* peer = m_Pin.Peer();
    return peer != nullptr ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
  });
}

void CTestSource::StartStreaming(long sampleBytes) {
  // Set before the flag, so the thread's first sample already has the new size.
  m_StreamBytes = sampleBytes;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStreaming = true;
  }
  m_cv.notify_all();
}

void CTestSource::StopStreaming() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStreaming = false;
  }
  // Waits until the sample in progress, if any, is done.
  RunOnStreamingThread([] { return S_OK; });
}

void CTestSource::StreamOnce(long sampleBytes) {
  IMemAllocator* allocator = m_Pin.Allocator();
  IMemInputPin* input = m_Pin.Input();
  if (allocator == nullptr || input == nullptr) {
    Sleep(1);
    return;
  }
  IMediaSample* sample = nullptr;
  if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) {
    Sleep(1);  // decommitted: the graph is stopped
    return;
  }
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  const std::uint64_t sequence = m_Delivered.load() + 1;
  // Fills whole words only: with 20 bytes it writes at 0 and 8 and leaves the last four as they
  // were.
  for (long i = 0; i + 8 <= sampleBytes; i += 8) std::memcpy(buffer + i, &sequence, 8);
  sample->SetActualDataLength(sampleBytes);
  const HRESULT hr = input->Receive(sample);
  sample->Release();
  // Advances even when Receive fails, so the count includes refused samples and the next one gets
  // a new number.
  m_Delivered = sequence;
  // S_FALSE counts as a failure too, though it is a success code.
  if (hr != S_OK) {
    m_Failures.fetch_add(1);
    m_LastFailure = hr;
  }
}

}  // namespace tams::test
