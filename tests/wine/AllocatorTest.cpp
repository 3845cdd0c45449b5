// The base layer's memory allocator under Wine. Contract cases run against
// ours and against Wine's CLSID_MemoryAllocator, so that what upstream
// filters see from Wine's is what they see from ours; cases where ours is
// deliberately stricter or does more run against ours alone.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/BaseObject.h"
#include "base/ComPtr.h"
#include "base/Handles.h"
#include "base/MemAllocator.h"
#include "tests/support/SampleQueue.h"

namespace {

using namespace std::chrono_literals;
using tams::base::CBaseObject;
using tams::test::CSampleQueue;

// Enters the multithreaded apartment before the first test and leaves it after the last. Threads
// the tests start do not call CoInitializeEx themselves; while this apartment exists they count as
// members of it, so they may use the same interface pointers.
class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
  void TearDown() override { CoUninitialize(); }
};
// googletest takes ownership of the environment, so nothing here deletes it. It has to be
// registered before RUN_ALL_TESTS, which the initialiser of a namespace-scope variable ensures;
// the variable itself is not read.
const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The base layer's COM pointer, by the name these tests use.
template <class T>
using Ptr = tams::base::ComPtr<T>;

// Has the same signature as tams::base::CreateMemAllocator, so that either one fits
// AllocatorKind::create.
HRESULT CreateWines(IMemAllocator** ppAlloc) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(ppAlloc));
}

struct AllocatorKind {
  // Becomes the suffix of the parameterised test names, so it must be unique among the kinds and
  // made of characters googletest accepts there.
  const char* name;
  // Hands over one reference through the pointer. It also serves as the kind's identity:
  // BlockedGetBufferIsWokenByRelease compares it to tell which allocator it has.
  HRESULT (*create)(IMemAllocator**);
};
const AllocatorKind kOurs{"Ours", tams::base::CreateMemAllocator};
const AllocatorKind kWines{"Wines", CreateWines};

// The braces rely on the field order of ALLOCATOR_PROPERTIES. The default alignment of 1 leaves
// the size unrounded, so a test that asks for 64 bytes gets exactly 64.
ALLOCATOR_PROPERTIES Props(LONG cBuffers, LONG cbBuffer, LONG cbAlign = 1, LONG cbPrefix = 0) {
  return {cBuffers, cbBuffer, cbAlign, cbPrefix};
}

// An allocator set up and committed, ready for GetBuffer.
void MakeCommitted(const AllocatorKind& kind, Ptr<IMemAllocator>& alloc, ALLOCATOR_PROPERTIES req) {
  // The ASSERT macros need a function that returns void, which is why the allocator comes back
  // through a parameter. A failure here is recorded and leaves this helper only, not the calling
  // test.
  ASSERT_HRESULT_SUCCEEDED(kind.create(alloc.put()));
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_HRESULT_SUCCEEDED(alloc->SetProperties(&req, &actual));
  ASSERT_HRESULT_SUCCEEDED(alloc->Commit());
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; if GetPointer
// fails, the caller gets whatever is in pb, which starts as null.
BYTE* PointerOf(IMediaSample* pSample) {
  BYTE* pb = nullptr;
  EXPECT_HRESULT_SUCCEEDED(pSample->GetPointer(&pb));
  return pb;
}

// Deadlock watchdog: a thread that never comes back cannot be joined, and a
// future of std::async would wait for it forever, so the run ends here.
template <class T>
void AwaitOrDie(std::future<T>& f, const char* what, std::chrono::seconds limit = 10s) {
  // Only waits and does not take the result, so the caller can still call get(). The future must
  // come from std::launch::async: a deferred one would not become ready by waiting.
  if (f.wait_for(limit) == std::future_status::ready) return;
  ADD_FAILURE() << "deadlock: " << what;
  std::printf("[  FAILED  ] deadlock: %s\n", what);
  std::fflush(stdout);
  // Ends the process without unwinding, so no destructor of a future gets the chance to wait for
  // the stuck thread. The non-zero code marks the run as failed, and stdout is flushed beforehand
  // so that the message is not lost.
  ExitProcess(3);
}

// Returns once `done()` holds, yielding meanwhile. Only a condition that
// never comes ends the run, as a deadlock.
template <class F>
void AwaitCondition(F done, const char* what) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  // The condition is tested before the clock, so one that comes true late, for instance after this
  // thread was held up for longer than the limit, still counts as met.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "deadlock: " << what;
      std::printf("[  FAILED  ] deadlock: %s\n", what);
      std::fflush(stdout);
      ExitProcess(3);
    }
    std::this_thread::yield();
  }
}

// Returns once `count` callers are counted as waiting in our allocator's
// GetBuffer: from then each sleeps until a release or a decommit wakes it.
void AwaitWaiters(IMemAllocator* pAlloc, LONG count) {
  // An unchecked downcast: the pointer must come from tams::base::CreateMemAllocator. With Wine's
  // allocator it would read another object's memory, so tests that run on both kinds must check
  // the kind first.
  const auto* pOurs = static_cast<const tams::base::CMemAllocator*>(pAlloc);
  AwaitCondition([pOurs, count] { return pOurs->Waiters() >= count; }, "a waiter never blocked");
}

// A thread that asks for a buffer, waiting as long as it takes; its future
// gives the result and the buffer it was handed (given back at once).
std::future<std::pair<HRESULT, BYTE*>> WaitForBuffer(IMemAllocator* pAlloc) {
  // The lambda holds a plain pointer without a reference, so the caller must keep the allocator
  // alive until the future is ready. std::launch::async gives the wait a thread of its own; a
  // deferred call would run inside get() on the thread that is meant to release the buffer.
  return std::async(std::launch::async, [pAlloc] {
    IMediaSample* pSample = nullptr;
    const HRESULT hr = pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0);
    BYTE* pb = nullptr;
    if (pSample) {
      pSample->GetPointer(&pb);
      pSample->Release();
    }
    // The buffer is already back in the pool, so the pointer is good only for comparing addresses.
    // It is null if no sample was handed out.
    return std::make_pair(hr, pb);
  });
}

class BothAllocators : public ::testing::TestWithParam<AllocatorKind> {
 protected:
  const AllocatorKind& Kind() const { return GetParam(); }
};

