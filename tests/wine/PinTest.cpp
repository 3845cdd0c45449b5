// CDumpInputPin: identity, connection, media types, samples, end of stream
// and flushing, with the test source in Wine's filter graph.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/BaseFilter.h"
#include "base/OutputPin.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/HeardEvents.h"
#include "tests/support/ModuleLocks.h"

namespace tams::test {
namespace {

// A sample of the test's own, as an upstream filter with a broken sample
// would hand over: by default GetPointer fails; otherwise it gives `data`,
// with the buffer size and valid length it is told to claim.
class CFailingSample : public IMediaSample {
 public:
  CFailingSample() = default;
  CFailingSample(BYTE* data, LONG size, LONG actual)
      : m_data(data), m_size(size), m_actual(actual) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
    if (m_data == nullptr) return E_UNEXPECTED;
    *ppBuffer = m_data;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return m_size; }
  STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override {
    return VFW_E_SAMPLE_TIME_NOT_SET;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return m_actual; }
  STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  BYTE* m_data = nullptr;
  LONG m_size = 0;
  LONG m_actual = 0;
};

TEST(PinIdentity, InterfacesOfThePinAlone) {
  CFilterInput made;
  MakeFilterInput(&made);
  if (HasFatalFailure()) return;
  auto& [dump, filter, pin] = made;
  EXPECT_EQ(RefCount(dump.get()), 3);  // the pin counts on the object
  const IID* answered[] = {&IID_IPin, &IID_IQualityControl, &IID_IMemInputPin, &IID_IUnknown};
  for (const IID* id : answered) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(pin->QueryInterface(*id, p.put_void()), S_OK);
    EXPECT_EQ(RefCount(pin.get()), 4);
  }
  const IID* refused[] = {&Published().control[3], &IID_IBaseFilter, &IID_ISpecifyPropertyPages};
  for (const IID* id : refused) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(pin->QueryInterface(*id, p.put_void()), E_NOINTERFACE);
  }
  EXPECT_EQ(RefCount(pin.get()), 3);

  ComPtr<IMemInputPin> input;
  ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, input.put_void()), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 4);
  EXPECT_EQ(input->ReceiveCanBlock(), S_FALSE);
  ALLOCATOR_PROPERTIES props;
  EXPECT_EQ(input->GetAllocatorRequirements(&props), E_NOTIMPL);
  EXPECT_EQ(pin->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(pin->NewSegment(0, 12345, 2.0), S_OK);
  EXPECT_EQ(input->Receive(nullptr), S_OK);

  // Any media type is accepted and none is proposed.
  AM_MEDIA_TYPE types[3] = {};
  types[1].majortype = MEDIATYPE_Video;
  types[2].majortype = MEDIATYPE_Stream;
  types[2].subtype = MEDIASUBTYPE_MPEG2_TRANSPORT;
  for (const AM_MEDIA_TYPE& type : types) EXPECT_EQ(pin->QueryAccept(&type), S_OK);
  ComPtr<IEnumMediaTypes> enumTypes;
  ASSERT_EQ(pin->EnumMediaTypes(enumTypes.put()), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 5);  // the enumerator holds the pin
  EXPECT_EQ(RefCount(enumTypes.get()), 1);
  AM_MEDIA_TYPE* next = nullptr;
  ULONG fetched = 9;
  EXPECT_EQ(enumTypes->Next(1, &next, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  ComPtr<IPin> peer;
  EXPECT_EQ(pin->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer.get(), nullptr);
  EXPECT_EQ(pin->Disconnect(), S_FALSE);
  PIN_INFO info = {};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(RefCount(dump.get()), 6);
  info.pFilter->Release();
  // The allocator handed out is one the pin keeps, and it counts apart.
  ComPtr<IMemAllocator> a, b;
  ASSERT_EQ(input->GetAllocator(a.put()), S_OK);
  ASSERT_EQ(input->GetAllocator(b.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(RefCount(a.get()), 3);
  EXPECT_EQ(RefCount(dump.get()), 5);

  enumTypes.reset();
  input.reset();
  pin.reset();
  filter.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
  EXPECT_EQ(RefCount(a.get()), 2);  // the pin let go of it
  b.reset();
  EXPECT_EQ(FinalRelease(a), 0u);
}

class PinGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    if (HasFatalFailure()) return;
    NameFile(L"pin.mpg");
    if (HasFatalFailure()) return;
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.input->QueryInterface(IID_IMemInputPin, mem.put_void()), S_OK);
  }
  void TearDown() override {
    mem.reset();
    GraphTest::TearDown();
  }

  ComPtr<IMemInputPin> mem;
};

TEST_F(PinGraph, ConnectionRules) {
  ComPtr<IPin> peer;
  ASSERT_EQ(g.input->ConnectedTo(peer.put()), S_OK);
  EXPECT_EQ(peer.get(), g.source->OutputPin());
  // Already connected; and while running nothing may change.
  AM_MEDIA_TYPE any = {};
  EXPECT_EQ(g.input->ReceiveConnection(g.source->OutputPin(), &any), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(g.Run(), S_OK);
  EXPECT_EQ(g.input->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_EQ(g.input->Disconnect(), S_OK);
  EXPECT_EQ(g.input->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
  // Same direction is refused.
  ComPtr<ITamsFileWrite4> other = CreateDump();
  ComPtr<IBaseFilter> otherFilter;
  ASSERT_EQ(other->QueryInterface(IID_IBaseFilter, otherFilter.put_void()), S_OK);
  ComPtr<IPin> otherInput;
  ASSERT_EQ(otherFilter->FindPin(L"Input", otherInput.put()), S_OK);
  EXPECT_EQ(g.input->ReceiveConnection(otherInput.get(), &any), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(RefCount(other.get()), 3);  // a refused connection holds nothing
  otherInput.reset();
  otherFilter.reset();
  EXPECT_EQ(FinalRelease(other), 0u);
}

TEST_F(PinGraph, SamplesWrittenInOrderWhilePausedAndRunning) {
  ASSERT_EQ(g.Pause(), S_OK);
  std::string expected;
  for (unsigned i = 0; i < 20; ++i) {
    const std::string sample = Pattern(100 + i * 997, i);
    if (i == 10) {
      ASSERT_EQ(g.Run(), S_OK);
    }
    ASSERT_EQ(g.source->Deliver(sample), S_OK);
    expected += sample;
  }
  ASSERT_EQ(g.source->Deliver(std::string()), S_OK);  // 0 valid bytes
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, expected));
}

TEST_F(PinGraph, SampleWhileStoppedIsDiscarded) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(mem->GetAllocator(allocator.put()), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  sample->SetActualDataLength(10);
  EXPECT_EQ(mem->Receive(sample.get()), S_OK);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(PinGraph, FailedGetPointerIsReturned) {
  ASSERT_EQ(g.Run(), S_OK);
  CFailingSample broken;
  EXPECT_EQ(mem->Receive(&broken), E_UNEXPECTED);
}

// A valid length beyond the buffer's size would copy memory past the buffer
// into the file: such a sample is refused and nothing of it is written. A
// negative one claims no bytes: the sample is received and writes nothing.
TEST_F(PinGraph, SampleLengthsThatLie) {
  ASSERT_EQ(g.Run(), S_OK);
  const std::string memory = Pattern(200, 1);
  std::string backing = memory;
  BYTE* data = reinterpret_cast<BYTE*>(&backing[0]);
  struct Case {
    LONG size, actual;
    HRESULT expected;
  };
  const Case cases[] = {
      {100, 101, static_cast<HRESULT>(0x8004020D)},  // VFW_E_BUFFER_OVERFLOW
      {0, 200, static_cast<HRESULT>(0x8004020D)},
      {100, 100, S_OK},  // exactly full
      {200, 50, S_OK},
      {100, -1, S_OK},
      {100, 0, S_OK},
      {100, LONG_MIN, S_OK},
      {200, 30, S_OK},  // follows the 50 directly
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actual);
    CFailingSample sample(data, c.size, c.actual);
    EXPECT_EQ(mem->Receive(&sample), c.expected);
    if (c.expected == S_OK && c.actual > 0) expected += memory.substr(0, c.actual);
  }
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, expected));
}

// Receive takes the streaming lock and hands its release down to the
// write, so every way out of it must leave exactly what it took: a lock kept
// would stop the next state change on another thread, one released twice
// would break the lock. Counted through the module's own imports, on the
// calling thread, for each way out; the handlers that a rollover's events
// reach must run with none of the module's locks held.
TEST_F(PinGraph, EveryWayOutOfReceiveLeavesTheLocksAsItFoundThem) {
  ASSERT_TRUE(WatchModuleLocks());
  ComPtr<ITamsFileWrite5> fifth;
  ASSERT_EQ(g.dump->QueryInterface(Fifth(), fifth.put_void()), S_OK);
  Heard heard;
  std::atomic<int> handled{0};
  std::atomic<long> heldInHandler{0};
  heard.then = [&](const TAMS_FILEWRITE_EVENT&) {
    ++handled;
    heldInHandler += ModuleLocksHeldHere();
  };
  DWORD cookie = 0;
  ASSERT_EQ(fifth->Advise(&Heard::Handler, &heard, &cookie), S_OK);
  ASSERT_EQ(g.dump->SetWriteFlags(0x1, nullptr), S_OK);   // FW_FLAG_SEGMENT
  ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);  // 1 KB
  ASSERT_EQ(g.Run(), S_OK);
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(mem->GetAllocator(allocator.put()), S_OK);

  std::string backing = Pattern(2000, 3);
  BYTE* data = reinterpret_cast<BYTE*>(&backing[0]);
  CFailingSample broken;
  CFailingSample tooLong(data, 100, 101);
  CFailingSample foreign(data, 200, 150);
  CFailingSample negative(data, 200, -1);
  CFailingSample nextFile(data, 2000, 2000);  // past the 1 KB segment: a rollover
  const auto own = [&](LONG length) {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    if (sample) EXPECT_EQ(sample->SetActualDataLength(length), S_OK);
    return sample;
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<IMediaSample*()> sample;
    HRESULT expected;
    std::function<void()> after;
  };
  ComPtr<IMediaSample> held;
  const std::function<void()> none = [] {};
  const Case cases[] = {
      {"no sample", none, [] { return static_cast<IMediaSample*>(nullptr); }, S_OK, none},
      {"GetPointer fails", none, [&] { return &broken; }, E_UNEXPECTED, none},
      {"length past the buffer", none, [&] { return &tooLong; }, static_cast<HRESULT>(0x8004020D),
       none},  // VFW_E_BUFFER_OVERFLOW
      {"another allocator's sample", none, [&] { return &foreign; }, S_OK, none},
      {"negative length", none, [&] { return &negative; }, S_OK, none},
      {"own sample", none, [&] { return (held = own(100)).get(); }, S_OK, none},
      {"own sample, empty", none, [&] { return (held = own(0)).get(); }, S_OK, none},
      {"into the next file, with events", none, [&] { return &nextFile; }, S_OK, none},
      {"own sample into the next file", none, [&] { return (held = own(2000)).get(); }, S_OK, none},
      {"writing paused", [&] { ASSERT_EQ(g.dump->PauseWriting(), S_OK); },
       [&] { return (held = own(100)).get(); }, S_OK,
       [&] { ASSERT_EQ(g.dump->ResumeWriting(), S_OK); }},
      {"writing stopped", [&] { ASSERT_EQ(g.dump->StopWriting(), S_OK); },
       [&] { return (held = own(100)).get(); }, S_OK, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    IMediaSample* sample = c.sample();
    const long before = ModuleLocksHeldHere();
    EXPECT_EQ(mem->Receive(sample), c.expected);
    EXPECT_EQ(ModuleLocksHeldHere(), before);
    held.reset();
    c.after();
  }
  EXPECT_GT(handled.load(), 0);
  EXPECT_EQ(heldInHandler.load(), 0);
  // And from another thread: the lock is free for the graph's Stop there.
  {
    CWatchdog watchdog(10000, "Stop after every way out of Receive");
    HRESULT stopped = E_FAIL;
    std::thread other([&] { stopped = g.Stop(); });
    other.join();
    EXPECT_EQ(stopped, S_OK);
  }
  EXPECT_EQ(fifth->Unadvise(cookie), S_OK);
}

TEST_F(PinGraph, ReceiveMultipleStopsAtTheFirstFailure) {
  ASSERT_EQ(g.Run(), S_OK);
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(mem->GetAllocator(allocator.put()), S_OK);
  ComPtr<IMediaSample> first, third;
  ASSERT_EQ(allocator->GetBuffer(first.put(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(third.put(), nullptr, nullptr, 0), S_OK);
  const std::string a = Pattern(300, 1);
  BYTE* p = nullptr;
  first->GetPointer(&p);
  memcpy(p, a.data(), a.size());
  first->SetActualDataLength(static_cast<long>(a.size()));
  third->GetPointer(&p);
  memset(p, 'z', 50);
  third->SetActualDataLength(50);
  CFailingSample broken;
  IMediaSample* samples[] = {first.get(), &broken, third.get()};
  long processed = -1;
  EXPECT_EQ(mem->ReceiveMultiple(samples, 3, &processed), E_UNEXPECTED);
  EXPECT_EQ(processed, 1);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, a));
}

TEST_F(PinGraph, ReceiveMultipleOfWholeSamples) {
  ASSERT_EQ(g.Run(), S_OK);
  const std::vector<std::string> samples = {Pattern(10, 1), Pattern(20, 2), Pattern(30, 3)};
  long processed = 0;
  ASSERT_EQ(g.source->DeliverMultiple(samples, &processed), S_OK);
  EXPECT_EQ(processed, 3);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, samples[0] + samples[1] + samples[2]));
}

