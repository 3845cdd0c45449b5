// What taking and returning a buffer costs, on the base layer's allocator
// and on Wine's CLSID_MemoryAllocator: one thread taking and returning a
// buffer, then two threads passing buffers as a streaming thread and a
// renderer do, beside the hand-over alone without any allocator (the floor
// of the two-thread figures).
//
//   bench_allocator.exe
//
// Prints, for run.sh (no targets: the figures are for reading):
//   result queue ns=...
//   result kind=ours|wines size=1316|65536 single_ns=... cap_mbs=... passed_ns=...
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <thread>

#include "base/ComPtr.h"
#include "base/MemAllocator.h"
#include "tests/support/SampleQueue.h"
#include "tools/bench/BenchClock.h"

namespace {

using tams::bench::Seconds;
using tams::test::CSampleQueue;

HRESULT CreateWines(IMemAllocator** ppAlloc) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(ppAlloc));
}

struct AllocatorKind {
  const char* name;
  HRESULT (*create)(IMemAllocator**);
  int pairs;  // Wine's is slow enough that fewer give as steady a figure
};
const AllocatorKind kKinds[] = {{"ours", tams::base::CreateMemAllocator, 2000000},
                                {"wines", CreateWines, 50000}};

bool MakeCommitted(const AllocatorKind& kind, tams::base::ComPtr<IMemAllocator>& alloc, LONG cb) {
  ALLOCATOR_PROPERTIES req{8, cb, 16, 0}, actual{};
  HRESULT hr = kind.create(alloc.put());
  if (SUCCEEDED(hr)) hr = alloc->SetProperties(&req, &actual);
  if (SUCCEEDED(hr)) hr = alloc->Commit();
  if (FAILED(hr)) std::fprintf(stderr, "%s: set-up failed 0x%08lx\n", kind.name, hr);
  return SUCCEEDED(hr);
}

double NanosecondsSince(double begin, int n) { return (Seconds() - begin) * 1e9 / n; }

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  {
    constexpr int m = 200000;
    CSampleQueue queue;
    std::thread consumer([&] {
      while (queue.Pop()) {
      }
    });
    IMediaSample* const pToken = reinterpret_cast<IMediaSample*>(16);
    const double t0 = Seconds();
    for (int i = 0; i < m; ++i) queue.Push(pToken);
    queue.Close();
    consumer.join();
    const double alone = NanosecondsSince(t0, m);
    std::printf("queue alone: %8.1f ns/sample\n", alone);
    std::printf("result queue ns=%.1f\n", alone);
  }
  int status = 0;
  for (const AllocatorKind& kind : kKinds) {
    for (LONG cb : {1316L, 65536L}) {
      tams::base::ComPtr<IMemAllocator> alloc;
      if (!MakeCommitted(kind, alloc, cb)) {
        status = 1;
        continue;
      }
      const int n = kind.pairs;
      double t0 = Seconds();
      for (int i = 0; i < n; ++i) {
        IMediaSample* pSample = nullptr;
        alloc->GetBuffer(&pSample, nullptr, nullptr, 0);
        pSample->Release();
      }
      const double single = NanosecondsSince(t0, n);

      CSampleQueue queue;
      std::thread consumer([&] {
        while (IMediaSample* pSample = queue.Pop()) pSample->Release();
      });
      const int m = n / 4;
      t0 = Seconds();
      for (int i = 0; i < m; ++i) {
        IMediaSample* pSample = nullptr;
        alloc->GetBuffer(&pSample, nullptr, nullptr, 0);
        queue.Push(pSample);
      }
      queue.Close();
      consumer.join();
      const double passed = NanosecondsSince(t0, m);
      std::printf(
          "%-5s %6ld B: one thread %8.1f ns/pair (%7.0f MB/s cap), two threads %8.1f ns/sample\n",
          kind.name, cb, single, cb / single * 1e3, passed);
      std::printf("result kind=%s size=%ld single_ns=%.1f cap_mbs=%.0f passed_ns=%.1f\n", kind.name,
                  cb, single, cb / single * 1e3, passed);
      alloc->Decommit();
    }
  }
  CoUninitialize();
  return status;
}