// The prefix is empty, so the tests are named BothAllocators.CommitStateRules/Ours and so on; each
// TEST_P in this suite runs once per kind.
INSTANTIATE_TEST_SUITE_P(, BothAllocators, ::testing::Values(kOurs, kWines),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Properties -------------------------------------------------------------

struct PropsCase {
  const char* what;
  ALLOCATOR_PROPERTIES request;
  // Expected from SetProperties. When it is a failure code, the test skips the commit, and the two
  // fields below it are not looked at.
  HRESULT hrSet;
  LONG cbActual;     // reported buffer size when set
  HRESULT hrCommit;  // when set
};

// An accepted size is reported as a multiple of the alignment: 1000 with 16 becomes 63 * 16 =
// 1008, and 100 with 64 becomes 128. LONG_MAX with 16 would round to 2147483648, one more than a
// LONG holds. The last row asks for 2^20 buffers of 2^30 bytes, 2^50 in all: the numbers are valid
// one by one, so the refusal comes from Commit and not from SetProperties.
const PropsCase kPropsCases[] = {
    {"plain", {2, 1000, 1, 0}, S_OK, 1000, S_OK},
    {"size rounded to align", {2, 1000, 16, 0}, S_OK, 1008, S_OK},
    {"prefix not a multiple of align", {3, 100, 64, 5}, S_OK, 128, S_OK},
    {"page aligned with prefix", {2, 1316, 4096, 100}, S_OK, 4096, S_OK},
    {"one byte", {1, 1, 8, 7}, S_OK, 8, S_OK},
    {"align zero", {2, 1000, 0, 0}, VFW_E_BADALIGN, 0, S_OK},
    {"align three", {2, 1000, 3, 0}, VFW_E_BADALIGN, 0, S_OK},
    {"align negative", {2, 1000, -4, 0}, VFW_E_BADALIGN, 0, S_OK},
    {"negative count", {-1, 1000, 1, 0}, E_INVALIDARG, 0, S_OK},
    {"negative size", {2, -5, 1, 0}, E_INVALIDARG, 0, S_OK},
    {"negative prefix", {2, 1000, 1, -1}, E_INVALIDARG, 0, S_OK},
    {"rounding past LONG", {1, LONG_MAX, 16, 0}, E_INVALIDARG, 0, S_OK},
    {"no buffers", {0, 1000, 1, 0}, S_OK, 1000, VFW_E_SIZENOTSET},
    {"empty buffers", {2, 0, 1, 0}, S_OK, 0, VFW_E_SIZENOTSET},
    {"more than memory", {1 << 20, 1 << 30, 1, 0}, S_OK, 1 << 30, E_OUTOFMEMORY},
};

TEST(AllocatorProperties, TableOfRequests) {
  for (const PropsCase& c : kPropsCases) {
    SCOPED_TRACE(c.what);
    Ptr<IMemAllocator> alloc;
    ASSERT_HRESULT_SUCCEEDED(tams::base::CreateMemAllocator(alloc.put()));
    // A refused request leaves the previous properties in force.
    ALLOCATOR_PROPERTIES before = Props(4, 64), actual{};
    // No refused row in the table asks for 4 buffers or 64 bytes, so finding both values
    // afterwards shows that nothing of the refused request was stored.
    ASSERT_EQ(S_OK, alloc->SetProperties(&before, &actual));

    ALLOCATOR_PROPERTIES req = c.request;
    // Cleared so that the values checked below can only come from the call under test, not from
    // the setup.
    actual = {};
    EXPECT_EQ(c.hrSet, alloc->SetProperties(&req, &actual));
    ALLOCATOR_PROPERTIES now{};
    ASSERT_EQ(S_OK, alloc->GetProperties(&now));
    if (FAILED(c.hrSet)) {
      EXPECT_EQ(64, now.cbBuffer);
      EXPECT_EQ(4, now.cBuffers);
      continue;
    }
    EXPECT_EQ(c.request.cBuffers, actual.cBuffers);
    EXPECT_EQ(c.cbActual, actual.cbBuffer);
    EXPECT_EQ(c.request.cbAlign, actual.cbAlign);
    EXPECT_EQ(c.request.cbPrefix, actual.cbPrefix);
    // Comparing raw bytes works because the structure is four LONGs with no padding. It shows that
    // GetProperties reports what SetProperties answered.
    EXPECT_EQ(0, std::memcmp(&actual, &now, sizeof now));

    EXPECT_EQ(c.hrCommit, alloc->Commit());
    // A refused commit must leave the allocator uncommitted, otherwise the next SetProperties
    // would answer VFW_E_ALREADY_COMMITTED.
    if (c.hrCommit != S_OK) {
      // Still usable after a refused commit.
      ALLOCATOR_PROPERTIES small = Props(1, 16);
      EXPECT_EQ(S_OK, alloc->SetProperties(&small, &actual));
      EXPECT_EQ(S_OK, alloc->Commit());
      EXPECT_EQ(S_OK, alloc->Decommit());
      continue;
    }

    // Every buffer: data aligned, its full size and its prefix writable
    // without touching another buffer.
    std::vector<Ptr<IMediaSample>> samples(actual.cBuffers);
    // The whole pool is held at once; only then can the fill below show two buffers that overlap.
    for (auto& s : samples) ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));
    for (size_t i = 0; i < samples.size(); ++i) {
      BYTE* pb = PointerOf(samples[i].get());
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(pb) % actual.cbAlign);
      EXPECT_EQ(actual.cbBuffer, samples[i]->GetSize());
      EXPECT_EQ(actual.cbBuffer, samples[i]->GetActualDataLength());
      // The prefix lies directly before the pointer the sample reports. It gets a value that no
      // data fill uses (those are 1 to 3 here), so a prefix that reached into the buffer before it
      // would show up there as 0xEE.
      std::memset(pb - actual.cbPrefix, 0xEE, actual.cbPrefix);
      std::memset(pb, static_cast<int>(i + 1), actual.cbBuffer);
    }
    // A second pass, after all the writing: checking inside the first loop would miss a later
    // buffer's fill that ran into an earlier one.
    for (size_t i = 0; i < samples.size(); ++i) {
      const BYTE* pb = PointerOf(samples[i].get());
      for (LONG b = 0; b < actual.cbBuffer; ++b)
        ASSERT_EQ(i + 1, pb[b]) << "buffer " << i << " byte " << b;
    }
    // Every sample goes home before the decommit, so the pool can be freed there and then.
    // Decommitting with samples out has tests of its own.
    samples.clear();
    EXPECT_EQ(S_OK, alloc->Decommit());
  }
}

