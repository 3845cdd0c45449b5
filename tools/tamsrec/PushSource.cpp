/*
 * Reads a handle block by block on a worker thread and pushes the blocks through one DirectShow
 * output pin. Connect has to come first: it settles the media type and the allocator, and both
 * then stay put while the filter is not stopped. Pause commits that allocator, Run starts the
 * thread, and Stream loops over buffer, read, optional time stamps and Receive until the input
 * ends, something fails or a stop is asked for. The filter and its pin share one reference count
 * and one critical section; the thread works without that section and is steered by StopStreaming
 * through atomic flags.
 */
#include "PushSource.h"

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

namespace {

const WCHAR kPinName[] = L"Output";

// {6B0A3C51-2F4E-4D8B-9E57-3C1D2A9F4B61}: tamsrec's own source, never registered.
const CLSID kClsidPushSource = {
    0x6b0a3c51, 0x2f4e, 0x4d8b, {0x9e, 0x57, 0x3c, 0x1d, 0x2a, 0x9f, 0x4b, 0x61}};

// Holds a critical section for one scope, so the early returns in the methods below leave it too.
// The same thread may enter it again, which lets a peer pin call back into this pin from within
// Connect.
class CAutoSection {
 public:
  explicit CAutoSection(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  ~CAutoSection() { LeaveCriticalSection(m_cs); }
  CAutoSection(const CAutoSection&) = delete;
  CAutoSection& operator=(const CAutoSection&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

// An enumerator over one item, the shape both IEnumPins and IEnumMediaTypes
// share; Traits says how an item is handed out.
template <typename IEnum, typename Item, typename Traits>
class COneItemEnum final : public IEnum {
 public:
  COneItemEnum(IUnknown* owner, ULONG position) : m_pOwner(owner), m_Position(position) {
    m_pOwner->AddRef();  // the item lives as long as its owner
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // __uuidof(IEnum) makes the check fit the instantiation: the pin enumerator answers to
    // IEnumPins, the type enumerator to IEnumMediaTypes.
    if (riid == IID_IUnknown || riid == __uuidof(IEnum)) {
      *ppv = static_cast<IEnum*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG count = --m_cRef;
    if (count == 0) delete this;
    return count;
  }

  // With one item, Next(1) gives S_OK the first time and S_FALSE after that; Next(2) gives one
  // item, *fetched 1 and S_FALSE. A caller asking for other than one item must pass fetched, or it
  // could not tell how many it got. When Hand fails the position stays, so the item can be asked
  // for again.
  STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override {
    if (items == nullptr) return E_POINTER;
    if (count != 1 && fetched == nullptr) return E_INVALIDARG;
    ULONG done = 0;
    if (count > 0 && m_Position == 0) {
      const HRESULT hr = Traits::Hand(m_pOwner, &items[0]);
      if (FAILED(hr)) return hr;
      m_Position = 1;
      done = 1;
    }
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // left is 1 before the item and 0 after it. From the start, Skip(1) moves past the item with
    // S_OK, while Skip(2) ends at the same place with S_FALSE.
    const ULONG left = 1 - m_Position;
    m_Position = count >= left ? 1 : m_Position + count;
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_Position = 0;
    return S_OK;
  }
  // The copy starts at this enumerator's position, not at the beginning, and takes its own
  // reference on the owner.
  STDMETHODIMP Clone(IEnum** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) COneItemEnum(m_pOwner, m_Position);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~COneItemEnum() { m_pOwner->Release(); }

  // Starts at 1, so a new enumerator already belongs to the caller it is returned to and needs no
  // AddRef.
  std::atomic<ULONG> m_cRef{1};
  IUnknown* m_pOwner;  // the pin, counted
  ULONG m_Position;    // 0 before the item, 1 after it
};

// QueryInterface counts the reference that the caller of Next has to release.
struct PinItem {
  static HRESULT Hand(IUnknown* owner, IPin** out) {
    return owner->QueryInterface(IID_IPin, reinterpret_cast<void**>(out));
  }
};

struct MediaTypeItem {
  static HRESULT Hand(IUnknown*, AM_MEDIA_TYPE** out) {
    // The caller frees the type with CoTaskMemFree (it has no format block).
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (mt == nullptr) return E_OUTOFMEMORY;
    CPushPin::OfferedType(mt);
    *out = mt;
    return S_OK;
  }
};

using CEnumOnePin = COneItemEnum<IEnumPins, IPin*, PinItem>;
using CEnumOneType = COneItemEnum<IEnumMediaTypes, AM_MEDIA_TYPE*, MediaTypeItem>;

}  // namespace

// ---- CPushPin ----

CPushPin::~CPushPin() { ReleaseConnection(); }

// Clearing the whole structure first leaves pUnk, pbFormat and cbFormat at zero. The rest of the
// code relies on this when it copies a type by plain assignment: there is nothing behind the
// pointers to duplicate or free.
void CPushPin::OfferedType(AM_MEDIA_TYPE* pmt) {
  *pmt = AM_MEDIA_TYPE{};
  pmt->majortype = MEDIATYPE_Stream;
  pmt->subtype = MEDIASUBTYPE_NULL;
  pmt->bFixedSizeSamples = FALSE;
  pmt->bTemporalCompression = FALSE;
  pmt->lSampleSize = 0;
  pmt->formattype = GUID_NULL;
}

STDMETHODIMP CPushPin::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin) {
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The pin is a member of the filter and cannot be deleted by itself, so its references are the
// filter's. Whoever holds the pin, an enumerator included, keeps the whole filter alive.
STDMETHODIMP_(ULONG) CPushPin::AddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CPushPin::Release() { return m_pFilter->Release(); }

// Copes with a half-made connection, as Connect calls it after a failed negotiation. Setting the
// pointers to null makes a second call do nothing, which happens on destruction: the filter's
// destructor calls this, then the pin's own does. It takes no lock itself.
void CPushPin::ReleaseConnection() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInput) m_pInput->Release();
  if (m_pPeer) m_pPeer->Release();
  m_pAllocator = nullptr;
  m_pInput = nullptr;
  m_pPeer = nullptr;
}

// The downstream pin's allocator first; Wine's memory allocator when it has none.
HRESULT CPushPin::NegotiateAllocator() {
  HRESULT hr = m_pPeer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInput));
  if (FAILED(hr)) return hr;