TEST_F(PinGraph, EndOfStreamOncePerMark) {
  // The graph passes on each of the filter's completions, not only the
  // first of a run.
  ASSERT_EQ(g.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  // Stopped.
  EXPECT_EQ(g.source->DeliverEndOfStream(), VFW_E_WRONG_STATE);
  // Twice while running: one completion.
  ASSERT_EQ(g.Run(), S_OK);
  EXPECT_EQ(g.source->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(g.source->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(g.CountEvents(EC_COMPLETE), 1);
  // Samples after the end of the stream are still written.
  const std::string late = Pattern(64, 7);
  ASSERT_EQ(g.source->Deliver(late), S_OK);
  // While flushing: S_FALSE and no completion; after EndFlush a new one.
  ASSERT_EQ(g.source->BeginFlush(), S_OK);
  const std::string flushed = Pattern(32, 8);
  ASSERT_EQ(g.source->Deliver(flushed), S_OK);  // written all the same
  EXPECT_EQ(g.source->DeliverEndOfStream(), S_FALSE);
  ASSERT_EQ(g.source->EndFlush(), S_OK);
  EXPECT_EQ(g.CountEvents(EC_COMPLETE), 0);
  EXPECT_EQ(g.source->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(g.CountEvents(EC_COMPLETE), 1);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, late + flushed));
}

TEST_F(PinGraph, EndOfStreamWhilePausedCompletesAtRun) {
  ASSERT_EQ(g.Pause(), S_OK);
  EXPECT_EQ(g.source->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(g.CountEvents(EC_COMPLETE), 0);
  ASSERT_EQ(g.Run(), S_OK);
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(g.graph->QueryInterface(IID_IMediaEvent, events.put_void()), S_OK);
  long code = 0;
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

TEST_F(PinGraph, StopWritingDiscardsUntilRestartOpensAFile) {
  ASSERT_EQ(g.Run(), S_OK);
  const std::string a = Pattern(500, 1), b = Pattern(600, 2), c = Pattern(700, 3);
  ASSERT_EQ(g.source->Deliver(a), S_OK);
  ASSERT_EQ(g.dump->StopWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(b), S_OK);
  const std::wstring second = dir + L"\\second.mpg";
  ASSERT_EQ(g.dump->SetFileName(second.c_str(), nullptr), S_OK);
  ASSERT_EQ(g.source->Deliver(b), S_OK);  // still stopped
  ASSERT_EQ(g.dump->RestartWriting(), S_OK);
  ASSERT_EQ(g.source->Deliver(c), S_OK);
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, a));
  EXPECT_TRUE(FileHolds(second, c));
}

TEST_F(PinGraph, SegmentsConcatenateToTheDeliveredStream) {
  ASSERT_EQ(g.dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetSegmentLength(16, nullptr), S_OK);  // 16 KB
  static std::wstring announced;
  announced.clear();
  ASSERT_EQ(g.dump->SetNotifyCallback([](const WCHAR* t)
                                          CALLBACK { announced += std::wstring(t) + L"|"; }),
            S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  std::string expected;
  for (unsigned i = 0; i < 30; ++i) {
    const std::string sample = Pattern(3000, i);
    ASSERT_EQ(g.source->Deliver(sample), S_OK);
    expected += sample;
  }
  ASSERT_EQ(g.Stop(), S_OK);
  // Five samples stay below 16384 bytes and a sixth would not: each file
  // holds five, pin.mpg first, then pin_1.mpg to pin_5.mpg.
  const std::vector<std::wstring> files = ListFiles(dir);
  ASSERT_EQ(files.size(), 6u);
  std::string joined;
  std::wstring segments;
  for (size_t n = 0; n < files.size(); ++n) {
    const std::wstring file = n == 0 ? path : dir + L"\\pin_" + std::to_wstring(n) + L".mpg";
    ASSERT_TRUE(FileExists(file)) << Narrow(file);
    if (n > 0) segments += file + L"|";
    const std::string content = Content(file);
    EXPECT_EQ(content.size(), 15000u) << Narrow(file);
    joined += content;
  }
  EXPECT_EQ(announced, segments) << "each new segment announced once, in order";
  EXPECT_EQ(joined.size(), expected.size());
  EXPECT_TRUE(SameBytes(joined, expected));
}

// Every RestartWriting numbers the segments from 1 again, so the first
// segment after each restart meets the one before and its name grows; a host
// that restarts often must still find every byte in the files announced.
TEST_F(PinGraph, ManyRestartsInSegmentsKeepEveryByte) {
  ASSERT_EQ(g.dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
  ASSERT_EQ(g.dump->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(g.dump->SetSegmentLength(1, nullptr), S_OK);  // 1 KB
  static std::vector<std::wstring> announced;
  announced.clear();
  struct Listener {
    static void CALLBACK Record(const WCHAR* text) { announced.emplace_back(text); }
  };
  ASSERT_EQ(g.dump->SetNotifyCallback(&Listener::Record), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  std::vector<std::string> samples;
  for (unsigned i = 0; i <= 200; ++i) {
    if (i > 0) {
      ASSERT_EQ(g.dump->RestartWriting(), S_OK);
    }
    samples.push_back(Pattern(1500, i));
    ASSERT_EQ(g.source->Deliver(samples.back()), S_OK);
  }
  ASSERT_EQ(g.Stop(), S_OK);
  // 1500 bytes already reach the segment length: the named file keeps its
  // marker and each sample goes into a segment of its own.
  EXPECT_TRUE(FileHolds(path, "tamsolite"));
  ASSERT_EQ(announced.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_LE(announced[i].size(), 260u);
    EXPECT_EQ(announced[i].compare(0, dir.size() + 4, dir + L"\\pin"), 0) << Narrow(announced[i]);
    ASSERT_TRUE(FileHolds(announced[i], samples[i])) << i << ": " << Narrow(announced[i]);
  }
  EXPECT_EQ(ListFiles(dir).size(), samples.size() + 1);
}

// ---- What the platform's conformance rules ask of every pin ----

constexpr HRESULT kOk = 0;                                             // S_OK
constexpr HRESULT kFalse = 1;                                          // S_FALSE
constexpr HRESULT kPointerFailure = static_cast<HRESULT>(0x80004003);  // E_POINTER
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);     // E_OUTOFMEMORY

// A filter of the base layer whose one pin proposes three media types, so
// that a media-type enumerator of the base layer has items to skip over.
class CTypedPin final : public base::CBaseOutputPin {
 public:
  CTypedPin(base::CBaseFilter* filter, CCritSec* lock)
      : base::CBaseOutputPin(filter, lock, L"Typed") {}
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
    if (position < 0 || position >= 3) return VFW_S_NO_MORE_ITEMS;
    ZeroMemory(pmt, sizeof(*pmt));
    pmt->majortype = MEDIATYPE_Stream;
    pmt->lSampleSize = position + 1;
    return S_OK;
  }

 protected:
  long BufferBytes() const override { return 1; }
};

class CTypedFilter final : public base::CBaseFilter {
 public:
  CTypedFilter() : base::CBaseFilter(L"Typed", nullptr, &m_cs, CLSID_NULL), m_Pin(this, &m_cs) {
    NonDelegatingAddRef();
  }
  int GetPinCount() override { return 1; }
  base::CBasePin* GetPin(int n) override { return n == 0 ? &m_Pin : nullptr; }
  IPin* Pin() { return &m_Pin; }

 private:
  CCritSec m_cs;
  CTypedPin m_Pin;
};

// An enumerator of `count` items reached through its own calls.
struct EnumCase {
  const char* what;
  ULONG count;
  std::function<HRESULT(ULONG)> skip;
  std::function<HRESULT()> reset;
  std::function<ULONG()> fetchOne;  // items Next(1) gave: 0 or 1
};

// A Skip past the end returns S_FALSE and leaves the position where it was:
// skipping what is left still succeeds after it.
void CheckSkipPastTheEnd(const EnumCase& c) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(c.skip(c.count + 1), kFalse);
  EXPECT_EQ(c.skip(c.count), kOk) << "the refused Skip moved the position";
  EXPECT_EQ(c.skip(1), kFalse);
  EXPECT_EQ(c.skip(0), kOk);
  EXPECT_EQ(c.fetchOne(), 0u);
  ASSERT_EQ(c.reset(), kOk);
  EXPECT_EQ(c.skip(ULONG_MAX), kFalse);
  EXPECT_EQ(c.fetchOne(), c.count > 0 ? 1u : 0u) << "still at the start";
  if (c.count < 1) return;
  ASSERT_EQ(c.reset(), kOk);
  EXPECT_EQ(c.skip(c.count - 1), kOk);  // one before the end
  EXPECT_EQ(c.skip(2), kFalse);
  EXPECT_EQ(c.fetchOne(), 1u) << "the last item is still ahead";
  EXPECT_EQ(c.fetchOne(), 0u);
}

TEST(PinConventions, SkipPastTheEndDoesNotMove) {
  ComPtr<ITamsFileWrite4> dump = CreateDump();
  ASSERT_TRUE(dump);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(dump->QueryInterface(IID_IBaseFilter, filter.put_void()), S_OK);
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  ComPtr<IPin> input;
  ASSERT_EQ(filter->FindPin(L"Input", input.put()), S_OK);
  ComPtr<IEnumMediaTypes> noTypes;
  ASSERT_EQ(input->EnumMediaTypes(noTypes.put()), S_OK);
  CTypedFilter* typed = new CTypedFilter;
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(typed->Pin()->EnumMediaTypes(types.put()), S_OK);

  const auto nextPin = [&] {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    pins->Next(1, &pin, &fetched);
    if (pin != nullptr) pin->Release();
    return fetched;
  };
  const auto nextType = [](IEnumMediaTypes* e) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    e->Next(1, &type, &fetched);
    if (type != nullptr) {
      CoTaskMemFree(type->pbFormat);
      CoTaskMemFree(type);
    }
    return fetched;
  };
  const EnumCase cases[] = {
      {"the filter's pins", 1, [&](ULONG n) { return pins->Skip(n); },
       [&] { return pins->Reset(); }, nextPin},
      {"a base pin's three media types", 3, [&](ULONG n) { return types->Skip(n); },
       [&] { return types->Reset(); }, [&] { return nextType(types.get()); }},
      {"the input pin's media types, none", 0, [&](ULONG n) { return noTypes->Skip(n); },
       [&] { return noTypes->Reset(); }, [&] { return nextType(noTypes.get()); }},
  };
  for (const EnumCase& c : cases) CheckSkipPastTheEnd(c);

  // The conformance test's own sequence on the one pin.
  ASSERT_EQ(pins->Reset(), kOk);
  EXPECT_EQ(pins->Skip(2), kFalse);
  EXPECT_EQ(pins->Skip(1), kOk);
  // A clone starts where its original is after a refused Skip.
  ASSERT_EQ(types->Reset(), kOk);
  ASSERT_EQ(types->Skip(2), kOk);
  EXPECT_EQ(types->Skip(5), kFalse);
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(types->Clone(clone.put()), kOk);
  EXPECT_EQ(nextType(clone.get()), 1u);
  EXPECT_EQ(nextType(clone.get()), 0u);

  clone.reset();
  types.reset();
  EXPECT_EQ(typed->Release(), 0u);
  noTypes.reset();
  input.reset();
  pins.reset();
  filter.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
}

// An upstream filter that sends quality messages must not see a failure;
// one that names no sender gets E_POINTER. The pin keeps no sink.
TEST(PinConventions, QualityMessagesAreTakenWithoutFailure) {
  CFilterInput made;
  MakeFilterInput(&made);
  if (HasFatalFailure()) return;
  auto& [dump, filter, pin] = made;
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(pin->QueryInterface(IID_IQualityControl, quality.put_void()), S_OK);
  CTestSource* source = CTestSource::Create();
  const LONG before = RefCount(dump.get());

  const Quality messages[] = {
      {Famine, 500, -10000000, 0},
      {Flood, 2000, 10000000, 123456789},
      {Famine, 0, 0, 0},
      {static_cast<QualityMessageType>(7), -1, LLONG_MIN, LLONG_MAX},  // no such type
  };
  IBaseFilter* const senders[] = {filter.get(), source};
  for (const Quality& q : messages) {
    EXPECT_EQ(quality->Notify(nullptr, q), kPointerFailure);
    for (IBaseFilter* sender : senders) EXPECT_EQ(quality->Notify(sender, q), kOk);
  }
  // From the streaming thread of a filter that is sending samples.
  EXPECT_EQ(source->RunOnStreamingThread([&] {
    return quality->Notify(source, {Famine, 900, -5000000, 42});
  }),
            kOk);
  EXPECT_EQ(quality->SetSink(quality.get()), kOk);
  EXPECT_EQ(quality->SetSink(nullptr), kOk);
  EXPECT_EQ(RefCount(dump.get()), before) << "no reference kept of sender or sink";
  EXPECT_EQ(source->Release(), 0u);

  quality.reset();
  pin.reset();
  filter.reset();
  EXPECT_EQ(FinalRelease(dump), 0u);
}

// ---- The allocator the pin offers upstream, at the edges of memory ----

// True when the `prefix` bytes before `data` and the `size` bytes from it
// lie inside the address space and are committed, writable memory of one
// allocation.
bool WholeAndWritable(const BYTE* data, std::size_t prefix, std::size_t size) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
  if (prefix > at || size > UINTPTR_MAX - at) return false;
  const std::uintptr_t begin = at - prefix, end = at + size;
  MEMORY_BASIC_INFORMATION first = {};
  if (VirtualQuery(reinterpret_cast<const void*>(begin), &first, sizeof(first)) == 0) return false;
  for (std::uintptr_t p = begin; p < end;) {
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(reinterpret_cast<const void*>(p), &info, sizeof(info)) == 0) return false;
    if (info.State != MEM_COMMIT || info.AllocationBase != first.AllocationBase ||
        (info.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) == 0) {
      return false;
    }
    p = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

// Sizes whose count, prefix, rounding, product or sum pass what one module
// width can address, with the cases on either side of each edge. Whatever
// is committed is memory of its own for every byte a sample reports.
TEST(PinAllocator, SizesAtTheEdgesOfTheAddressSpace) {
  struct Case {
    const char* what;
    ALLOCATOR_PROPERTIES request;  // buffers, size, alignment, prefix
    HRESULT commit64;
    HRESULT commit32;
  };
  const Case cases[] = {
      {"small", {2, 1000, 1, 0}, kOk, kOk},
      {"small, page aligned with a prefix", {3, 1316, 4096, 100}, kOk, kOk},
      {"one of 2 GiB - 1", {1, 0x7FFFFFFF, 1, 0}, kOk, kOutOfMemory},
      {"two of 2 GiB - 1: 4 GiB - 2", {2, 0x7FFFFFFF, 1, 0}, kOk, kOutOfMemory},
      {"three of a third: 4 GiB - 1", {3, 0x55555555, 1, 0}, kOk, kOutOfMemory},
      {"four of 1 GiB: 4 GiB", {4, 0x40000000, 1, 0}, kOk, kOutOfMemory},
      {"prefix and size: 4 GiB - 2", {1, 0x7FFFFFFF, 1, 0x7FFFFFFF}, kOk, kOutOfMemory},
      {"both rounded up to 8: 4 GiB - 16", {1, 0x7FFFFFF8, 8, 0x7FFFFFF8}, kOk, kOutOfMemory},
      {"both rounded up to 16: 4 GiB - 32", {1, 0x7FFFFFF0, 16, 0x7FFFFFF0}, kOk, kOutOfMemory},
      {"rounded up to 1 GiB: 2 GiB and the alignment", {1, 16, 0x40000000, 1}, kOk, kOutOfMemory},
      {"rounded up to 1 GiB, twice: 4 GiB", {2, 16, 0x40000000, 1}, kOk, kOutOfMemory},
  };
  const bool wide = sizeof(void*) == 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFilterInput made;
    MakeFilterInput(&made);
    if (HasFatalFailure()) return;
    auto& [dump, filter, pin] = made;
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, input.put_void()), S_OK);
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.put()), kOk);

    ALLOCATOR_PROPERTIES request = c.request, actual = {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), kOk);
    const HRESULT expected = wide ? c.commit64 : c.commit32;
    const HRESULT committed = allocator->Commit();
    EXPECT_EQ(committed, expected);
    if (committed != kOk) {
      IMediaSample* none = reinterpret_cast<IMediaSample*>(1);
      EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, 0),
                static_cast<HRESULT>(0x80040211));  // VFW_E_NOT_COMMITTED
      EXPECT_EQ(none, nullptr);
      continue;
    }

    std::vector<ComPtr<IMediaSample>> samples(actual.cBuffers);
    std::vector<std::pair<BYTE*, BYTE*>> spans;  // prefix start, data end
    bool sound = true;  // no byte is written where the memory is not the sample's
    for (auto& sample : samples) {
      ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), kOk);
      BYTE* data = nullptr;
      ASSERT_EQ(sample->GetPointer(&data), kOk);
      const LONG size = sample->GetSize();
      EXPECT_EQ(size, actual.cbBuffer);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % actual.cbAlign, 0u);
      if (!WholeAndWritable(data, actual.cbPrefix, size)) {
        ADD_FAILURE() << "memory a sample reports is not its own";
        sound = false;
        break;
      }
      BYTE* const begin = data - actual.cbPrefix;
      BYTE* const end = data + size;
      spans.emplace_back(begin, end);
      // Filled where an upstream filter would write first, 32 MiB in and last.
      begin[0] = 0x11;
      end[-1] = 0x22;
      if (size > (32 << 20)) data[32 << 20] = 0x33;
    }
    if (!sound) continue;
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
      EXPECT_LE(spans[i - 1].second, spans[i].first) << "buffers " << i - 1 << " and " << i;
    }
    for (const auto& span : spans) {
      EXPECT_EQ(span.first[0], 0x11);
      EXPECT_EQ(span.second[-1], 0x22);
    }
    samples.clear();
    EXPECT_EQ(allocator->Decommit(), kOk);
  }
}

}  // namespace
}  // namespace tams::test