TEST(AllocatorProperties, NullPointersAndSharedStructure) {
  Ptr<IMemAllocator> alloc;
  ASSERT_HRESULT_SUCCEEDED(tams::base::CreateMemAllocator(alloc.put()));
  ALLOCATOR_PROPERTIES props = Props(2, 100, 32, 0);
  EXPECT_EQ(E_POINTER, alloc->SetProperties(&props, nullptr));
  EXPECT_EQ(E_POINTER, alloc->SetProperties(nullptr, &props));
  EXPECT_EQ(E_POINTER, alloc->GetProperties(nullptr));
  // The request has to be read completely before the answer is written, as both are the same
  // memory. 100 bytes at an alignment of 32 come back as 4 * 32 = 128.
  EXPECT_EQ(S_OK, alloc->SetProperties(&props, &props));  // request and answer in one
  EXPECT_EQ(128, props.cbBuffer);
  // A value that is neither null nor a real sample, so that the check below proves the failed call
  // itself wrote null.
  IMediaSample* pSample = reinterpret_cast<IMediaSample*>(1);
  // The allocator is not committed here, so this also fixes the order of the checks: the null
  // pointer is reported before the missing commit.
  EXPECT_EQ(E_POINTER, alloc->GetBuffer(nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&pSample, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, pSample);
}

TEST(AllocatorProperties, CommitBeforeAnyPropertiesIsSizeNotSet) {
  Ptr<IMemAllocator> alloc;
  ASSERT_HRESULT_SUCCEEDED(tams::base::CreateMemAllocator(alloc.put()));
  // Filled with -1 so that the zeros below must have been written by GetProperties. They mean no
  // count and no size yet, which is why Commit is refused.
  ALLOCATOR_PROPERTIES props{-1, -1, -1, -1};
  EXPECT_EQ(S_OK, alloc->GetProperties(&props));
  EXPECT_EQ(0, props.cBuffers);
  EXPECT_EQ(0, props.cbBuffer);
  EXPECT_EQ(VFW_E_SIZENOTSET, alloc->Commit());
}

// --- Commit and decommit ------------------------------------------------------

TEST_P(BothAllocators, CommitStateRules) {
  Ptr<IMemAllocator> alloc;
  ASSERT_HRESULT_SUCCEEDED(Kind().create(alloc.put()));
  ALLOCATOR_PROPERTIES req = Props(2, 256, 16), actual{};
  IMediaSample* pSample = reinterpret_cast<IMediaSample*>(1);
  // No properties are set yet either; the answer concerns the missing commit alone.
  EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&pSample, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, pSample);
  ASSERT_EQ(S_OK, alloc->SetProperties(&req, &actual));
  EXPECT_EQ(S_OK, alloc->Decommit());  // not committed: nothing to do
  ASSERT_EQ(S_OK, alloc->Commit());
  // Committing twice is no error, so a caller need not know whether someone else has already
  // committed.
  EXPECT_EQ(S_OK, alloc->Commit());
  EXPECT_EQ(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&req, &actual));
  // This request is wrong in two ways, its alignment and its moment. The committed state must be
  // reported first, so the answer is not VFW_E_BADALIGN.
  ALLOCATOR_PROPERTIES badAlign = Props(2, 256, 3);
  EXPECT_EQ(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&badAlign, &actual));
  EXPECT_EQ(S_OK, alloc->Decommit());
  EXPECT_EQ(S_OK, alloc->Decommit());
  EXPECT_EQ(S_OK, alloc->SetProperties(&req, &actual));
}

TEST_P(BothAllocators, SamplesOutAtDecommitStayValidUntilReturned) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(Kind(), alloc, Props(2, 4096, 16));
  Ptr<IMediaSample> held;
  ASSERT_EQ(S_OK, alloc->GetBuffer(held.put(), nullptr, nullptr, 0));
  // Succeeds although a sample is out. The allocator stops handing out buffers at once, but the
  // memory has to stay until that sample is returned.
  ASSERT_EQ(S_OK, alloc->Decommit());

  Ptr<IMediaSample> none;
  EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(none.put(), nullptr, nullptr, 0));
  ALLOCATOR_PROPERTIES req = Props(1, 16), actual{};
  EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, alloc->SetProperties(&req, &actual));
  // The held buffer is still the filter's to use in full.
  std::memset(PointerOf(held.get()), 0x5A, held->GetSize());
  EXPECT_EQ(S_OK, held->SetActualDataLength(100));

  // The last sample coming home completes the decommit. Only from then on may the properties
  // change, as the same request that was refused above now shows.
  held.reset();
  EXPECT_EQ(S_OK, alloc->SetProperties(&req, &actual));
}