  ALLOCATOR_PROPERTIES wanted{};
  if (FAILED(m_pInput->GetAllocatorRequirements(&wanted))) wanted = ALLOCATOR_PROPERTIES{};
  // The peer's wishes are raised to a minimum, not replaced: 2 buffers become 4, 10 stay 10. The
  // buffer size is the exception, as the filter's own setting overrides what the peer asked for.
  wanted.cBuffers = wanted.cBuffers > 4 ? wanted.cBuffers : 4;
  wanted.cbBuffer = m_pFilter->m_BufferBytes;
  wanted.cbAlign = wanted.cbAlign > 0 ? wanted.cbAlign : 1;
  wanted.cbPrefix = wanted.cbPrefix > 0 ? wanted.cbPrefix : 0;

  if (FAILED(m_pInput->GetAllocator(&m_pAllocator))) {
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) return hr;
  }
  ALLOCATOR_PROPERTIES actual{};
  hr = m_pAllocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed with other values than those asked for, so what was granted is
  // checked; Stream could do nothing with buffers of no size.
  if (actual.cbBuffer <= 0 || actual.cBuffers <= 0) return VFW_E_SIZENOTSET;
  return m_pInput->NotifyAllocator(m_pAllocator, /*bReadOnly=*/FALSE);
}

STDMETHODIMP CPushPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (pReceivePin == nullptr) return E_POINTER;
  CAutoSection lock(&m_pFilter->m_csFilter);
  if (m_pPeer) return VFW_E_ALREADY_CONNECTED;
  if (m_pFilter->m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  // Any bytes can be called a stream, so a fully given type is taken as it is.
  AM_MEDIA_TYPE mt;
  OfferedType(&mt);
  // A type without a major type counts as not given, and the pin's own offer is used instead. A
  // format block is refused because m_mt is kept and handed out as a flat copy.
  if (pmt != nullptr && pmt->majortype != GUID_NULL) {
    if (pmt->cbFormat != 0) return VFW_E_TYPE_NOT_ACCEPTED;
    mt = *pmt;
    mt.pUnk = nullptr;
    mt.pbFormat = nullptr;
  }
  HRESULT hr = pReceivePin->ReceiveConnection(this, &mt);
  if (FAILED(hr)) return hr;
  // The peer is stored before the allocator is negotiated because NegotiateAllocator asks it for
  // IMemInputPin.
  m_pPeer = pReceivePin;
  m_pPeer->AddRef();
  m_mt = mt;
  hr = NegotiateAllocator();
  if (FAILED(hr)) {
    // The peer has already accepted the connection, so it must be told to drop it before this side
    // forgets the peer.
    m_pPeer->Disconnect();
    ReleaseConnection();
    return hr;
  }
  return S_OK;
}

