// A source filter with one output pin "Output" that reads a file handle (a
// file or standard input) and pushes its bytes downstream as samples of
// MEDIATYPE_Stream, on a thread of its own, ending with EndOfStream.
//
// Streaming starts when the graph runs, so every filter downstream has
// already paused (and a writer has opened its file) before the first sample.
// A failed Receive or read ends the stream with EC_ERRORABORT and no
// EndOfStream.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>

class CPushSource;

class CPushPin final : public IPin {
 public:
  explicit CPushPin(CPushSource* filter) : m_pFilter(filter) {}
  ~CPushPin();

  // IUnknown: the pin lives as long as its filter and counts on it.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** ppPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pDir) override;
  STDMETHODIMP QueryId(LPWSTR* pId) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // The one type this pin offers: a plain byte stream.
  static void OfferedType(AM_MEDIA_TYPE* pmt);

 private:
  friend class CPushSource;
  HRESULT NegotiateAllocator();
  void ReleaseConnection();

  CPushSource* m_pFilter;                 // owner, not counted
  IPin* m_pPeer = nullptr;                // connected input pin, counted
  IMemInputPin* m_pInput = nullptr;       // its IMemInputPin, counted
  IMemAllocator* m_pAllocator = nullptr;  // agreed allocator, counted
  AM_MEDIA_TYPE m_mt{};                   // connection type; no format block
};

class CPushSource final : public IBaseFilter {
 public:
  // Takes ownership of the handle unless it is standard input; bufferBytes
  // is the sample size asked of the allocator.
  CPushSource(HANDLE input, bool ownsInput, long bufferBytes);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsid) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  IPin* OutputPin() { return &m_Pin; }
  // The sample size asked of the allocator; takes effect at the next connection.
  void SetSampleBytes(long bytes) { m_BufferBytes = bytes; }
  // Each sample carries the time of its first and its last byte at this
  // many bytes per second; 0 (the default) for samples without times.
  void SetRate(ULONGLONG bytesPerSecond) { m_Rate = bytesPerSecond; }
  // Bytes that the downstream pin accepted with S_OK.
  std::uint64_t BytesDelivered() const { return m_BytesDelivered.load(); }
  // True once EndOfStream went downstream.
  bool EndOfStreamSent() const { return m_bEndOfStreamSent.load(); }
  // S_OK, or why streaming ended early (a read or Receive failure).
  HRESULT StreamResult() const { return m_StreamResult.load(); }

 private:
  friend class CPushPin;
  ~CPushSource();
  static DWORD WINAPI StreamThread(void* self);
  void Stream();
  void AbortStream(HRESULT hr);
  void StopStreaming();

  std::atomic<ULONG> m_cRef{1};
  CRITICAL_SECTION m_csFilter;  // guards state, connection and the thread handle;
                                // never held while samples are delivered
  FILTER_STATE m_State = State_Stopped;
  IFilterGraph* m_pGraph = nullptr;  // not counted: the graph holds the filter
  WCHAR m_szName[128] = {};
  CPushPin m_Pin{this};

  HANDLE m_hInput;
  bool m_bOwnsInput;
  long m_BufferBytes;
  ULONGLONG m_Rate = 0;  // set before the graph runs
  HANDLE m_hThread = nullptr;
  std::atomic<bool> m_bStopRequested{false};
  std::atomic<bool> m_bReading{false};    // the thread is in (or about to enter) a read
  std::atomic<bool> m_bAbandoned{false};  // a stop let the thread go while it read
  std::atomic<bool> m_bEndOfStreamSent{false};
  std::atomic<std::uint64_t> m_BytesDelivered{0};
  std::atomic<HRESULT> m_StreamResult{S_OK};
};