TEST_P(BothAllocators, RecommitWithSamplesOutReusesTheBuffers) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(Kind(), alloc, Props(2, 512));
  Ptr<IMediaSample> a, b, c;
  ASSERT_EQ(S_OK, alloc->GetBuffer(a.put(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, alloc->Decommit());
  // Commits while one buffer of the earlier commit is still out. The pool must stay at two buffers
  // in total, not gain two new ones beside the one held.
  ASSERT_EQ(S_OK, alloc->Commit());
  ASSERT_EQ(S_OK, alloc->GetBuffer(b.put(), nullptr, nullptr, 0));
  // With a and b out, both buffers are in use. A pool made anew at the second commit would still
  // have one to give here.
  EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(c.put(), nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_NE(PointerOf(a.get()), PointerOf(b.get()));
  // Taken before the reset, since the sample may not be touched once its reference is gone.
  BYTE* pbA = PointerOf(a.get());
  a.reset();
  ASSERT_EQ(S_OK, alloc->GetBuffer(c.put(), nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_EQ(pbA, PointerOf(c.get()));
}

TEST(AllocatorLifetime, CyclesAndFinalReleaseLeaveNothingAlive) {
  // The counter is process-wide, so the test compares against its value at the start and does not
  // expect zero.
  const long before = CBaseObject::LiveObjects();
  {
    Ptr<IMemAllocator> alloc;
    ASSERT_HRESULT_SUCCEEDED(tams::base::CreateMemAllocator(alloc.put()));
    for (LONG round = 1; round <= 40; ++round) {
      // Varies count, size and alignment together: 1 to 5 buffers, 100 to 4000 bytes, alignments 1
      // to 128. Round 7, for example, asks for 3 buffers of 700 bytes at an alignment of 128.
      ALLOCATOR_PROPERTIES req = Props(round % 5 + 1, 100 * round, 1 << (round % 8)), actual{};
      ASSERT_EQ(S_OK, alloc->SetProperties(&req, &actual));
      ASSERT_EQ(S_OK, alloc->Commit());
      // One object for the allocator and one for each buffer's sample; they exist from the commit
      // on, before any is handed out.
      EXPECT_EQ(before + 1 + req.cBuffers, CBaseObject::LiveObjects());
      Ptr<IMediaSample> s;
      ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));
      // Odd rounds have every sample home, so Decommit itself frees the pool. In even rounds that
      // falls to the last return, the reset after Decommit. Both ways must end at the same count.
      if (round % 2) s.reset();  // half the rounds decommit with a sample out
      ASSERT_EQ(S_OK, alloc->Decommit());
      s.reset();
      EXPECT_EQ(before + 1, CBaseObject::LiveObjects()) << "round " << round;
    }
  }
  EXPECT_EQ(before, CBaseObject::LiveObjects());
}

// Wine's frees the buffers here, under the sample still held.
TEST(AllocatorLifetime, SampleKeepsItsAllocatorAlive) {
  const long before = CBaseObject::LiveObjects();
  // Declared outside the inner block so that it outlives the test's reference to the allocator.
  Ptr<IMediaSample> held;
  {
    Ptr<IMemAllocator> alloc;
    MakeCommitted(kOurs, alloc, Props(2, 1024));
    ASSERT_EQ(S_OK, alloc->GetBuffer(held.put(), nullptr, nullptr, 0));
  }
  // The host let go of the committed allocator; the sample still works.
  std::memset(PointerOf(held.get()), 1, held->GetSize());
  EXPECT_EQ(S_OK, held->SetActualDataLength(10));
  // This one release must free the samples, the buffers and the allocator behind them, though
  // nobody called Decommit.
  held.reset();
  EXPECT_EQ(before, CBaseObject::LiveObjects());
}

// A buffer that several hold comes home with its last holder, and once: in
// turn, and with the last two letting go at the same moment on two threads.
TEST_P(BothAllocators, BufferComesHomeWithItsLastHolderOnce) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(Kind(), alloc, Props(1, 64));
  // Counts only objects of the base layer. In the run against Wine's allocator the comparison at
  // the end therefore just shows that the count did not move.
  const long live = CBaseObject::LiveObjects();
  // The one buffer is free: it can be had once, and not a second time.
  auto homeOnce = [&alloc] {
    // Both pointers let go when the lambda returns, so the check leaves the pool as it found it. A
    // buffer put back twice would let the second call succeed as well.
    Ptr<IMediaSample> first, second;
    return alloc->GetBuffer(first.put(), nullptr, nullptr, AM_GBF_NOWAIT) == S_OK &&
           alloc->GetBuffer(second.put(), nullptr, nullptr, AM_GBF_NOWAIT) == VFW_E_TIMEOUT;
  };

  for (const int holders : {1, 2, 3}) {
    SCOPED_TRACE(holders);
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(S_OK, alloc->GetBuffer(&pSample, nullptr, nullptr, AM_GBF_NOWAIT));
    // GetBuffer already gave one reference, so one fewer is added than there are holders.
    for (int i = 1; i < holders; ++i) pSample->AddRef();
    // Lets go one at a time and tries for the buffer after each step but the last. With three
    // holders, left runs 2, 1, and both attempts must time out.
    for (int left = holders - 1; left > 0; --left) {
      pSample->Release();
      Ptr<IMediaSample> early;
      EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(early.put(), nullptr, nullptr, AM_GBF_NOWAIT))
          << "home while " << left << " still hold it";
    }
    pSample->Release();
    EXPECT_TRUE(homeOnce());
  }

  // Yielding, not spinning, so that a loaded machine still runs all three.
  constexpr int kRounds = 1000;
  std::atomic<IMediaSample*> shared{nullptr};
  // round starts a round for the two holders, and released tells the main loop that both have
  // finished with it.
  std::atomic<int> round{0}, released{0};
  int notHomeOnce = 0;
  // The whole exchange runs on a thread of its own, so that this one stays free to act as watchdog
  // if the exchange hangs.
  auto rounds = std::async(std::launch::async, [&] {
    auto holder = [&] {
      for (int r = 1; r <= kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        shared.load()->Release();
        // Counted only after Release has returned, so a value of 2 means that both calls are over
        // and the buffer must be home.
        ++released;
      }
    };
    std::thread a(holder), b(holder);
    for (int r = 1; r <= kRounds; ++r) {
      IMediaSample* pSample = nullptr;
      // Blocks, and the watchdog fires, if an earlier round kept the buffer.
      if (alloc->GetBuffer(&pSample, nullptr, nullptr, 0) != S_OK) std::abort();
      // The two references belong to the two holders from here on; this thread keeps none and must
      // not use the sample once the round starts.
      pSample->AddRef();  // two holders, one per thread
      shared.store(pSample);
      // Sample and counter must be in place before round changes, because that store sets the
      // holders off. Clearing the counter afterwards could wipe out a release already counted, and
      // the loop below would wait forever.
      released.store(0);
      round.store(r);
      while (released.load() < 2) std::this_thread::yield();
      if (!homeOnce()) ++notHomeOnce;
    }
    a.join();
    b.join();
  });
  AwaitOrDie(rounds, "two holders letting go at once", 60s);
  EXPECT_EQ(0, notHomeOnce);
  // Had either holder destroyed or leaked the sample, the count would differ from the one taken
  // after the commit.
  EXPECT_EQ(live, CBaseObject::LiveObjects());
  alloc->Decommit();
}

// --- Waiting for a buffer -------------------------------------------------------

TEST_P(BothAllocators, NoWaitWhenAllOutIsTimeout) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(Kind(), alloc, Props(2, 64));
  Ptr<IMediaSample> a, b;
  ASSERT_EQ(S_OK, alloc->GetBuffer(a.put(), nullptr, nullptr, AM_GBF_NOWAIT));
  ASSERT_EQ(S_OK, alloc->GetBuffer(b.put(), nullptr, nullptr, AM_GBF_NOWAIT));
  // A non-null start value shows that the call clears the pointer on a timeout too.
  IMediaSample* pNone = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(&pNone, nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_EQ(nullptr, pNone);
  alloc->Decommit();
}

TEST_P(BothAllocators, BlockedGetBufferIsWokenByRelease) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(Kind(), alloc, Props(1, 64));
  Ptr<IMediaSample> held;
  ASSERT_EQ(S_OK, alloc->GetBuffer(held.put(), nullptr, nullptr, 0));
  BYTE* pbHeld = PointerOf(held.get());

  auto waiter = WaitForBuffer(alloc.get());
  // Wine's shows no sign of a caller asleep: for it this proves the hand-over
  // to a waiting GetBuffer, whenever that began; ours proves the wake-up.
  if (Kind().create == kOurs.create) AwaitWaiters(alloc.get(), 1);
  // While the only buffer is held, the call must not have returned, whether or not the thread has
  // reached its wait yet.
  EXPECT_NE(std::future_status::ready, waiter.wait_for(0ms)) << "GetBuffer did not wait";
  held.reset();
  AwaitOrDie(waiter, "release did not wake the waiter");
  const auto [hr, pb] = waiter.get();
  EXPECT_EQ(S_OK, hr);
  // The pool has a single buffer, so the waiter must get the very one just released.
  EXPECT_EQ(pbHeld, pb);
  alloc->Decommit();
}