STDMETHODIMP CPushPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP CPushPin::Disconnect() {
  CAutoSection lock(&m_pFilter->m_csFilter);
  // The streaming thread uses the peer, input and allocator pointers without a lock, so they may
  // only change while the filter is stopped.
  if (m_pFilter->m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!m_pPeer) return S_FALSE;
  if (m_pAllocator) m_pAllocator->Decommit();
  ReleaseConnection();
  return S_OK;
}

STDMETHODIMP CPushPin::ConnectedTo(IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  CAutoSection lock(&m_pFilter->m_csFilter);
  *ppPin = m_pPeer;
  if (!m_pPeer) return VFW_E_NOT_CONNECTED;
  m_pPeer->AddRef();
  return S_OK;
}

STDMETHODIMP CPushPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoSection lock(&m_pFilter->m_csFilter);
  if (!m_pPeer) {
    *pmt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  *pmt = m_mt;  // no format block to copy
  return S_OK;
}

STDMETHODIMP CPushPin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller of QueryPinInfo owns this reference and releases pFilter when done.
  m_pFilter->AddRef();
  pInfo->dir = PINDIR_OUTPUT;
  lstrcpynW(pInfo->achName, kPinName, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP CPushPin::QueryDirection(PIN_DIRECTION* pDir) {
  if (pDir == nullptr) return E_POINTER;
  *pDir = PINDIR_OUTPUT;
  return S_OK;
}

STDMETHODIMP CPushPin::QueryId(LPWSTR* pId) {
  // sizeof counts the terminator: "Output" takes 7 WCHARs, 14 bytes, so the copy is a complete
  // string. The caller frees it with CoTaskMemFree, and FindPin takes the same text back.
  if (pId == nullptr) return E_POINTER;
  *pId = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kPinName)));
  if (*pId == nullptr) return E_OUTOFMEMORY;
  CopyMemory(*pId, kPinName, sizeof(kPinName));
  return S_OK;
}

STDMETHODIMP CPushPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return pmt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

