// A push source for tests and the graph benchmark: one output pin that
// connects to any input pin, takes the allocator the input pin offers
// (GetAllocator first, as upstream filters do) and delivers samples through
// IMemInputPin on its own streaming thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/BaseFilter.h"
#include "base/OutputPin.h"

namespace tams::test {

class CTestSource;

class CTestOutputPin final : public base::CBaseOutputPin {
 public:
  CTestOutputPin(CTestSource* filter, CCritSec* lock, long bufferBytes);

  IPin* Peer() const { return m_pConnected; }

  HRESULT Run(REFERENCE_TIME tStart) override;

 protected:
  long BufferBytes() const override { return m_BufferBytes; }

 private:
  CTestSource* const m_pSource;
  const long m_BufferBytes;
};

class CTestSource final : public base::CBaseFilter {
 public:
  // With one reference. Samples hold up to `bufferBytes`.
  static CTestSource* Create(long bufferBytes = 65536);

  int GetPinCount() override { return 1; }
  base::CBasePin* GetPin(int n) override { return n == 0 ? &m_Pin : nullptr; }
  IPin* OutputPin() { return &m_Pin; }
  CTestOutputPin* Pin() { return &m_Pin; }

  // Each runs on the streaming thread and waits for its result.
  HRESULT Deliver(const std::string& bytes);  // one sample through Receive
  // The same with the sample's start and stop times set (when `timed`) and
  // its sync-point mark.
  HRESULT DeliverTimed(const std::string& bytes, bool timed, REFERENCE_TIME start,
                       REFERENCE_TIME stop, bool syncPoint);
  HRESULT DeliverMultiple(const std::vector<std::string>& samples, long* processed);
  HRESULT DeliverEndOfStream();
  HRESULT BeginFlush();
  HRESULT EndFlush();
  HRESULT RunOnStreamingThread(const std::function<HRESULT()>& work);

  // Queued on the streaming thread, not waited for, each time the graph
  // runs: a delivery loop of the caller's own that starts with the graph
  // (the benchmark's, which must add no call between GetBuffer and Receive).
  void SetOnRun(std::function<void()> work);

  // Free-running delivery of `sampleBytes`-sized samples on the streaming
  // thread; each sample is eight-byte words holding its sequence number,
  // counted from 1. Samples are taken only while the allocator gives them.
  void StartStreaming(long sampleBytes);
  void StopStreaming();
  std::uint64_t SamplesDelivered() const { return m_Delivered.load(); }
  std::uint64_t ReceiveFailures() const { return m_Failures.load(); }
  HRESULT LastFailure() const { return m_LastFailure.load(); }

 private:
  friend class CTestOutputPin;

  explicit CTestSource(long bufferBytes);
  ~CTestSource() override;
  void Running();
  void ThreadMain();
  // Samples come from the allocator with no time and no sync point; `mark`
  // sets them.
  HRESULT DeliverOne(const void* data, long length,
                     const std::function<void(IMediaSample*)>& mark = nullptr);
  void StreamOnce(long sampleBytes);

  CCritSec m_csFilter;
  CTestOutputPin m_Pin;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  std::function<void()> m_OnRun;
  bool m_bQuit = false;
  std::atomic<bool> m_bStreaming{false};
  std::atomic<long> m_StreamBytes{0};
  std::atomic<std::uint64_t> m_Delivered{0};
  std::atomic<std::uint64_t> m_Failures{0};
  std::atomic<HRESULT> m_LastFailure{S_OK};
  std::thread m_thread;
};

}  // namespace tams::test