// Wine's fails this: it answers a lone sleeper VFW_E_TIMEOUT and leaves
// several asleep for good, so a stop could hang a streaming thread.
TEST(AllocatorWaiting, DecommitWakesEveryBlockedGetBuffer) {
  // One and then several sleepers: waking just one thread would pass the first round and leave
  // three asleep in the second.
  for (int waiters : {1, 4}) {
    SCOPED_TRACE(waiters);
    Ptr<IMemAllocator> alloc;
    MakeCommitted(kOurs, alloc, Props(1, 64));
    Ptr<IMediaSample> held;
    ASSERT_EQ(S_OK, alloc->GetBuffer(held.put(), nullptr, nullptr, 0));
    IMemAllocator* pAlloc = alloc.get();
    std::vector<std::future<std::pair<HRESULT, IMediaSample*>>> futures;
    for (int i = 0; i < waiters; ++i) {
      futures.push_back(std::async(std::launch::async, [pAlloc] {
        // Not null at the start, so the null checked later must have been written by the call on
        // its failing path.
        IMediaSample* pSample = reinterpret_cast<IMediaSample*>(1);
        const HRESULT hr = pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0);
        return std::make_pair(hr, pSample);
      }));
    }
    // Every thread must be asleep before the decommit. One that came later would be turned away at
    // the door and prove nothing about waking.
    AwaitWaiters(alloc.get(), waiters);
    ASSERT_EQ(S_OK, alloc->Decommit());
    for (auto& f : futures) {
      AwaitOrDie(f, "decommit did not wake a waiter");
      const auto [hr, pSample] = f.get();
      EXPECT_EQ(VFW_E_NOT_COMMITTED, hr);
      EXPECT_EQ(nullptr, pSample);
    }
  }
}

// A stop followed at once by a pause: the streaming thread that was waiting
// must still hear of the stop.
TEST(AllocatorWaiting, DecommitThenCommitStillReleasesTheSleeper) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(kOurs, alloc, Props(1, 64));
  Ptr<IMediaSample> held;
  ASSERT_EQ(S_OK, alloc->GetBuffer(held.put(), nullptr, nullptr, 0));
  IMemAllocator* pAlloc = alloc.get();
  // The plain pointer suffices because alloc outlives the future, whose destructor waits for the
  // thread.
  auto waiter = std::async(std::launch::async, [pAlloc] {
    IMediaSample* pSample = nullptr;
    const HRESULT hr = pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0);
    if (pSample) pSample->Release();
    return hr;
  });
  AwaitWaiters(alloc.get(), 1);
  ASSERT_EQ(S_OK, alloc->Decommit());
  // By the time the sleeper runs, the allocator may be committed again, so looking only at the
  // present state would not tell it that a decommit happened.
  ASSERT_EQ(S_OK, alloc->Commit());
  // Makes a buffer available as well. A sleeper that had missed the decommit would now get it and
  // return S_OK, so the expected code separates the two cases.
  held.reset();
  AwaitOrDie(waiter, "the sleeper missed the decommit");
  EXPECT_EQ(VFW_E_NOT_COMMITTED, waiter.get());
  alloc->Decommit();
}

// --- Sample fields --------------------------------------------------------------

TEST_P(BothAllocators, SampleTimesAndFlags) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(Kind(), alloc, Props(1, 100));
  Ptr<IMediaSample> s;
  ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));

  REFERENCE_TIME t0 = -7, t1 = -7;
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&t0, &t1));
  REFERENCE_TIME start = 50, stop = 90;
  EXPECT_EQ(S_OK, s->SetTime(&start, &stop));
  EXPECT_EQ(S_OK, s->GetTime(&t0, &t1));
  EXPECT_EQ(50, t0);
  EXPECT_EQ(90, t1);
  // With a start alone, GetTime still succeeds, but with its own code, and gives start + 1 as the
  // stop: 50 becomes 50 to 51.
  EXPECT_EQ(S_OK, s->SetTime(&start, nullptr));
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&t0, &t1));
  EXPECT_EQ(50, t0);
  EXPECT_EQ(51, t1);
  EXPECT_EQ(S_OK, s->SetTime(nullptr, &stop));  // no start: no times
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&t0, &t1));

  EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&t0, &t1));
  // Unlike SetTime, SetMediaTime takes both values or neither. The refused call must not store the
  // start, which the next line checks.
  EXPECT_EQ(E_POINTER, s->SetMediaTime(&start, nullptr));
  EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&t0, &t1));
  EXPECT_EQ(S_OK, s->SetMediaTime(&start, &stop));
  EXPECT_EQ(S_OK, s->GetMediaTime(&t0, &t1));
  EXPECT_EQ(50, t0);
  EXPECT_EQ(90, t1);
  EXPECT_EQ(S_OK, s->SetMediaTime(nullptr, nullptr));
  EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&t0, &t1));

  // Pairs each flag's getter with its setter so that one loop can test all three. The calling
  // convention is part of the pointer type and has to match the interface's methods.
  struct Flag {
    const char* name;
    HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
    HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
  };
  const Flag flags[] = {
      {"sync point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
      {"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
      {"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    // The ->* operator needs a plain pointer on its left side.
    IMediaSample* p = s.get();
    EXPECT_EQ(S_FALSE, (p->*f.is)());
    EXPECT_EQ(S_OK, (p->*f.set)(TRUE));
    EXPECT_EQ(S_OK, (p->*f.is)());
    // With one flag set, the others must still read as clear, which shows that the flags do not
    // share storage.
    for (const Flag& other : flags) {
      if (&other != &f) {
        EXPECT_EQ(S_FALSE, (p->*other.is)()) << other.name;
      }
    }
    EXPECT_EQ(S_OK, (p->*f.set)(FALSE));
    EXPECT_EQ(S_FALSE, (p->*f.is)());
  }

  EXPECT_EQ(100, s->GetActualDataLength());
  // Lengths from 0 to the buffer size of 100 are allowed. 101 and -1 get the same error, and a
  // refused call leaves the earlier length in place.
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(101));
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(-1));
  EXPECT_EQ(100, s->GetActualDataLength());
  EXPECT_EQ(S_OK, s->SetActualDataLength(0));
  EXPECT_EQ(0, s->GetActualDataLength());
  EXPECT_EQ(S_OK, s->SetActualDataLength(100));
  alloc->Decommit();
}

TEST_P(BothAllocators, SampleMediaTypeIsACopy) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(Kind(), alloc, Props(1, 100));
  Ptr<IMediaSample> s;
  ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));

  // Must be overwritten with null even though S_FALSE is a success code, so a caller may test
  // either the result or the pointer.
  AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(S_FALSE, s->GetMediaType(&pmt));
  EXPECT_EQ(nullptr, pmt);

  BYTE format[24];
  // The values 0, 3, ... 69 all fit a byte, and apart from the first none is zero, so the wipe
  // below would show in a sample that had kept only the pointer.
  for (int i = 0; i < 24; ++i) format[i] = static_cast<BYTE>(i * 3);
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = MEDIASUBTYPE_MPEG2_TRANSPORT;
  mt.lSampleSize = 188;
  mt.formattype = FORMAT_None;
  mt.cbFormat = sizeof format;
  mt.pbFormat = format;
  ASSERT_EQ(S_OK, s->SetMediaType(&mt));
  std::memset(format, 0, sizeof format);  // the sample kept its own copy

  // Asks twice, because the first round damages its copy: byte 0 must read 0 again in the second
  // round, not 0xFF.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(S_OK, s->GetMediaType(&pmt));
    ASSERT_NE(nullptr, pmt);
    EXPECT_EQ(MEDIATYPE_Stream, pmt->majortype);
    EXPECT_EQ(MEDIASUBTYPE_MPEG2_TRANSPORT, pmt->subtype);
    EXPECT_EQ(188u, pmt->lSampleSize);
    ASSERT_EQ(sizeof format, pmt->cbFormat);
    ASSERT_NE(format, pmt->pbFormat);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(i * 3, pmt->pbFormat[i]);
    pmt->pbFormat[0] = 0xFF;  // the caller's copy is the caller's
    // The caller owns two blocks, the structure and the format it points to. The format goes
    // first, since its address is held in the structure.
    CoTaskMemFree(pmt->pbFormat);
    CoTaskMemFree(pmt);
  }

  EXPECT_EQ(S_OK, s->SetMediaType(nullptr));
  EXPECT_EQ(S_FALSE, s->GetMediaType(&pmt));
  EXPECT_EQ(nullptr, pmt);
  alloc->Decommit();
}