STDMETHODIMP CPushPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumOneType(this, 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CPushPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
// Stream data and flushes travel downstream into input pins; an output pin is not meant to receive
// these calls.
STDMETHODIMP CPushPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CPushPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CPushPin::EndFlush() { return E_UNEXPECTED; }
STDMETHODIMP CPushPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// ---- CPushSource ----

CPushSource::CPushSource(HANDLE input, bool ownsInput, long bufferBytes)
    : m_hInput(input), m_bOwnsInput(ownsInput), m_BufferBytes(bufferBytes) {
  InitializeCriticalSection(&m_csFilter);
}

CPushSource::~CPushSource() {
  StopStreaming();
  m_Pin.ReleaseConnection();
  // A thread let go by a stop still holds a reference, so this point is not reached, and the
  // handle not closed, while its read is pending.
  if (m_bOwnsInput && m_hInput != INVALID_HANDLE_VALUE) CloseHandle(m_hInput);
  DeleteCriticalSection(&m_csFilter);
}

STDMETHODIMP CPushSource::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // One cast serves all four, as IBaseFilter derives in a single line from IMediaFilter, IPersist
  // and IUnknown.
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter ||
      riid == IID_IBaseFilter) {
    *ppv = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPushSource::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CPushSource::Release() {
  const ULONG count = --m_cRef;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP CPushSource::GetClassID(CLSID* pClsid) {
  if (pClsid == nullptr) return E_POINTER;
  *pClsid = kClsidPushSource;
  return S_OK;
}

// The streaming thread never takes m_csFilter, so joining it here cannot
// wait on a thread that waits on us. A read from a pipe whose writer stays
// open never returns, and Wine cannot cancel it: such a thread is let go,
// holding a reference on the source, and delivers nothing more.
void CPushSource::StopStreaming() {
  // The flag goes up before the allocator is decommitted and before m_bReading is looked at. The
  // thread writes and tests in the opposite order, so it either sees the stop and skips its read
  // or is seen reading.
  m_bStopRequested = true;
  if (m_Pin.m_pAllocator) m_Pin.m_pAllocator->Decommit();  // wakes a waiting GetBuffer
  if (m_hThread) {
    // Looks again every 50 ms. A thread busy in Receive is waited for however long it takes; only
    // one inside a read is given up.
    while (WaitForSingleObject(m_hThread, 50) == WAIT_TIMEOUT) {
      if (m_bReading) {
        m_bAbandoned = true;
        break;
      }
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
}

STDMETHODIMP CPushSource::Stop() {
  CAutoSection lock(&m_csFilter);
  StopStreaming();
  m_State = State_Stopped;
  return S_OK;
}

STDMETHODIMP CPushSource::Pause() {
  CAutoSection lock(&m_csFilter);
  // Only the step out of stopped commits the allocator. Pausing a running filter leaves its thread
  // as it is, and pausing a stopped one starts none.
  if (m_State == State_Stopped && m_Pin.m_pAllocator) {
    const HRESULT hr = m_Pin.m_pAllocator->Commit();
    if (FAILED(hr)) return hr;
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CPushSource::Run(REFERENCE_TIME) {
  CAutoSection lock(&m_csFilter);
  if (m_State == State_Stopped) {
    if (m_Pin.m_pAllocator) {
      const HRESULT hr = m_Pin.m_pAllocator->Commit();
      if (FAILED(hr)) return hr;
    }
  }
  // Two threads reading one handle would split its bytes between them. The flag is never cleared,
  // so after such a stop this source does not run again.
  if (m_bAbandoned) return VFW_E_WRONG_STATE;  // a reader of the input is still out
  // A handle left from an earlier Run means no new thread, even if that thread has finished; only
  // a stop clears it. With no connection the filter runs without a thread.
  if (m_hThread == nullptr && m_Pin.m_pInput != nullptr) {
    // Must be cleared before the thread exists, or Stream would see the last stop and return at
    // once.
    m_bStopRequested = false;
    // Taken before CreateThread, since the new thread may finish and release it before
    // CreateThread returns.
    AddRef();  // the thread's: it may outlive a stop
    m_hThread = CreateThread(/*security=*/nullptr, /*stack=*/0, StreamThread, this,
                             /*flags=*/0, /*id=*/nullptr);
    if (m_hThread == nullptr) {
      Release();
      return HRESULT_FROM_WIN32(GetLastError());
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The timeout is not needed: Stop, Pause and Run set the new state before they return, so no
// change is ever pending.
STDMETHODIMP CPushSource::GetState(DWORD, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  CAutoSection lock(&m_csFilter);
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CPushSource::SetSyncSource(IReferenceClock*) { return S_OK; }  // pushes unclocked

STDMETHODIMP CPushSource::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  *pClock = nullptr;
  return S_OK;
}

STDMETHODIMP CPushSource::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumOnePin(&m_Pin, 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CPushSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (Id == nullptr || ppPin == nullptr) return E_POINTER;
  if (lstrcmpW(Id, kPinName) != 0) {
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *ppPin = &m_Pin;
  m_Pin.AddRef();
  return S_OK;
}

STDMETHODIMP CPushSource::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoSection lock(&m_csFilter);
  lstrcpynW(pInfo->achName, m_szName, MAX_FILTER_NAME);
  pInfo->pGraph = m_pGraph;
  // The filter itself holds the graph uncounted, but the pointer handed out here is the caller's
  // to release.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CPushSource::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoSection lock(&m_csFilter);
  m_pGraph = pGraph;
  // Names are cut to 127 characters and a terminator; a null name becomes an empty one.
  lstrcpynW(m_szName, pName ? pName : L"", ARRAYSIZE(m_szName));
  return S_OK;
}

STDMETHODIMP CPushSource::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

DWORD WINAPI CPushSource::StreamThread(void* self) {
  CPushSource* source = static_cast<CPushSource*>(self);
  source->Stream();
  // This may be the last reference and delete the source, so nothing after it may touch the
  // object.
  source->Release();
  return 0;
}

void CPushSource::AbortStream(HRESULT hr) {
  // Stored before the event is sent, so whoever reacts to the event already finds the reason in
  // StreamResult. Without a graph the stored result is the only report.
  m_StreamResult = hr;
  if (m_pGraph == nullptr) return;
  IMediaEventSink* sink = nullptr;
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
    sink->Notify(EC_ERRORABORT, hr, 0);
    sink->Release();
  }
}

namespace {

// `bytes` at `rate` bytes a second, in 100 ns units, without overflowing
// where the product would.
REFERENCE_TIME TimeOf(ULONGLONG bytes, ULONGLONG rate) {
  constexpr ULONGLONG kUnitsPerSecond = 10000000;
  return static_cast<REFERENCE_TIME>(bytes / rate * kUnitsPerSecond +
                                     bytes % rate * kUnitsPerSecond / rate);
}

}  // namespace

void CPushSource::Stream() {
  IMemInputPin* input = m_Pin.m_pInput;  // fixed while not stopped
  IMemAllocator* allocator = m_Pin.m_pAllocator;
  while (!m_bStopRequested) {
    IMediaSample* sample = nullptr;
    // Fails once Stop decommits the allocator.
    if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // An allocator may hand out more than was asked; the sample size stays as set.
    const long size = sample->GetSize() < m_BufferBytes ? sample->GetSize() : m_BufferBytes;
    DWORD got = 0;
    // Raised before the stop flag is tested, the counterpart of the order in StopStreaming.
    m_bReading = true;
    const BOOL read = !m_bStopRequested && ReadFile(m_hInput, data, static_cast<DWORD>(size), &got,
                                                    /*overlapped=*/nullptr);
    m_bReading = false;
    // Tested before the result of the read: if the stop came first, ReadFile was not called, and
    // read is FALSE without an error of its own.
    if (m_bStopRequested) {
      // Let go by a stop: the sample is left, as its allocator may be gone.
      if (!m_bAbandoned) sample->Release();
      return;
    }
    if (!read) {
      // No other Win32 call may come between ReadFile and this line, or the error could be
      // overwritten.
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {  // a closed pipe is its end
        sample->Release();
        AbortStream(HRESULT_FROM_WIN32(error));
        return;
      }
      got = 0;
    }
    // A file at its end reads 0 bytes successfully, while a closed pipe fails and has got set to 0
    // above; both end the stream normally here.
    if (got == 0) {
      sample->Release();
      m_Pin.m_pPeer->EndOfStream();
      m_bEndOfStreamSent = true;
      return;
    }
    // A pipe may give less than a full buffer. Such a read goes out at once as a shorter sample,
    // not topped up first.
    sample->SetActualDataLength(static_cast<long>(got));
    sample->SetSyncPoint(TRUE);
    if (m_Rate != 0) {
      // Both times come from the running byte count, so each sample starts exactly where the one
      // before stopped and rounding does not add up. With 1024-byte samples at 100000 bytes a
      // second the first runs from 0 to 102400, the second from 102400 to 204800.
      REFERENCE_TIME start = TimeOf(m_BytesDelivered, m_Rate);
      REFERENCE_TIME stop = TimeOf(m_BytesDelivered + got, m_Rate);
      sample->SetTime(&start, &stop);
    }
    const HRESULT hr = input->Receive(sample);
    // Gives up this thread's reference whatever Receive returned; a buffer still held here could
    // not go back to the allocator for a later GetBuffer.
    sample->Release();
    if (hr != S_OK) {
      if (FAILED(hr)) {
        AbortStream(hr);
        return;
      }
      // S_FALSE: downstream wants no more; the stream ends here.
      m_Pin.m_pPeer->EndOfStream();
      m_bEndOfStreamSent = true;
      return;
    }
    // Reached only after S_OK, so a sample that was refused or failed is not counted.
    m_BytesDelivered += got;
  }
}