// Wine's keeps a returned sample's data length; an upstream filter that sets
// it only when short would then send stale lengths. Ours starts each buffer
// afresh.
TEST(AllocatorSamples, ReusedSampleStartsAfresh) {
  Ptr<IMemAllocator> alloc;
  MakeCommitted(kOurs, alloc, Props(1, 100));
  Ptr<IMediaSample> s;
  ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));
  REFERENCE_TIME start = 1, stop = 2;
  // Every field the sample can carry is given a value other than its starting one, so that
  // anything left over shows after the return.
  s->SetTime(&start, &stop);
  s->SetMediaTime(&start, &stop);
  s->SetSyncPoint(TRUE);
  s->SetPreroll(TRUE);
  s->SetDiscontinuity(TRUE);
  s->SetActualDataLength(7);
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  s->SetMediaType(&mt);
  s.reset();

  // The pool holds a single buffer, so this is the sample just returned. Its length must read as
  // the full 100 again, not 7.
  ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&start, &stop));
  EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&start, &stop));
  EXPECT_EQ(S_FALSE, s->IsSyncPoint());
  EXPECT_EQ(S_FALSE, s->IsPreroll());
  EXPECT_EQ(S_FALSE, s->IsDiscontinuity());
  EXPECT_EQ(100, s->GetActualDataLength());
  AM_MEDIA_TYPE* pmt = nullptr;
  EXPECT_EQ(S_FALSE, s->GetMediaType(&pmt));
  alloc->Decommit();
}

TEST(AllocatorSamples, MediaSample2Properties) {
  Ptr<IMemAllocator> alloc;
  // 100 bytes at an alignment of 16 become 7 * 16 = 112, the size that the checks on cbBuffer and
  // on a length of 113 rely on.
  MakeCommitted(kOurs, alloc, Props(1, 100, 16));
  Ptr<IMediaSample> s;
  ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));
  Ptr<IMediaSample2> s2;
  ASSERT_EQ(S_OK, s->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(s2.put())));

  REFERENCE_TIME start = 10, stop = 20;
  s->SetTime(&start, &stop);
  s->SetSyncPoint(TRUE);
  s->SetActualDataLength(40);
  // Zeroed, so the cbData checked after the call is the sample's own answer and not an echo of the
  // input.
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(S_OK, s2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
  EXPECT_EQ(sizeof props, props.cbData);
  // Setting both times marks both as valid, and the sync point appears as the splice point flag.
  // No other flag may be present.
  EXPECT_EQ(DWORD(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID),
            props.dwSampleFlags);
  EXPECT_EQ(40, props.lActual);
  EXPECT_EQ(10, props.tStart);
  EXPECT_EQ(20, props.tStop);
  EXPECT_EQ(PointerOf(s.get()), props.pbBuffer);
  EXPECT_EQ(112, props.cbBuffer);

  // A shorter, older structure is filled only as far as it goes.
  DWORD shortProps[3] = {0, 0xAAAAAAAA, 0xAAAAAAAA};
  ASSERT_EQ(S_OK, s2->GetProperties(2 * sizeof(DWORD), reinterpret_cast<BYTE*>(shortProps)));
  EXPECT_EQ(2 * sizeof(DWORD), shortProps[0]);
  EXPECT_EQ(0xAAAAAAAAu, shortProps[2]);

  // The flags replace the old ones and are not merged in: without the splice point flag the sync
  // point goes, and a start marked valid without a stop leaves the sample with no stop time.
  props.dwSampleFlags = AM_SAMPLE_PREROLL | AM_SAMPLE_TIMEVALID;
  props.tStart = 77;
  props.lActual = 5;
  ASSERT_EQ(S_OK, s2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
  EXPECT_EQ(S_OK, s->IsPreroll());
  EXPECT_EQ(S_FALSE, s->IsSyncPoint());
  EXPECT_EQ(5, s->GetActualDataLength());
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&start, &stop));
  EXPECT_EQ(77, start);

  // Each bad request starts from the properties just accepted and changes one field, so the error
  // can only come from that field.
  AM_SAMPLE2_PROPERTIES bad = props;
  bad.lActual = 113;
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s2->SetProperties(sizeof bad, reinterpret_cast<BYTE*>(&bad)));
  bad = props;
  bad.pbBuffer += 1;  // a sample's buffer cannot be moved
  EXPECT_EQ(E_INVALIDARG, s2->SetProperties(sizeof bad, reinterpret_cast<BYTE*>(&bad)));
  bad = props;
  // The structure's own size field says 4 while the call passes the full size; the mismatch is
  // refused.
  bad.cbData = 4;
  EXPECT_EQ(E_INVALIDARG, s2->SetProperties(sizeof bad, reinterpret_cast<BYTE*>(&bad)));
  EXPECT_EQ(5, s->GetActualDataLength());

  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  // The flag tells the sample to take the media type from pMediaType; mt stays the test's own.
  props.dwSampleFlags = AM_SAMPLE_TYPECHANGED;
  props.pMediaType = &mt;
  ASSERT_EQ(S_OK, s2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
  AM_MEDIA_TYPE* pmt = nullptr;
  ASSERT_EQ(S_OK, s->GetMediaType(&pmt));
  EXPECT_EQ(MEDIATYPE_Audio, pmt->majortype);
  // The type was set without a format block, so only the structure has to be freed.
  CoTaskMemFree(pmt);
  alloc->Decommit();
}

TEST(AllocatorIdentity, InterfacesAndReleaseBuffer) {
  Ptr<IMemAllocator> alloc, other;
  MakeCommitted(kOurs, alloc, Props(1, 16));
  // A second allocator of the same class, to obtain a sample that is real but does not belong to
  // the first.
  MakeCommitted(kOurs, other, Props(1, 16));
  Ptr<IUnknown> unk;
  EXPECT_EQ(S_OK, alloc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk.put())));
  Ptr<IBaseFilter> filter;
  EXPECT_EQ(E_NOINTERFACE,
            alloc->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.put())));
  EXPECT_EQ(nullptr, filter.get());

  Ptr<IMediaSample> s, foreign;
  ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, other->GetBuffer(foreign.put(), nullptr, nullptr, 0));
  EXPECT_EQ(E_POINTER, alloc->ReleaseBuffer(nullptr));
  EXPECT_EQ(E_INVALIDARG, alloc->ReleaseBuffer(foreign.get()));
  // Answered but not acted on: the sample is still out, nothing handed twice.
  EXPECT_EQ(S_OK, alloc->ReleaseBuffer(s.get()));
  // The reference in s decides when the buffer is home. Had ReleaseBuffer put it back as well,
  // this call would get a buffer that s still holds.
  Ptr<IMediaSample> none;
  EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(none.put(), nullptr, nullptr, AM_GBF_NOWAIT));
  Ptr<IMediaSample2> s2;
  EXPECT_EQ(S_OK, s->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(s2.put())));
  alloc->Decommit();
  other->Decommit();
}

// --- Many threads ---------------------------------------------------------------

// Producers fill buffers and hand them to consumers, as an upstream filter's
// streaming threads and a renderer's queue do; each buffer is marked while
// out, so one handed out twice is caught. Decommit at the end must release
// every producer.
// A small pool, and one larger than the buffers taken without the lock, so
// that both kinds change hands at once.
TEST(AllocatorThreads, ProducersAndConsumersNeverShareABuffer) {
  for (const LONG kBuffers : {4L, 66L}) {
    SCOPED_TRACE(kBuffers);
    constexpr int kProducers = 3, kConsumers = 2, kPerProducer = 40000;
    Ptr<IMemAllocator> alloc;
    MakeCommitted(kOurs, alloc, Props(kBuffers, 1316, 16));
    // Taken with the pool in place and compared again after the run, when all samples are home but
    // still exist.
    const long liveWithPool = CBaseObject::LiveObjects();

    CSampleQueue queue;
    // The threads only look up keys and change the atomic values, never the map's structure, so it
    // needs no lock.
    std::unordered_map<BYTE*, std::atomic<int>> inUse;  // filled before any thread
    {
      std::vector<Ptr<IMediaSample>> all(kBuffers);
      // All buffers are held together, so each address of the pool turns up once. An address that
      // appears later and is not in the map counts as unknown.
      for (auto& s : all) ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, 0));
      for (auto& s : all) inUse[PointerOf(s.get())] = 0;
    }
    std::atomic<long> twice{0}, unknown{0}, corrupt{0}, failures{0}, outNow{0}, outMax{0};

    auto work = std::async(std::launch::async, [&] {
      std::vector<std::thread> threads;
      for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
          for (int i = 0; i < kPerProducer; ++i) {
            IMediaSample* pSample = nullptr;
            if (FAILED(alloc->GetBuffer(&pSample, nullptr, nullptr, 0))) {
              ++failures;
              return;
            }
            BYTE* pb = nullptr;
            pSample->GetPointer(&pb);
            auto it = inUse.find(pb);
            if (it == inUse.end()) {
              ++unknown;
              pSample->Release();
              continue;
            }
            // Marks the buffer as taken and reads the old mark in one step. A 1 already there
            // means that someone else holds it.
            if (it->second.exchange(1) != 0) ++twice;
            const long n = ++outNow;
            // Raises the maximum to n. When another thread got in between, the failed exchange
            // reloads m, and the loop ends once the stored value is at least n.
            for (long m = outMax; n > m && !outMax.compare_exchange_weak(m, n);) {
            }
            // Changes from one buffer to the next. Producer 1 starts at 64 and counts up, wrapping
            // at 256, so two fills of the same buffer at once would most likely leave mixed bytes.
            const BYTE tag = static_cast<BYTE>(p * 64 + i);
            std::memset(pb, tag, 1316);
            // The length varies from 1217 to 1316, so it stays within the part that was filled.
            pSample->SetActualDataLength(1316 - i % 100);
            // The producer's reference goes with the sample to the queue and then to the consumer,
            // who releases it. The producer must not touch the sample after this.
            queue.Push(pSample);
          }
        });
      }
      for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
          while (IMediaSample* pSample = queue.Pop()) {
            BYTE* pb = nullptr;
            pSample->GetPointer(&pb);
            const LONG cb = pSample->GetActualDataLength();
            // Compares every 97th byte with the first, which keeps the check cheap over 120000
            // samples and still covers the whole length.
            for (LONG b = 1; b < cb; b += 97) {
              if (pb[b] != pb[0]) {
                ++corrupt;
                break;
              }
            }
            // Count and mark are cleared before the release. As soon as the buffer is home a
            // producer may get it, and a mark still set would be counted as a double hand-out.
            --outNow;
            inUse[pb].store(0);
            pSample->Release();
          }
        });
      }
      // Producers end first, so nothing is pushed after the close. A null from Pop then ends the
      // consumers, whose threads follow the producers' in the vector.
      for (int p = 0; p < kProducers; ++p) threads[p].join();
      queue.Close();
      for (size_t t = kProducers; t < threads.size(); ++t) threads[t].join();
    });
    AwaitOrDie(work, "producers and consumers", 120s);
    EXPECT_EQ(0, twice.load());
    EXPECT_EQ(0, unknown.load());
    EXPECT_EQ(0, corrupt.load());
    EXPECT_EQ(0, failures.load());
    EXPECT_LE(outMax.load(), kBuffers);
    EXPECT_EQ(liveWithPool, CBaseObject::LiveObjects());

    // Now producers against a decommit: all must come back, none with a sample.
    std::vector<Ptr<IMediaSample>> held(kBuffers);
    for (auto& h : held) ASSERT_EQ(S_OK, alloc->GetBuffer(h.put(), nullptr, nullptr, 0));
    IMemAllocator* pAlloc = alloc.get();
    constexpr int kLooping = 8;
    // Declared before the futures, which are destroyed first and wait for their threads, so the
    // reference the lambdas hold stays valid.
    std::atomic<int> moving{0};  // producers that have had a buffer
    std::vector<std::future<HRESULT>> blocked;
    for (int p = 0; p < kLooping; ++p) {
      blocked.push_back(std::async(std::launch::async, [pAlloc, &moving] {
        IMediaSample* pSample = nullptr;
        HRESULT hr;
        bool first = true;
        while (SUCCEEDED(hr = pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0))) {
          pSample->Release();
          // Counts each producer once, after its first buffer, so the total reaches 8 only when
          // all of them have been through the loop.
          if (first) ++moving;
          first = false;
        }
        return hr;
      }));
    }
    // Keep buffers moving while the decommit lands: every producer is in
    // its loop before it does.
    for (auto& h : held) h.reset();
    AwaitCondition([&moving] { return moving == kLooping; }, "a producer never had a buffer");
    ASSERT_EQ(S_OK, alloc->Decommit());
    for (auto& b : blocked) {
      AwaitOrDie(b, "decommit left a producer blocked");
      EXPECT_EQ(VFW_E_NOT_COMMITTED, b.get());
    }
  }
}

// Pools at and past the buffers taken without the lock (63): every buffer is
// handed out once, a sleeper is woken by whichever kind comes back, and the
// last one home frees the pool after a decommit.
TEST(AllocatorThreads, PoolsPastTheLockFreeBuffers) {
  // One pool exactly at the limit, one a single buffer past it and one well past it.
  for (const LONG cBuffers : {63L, 64L, 130L}) {
    for (const bool bReturnLast : {false, true}) {
      SCOPED_TRACE(testing::Message() << cBuffers << " buffers, return last " << bReturnLast);
      const long before = CBaseObject::LiveObjects();
      Ptr<IMemAllocator> alloc;
      MakeCommitted(kOurs, alloc, Props(cBuffers, 32));
      std::vector<Ptr<IMediaSample>> all(cBuffers);
      std::set<BYTE*> pointers;
      for (auto& s : all) {
        ASSERT_EQ(S_OK, alloc->GetBuffer(s.put(), nullptr, nullptr, AM_GBF_NOWAIT));
        pointers.insert(PointerOf(s.get()));
      }
      // A set drops duplicates, so a buffer handed out twice would make it smaller than the pool.
      EXPECT_EQ(static_cast<size_t>(cBuffers), pointers.size());
      IMediaSample* pNone = nullptr;
      EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(&pNone, nullptr, nullptr, AM_GBF_NOWAIT));

      auto waiter = WaitForBuffer(alloc.get());
      AwaitWaiters(alloc.get(), 1);
      // A reference into the vector, so the reset empties that slot and the loop that returns the
      // rest passes over it.
      Ptr<IMediaSample>& back = bReturnLast ? all.back() : all.front();
      BYTE* pbBack = PointerOf(back.get());
      back.reset();
      AwaitOrDie(waiter, "a returned buffer did not wake the waiter");
      const auto [hr, pb] = waiter.get();
      EXPECT_EQ(S_OK, hr);
      EXPECT_EQ(pbBack, pb);

      ASSERT_EQ(S_OK, alloc->Decommit());
      // One buffer is already home, yet all samples still count: the pool is freed as a whole, and
      // only when the last of them returns.
      EXPECT_EQ(before + 1 + cBuffers, CBaseObject::LiveObjects()) << "freed with samples out";
      for (auto& s : all) s.reset();
      EXPECT_EQ(before + 1, CBaseObject::LiveObjects());
    }
  }
}

// --- A real upstream filter -----------------------------------------------------

// Wine's File Source (Async) takes an allocator offered to it, and its reader
// fills our samples on its own threads.
TEST(AllocatorUpstream, WinesAsyncReaderFillsOurSamples) {
  constexpr int kBlock = 4096, kBlocks = 24;
  std::vector<BYTE> data(kBlock * kBlocks);
  // i * 131 alone repeats every 256 bytes, which would make all 4096-byte blocks alike. Adding the
  // block number, i >> 12, tells them apart: block 0 begins with 0 and block 1 with 1, so a block
  // delivered under the wrong cookie is noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 131 + (i >> 12));
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, dir));
  ASSERT_NE(0u, GetTempFileNameW(dir, L"alc", 0, path));
  {
    // The inner scope closes the handle before the filter opens the file; it was opened without
    // sharing, so a second open would be refused until then.
    const tams::base::CFileHandle h(
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_NE(INVALID_HANDLE_VALUE, h.get());
    DWORD cb = 0;
    ASSERT_TRUE(WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &cb, nullptr));
  }

  Ptr<IBaseFilter> source;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, reinterpret_cast<void**>(source.put())));
  Ptr<IFileSourceFilter> file;
  ASSERT_EQ(S_OK,
            source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(file.put())));
  ASSERT_EQ(S_OK, file->Load(path, nullptr));
  Ptr<IEnumPins> pins;
  ASSERT_EQ(S_OK, source->EnumPins(pins.put()));
  Ptr<IPin> pin;
  ASSERT_EQ(S_OK, pins->Next(1, pin.put(), nullptr));
  Ptr<IAsyncReader> reader;
  ASSERT_EQ(S_OK, pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader.put())));

  Ptr<IMemAllocator> ours, chosen;
  ASSERT_EQ(S_OK, tams::base::CreateMemAllocator(ours.put()));
  ALLOCATOR_PROPERTIES req = Props(4, kBlock, 1, 0);
  ASSERT_EQ(S_OK, reader->RequestAllocator(ours.get(), &req, chosen.put()));
  // The reader may choose an allocator other than the one offered. Unless it is ours, the rest
  // would test something else.
  ASSERT_EQ(ours.get(), chosen.get());
  ASSERT_EQ(S_OK, chosen->Commit());

  // Keep four reads in flight, as a parser pulling from the reader does.
  int next = 0, done = 0;
  auto request = [&](int block) {
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(S_OK, chosen->GetBuffer(&pSample, nullptr, nullptr, 0));
    // The reader takes its file position from the sample time, at 10000000 units per byte. Block 1
    // runs from 40960000000 to 81920000000, so the block number is widened before multiplying; a
    // 32-bit product would overflow.
    REFERENCE_TIME start = REFERENCE_TIME(block) * kBlock * 10000000,
                   stop = start + REFERENCE_TIME(kBlock) * 10000000;
    ASSERT_EQ(S_OK, pSample->SetTime(&start, &stop));
    // The block number travels as the cookie and comes back with the finished sample, so the
    // comparison does not depend on the order in which reads complete.
    ASSERT_EQ(S_OK, reader->Request(pSample, static_cast<DWORD_PTR>(block)));
  };
  for (; next < 4; ++next) request(next);
  while (done < kBlocks) {
    IMediaSample* pSample = nullptr;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(S_OK, reader->WaitForNext(10000, &pSample, &cookie)) << "block " << done;
    ASSERT_NE(nullptr, pSample);
    ASSERT_EQ(kBlock, pSample->GetActualDataLength());
    EXPECT_EQ(0, std::memcmp(PointerOf(pSample), data.data() + cookie * kBlock, kBlock))
        << "block " << cookie;
    // Must come before the next request: all four buffers may be in use, and GetBuffer would wait
    // on the very thread that has to free one.
    pSample->Release();
    ++done;
    if (next < kBlocks) request(next++);
  }
  EXPECT_EQ(S_OK, chosen->Decommit());
  // The filter's interfaces are let go before the file is deleted, since a file the reader still
  // had open might not be deletable.
  chosen.reset();
  reader.reset();
  pin.reset();
  pins.reset();
  file.reset();
  source.reset();
  DeleteFileW(path);
}

}  // namespace
