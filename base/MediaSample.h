// A media sample of the base layer's memory allocator: a fixed window on one
// of the allocator's buffers, with the stream properties an upstream filter
// stamps on it. Its reference count reaching zero hands it back to the pool.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <atomic>

#include "base/BaseObject.h"

namespace tams::base {

class CMemAllocator;

// Not a CComObject: every holder of every buffer counts here, so AddRef and
// Release stay one atomic operation each with no call through an owner, and
// the count reaching 0 returns the sample to its pool instead of deleting it.
class CMediaSample final : public IMediaSample2, public CBaseObject {
 public:
  CMediaSample() = default;
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;
  ~CMediaSample() override;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IMediaSample
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG lLen) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // A sample of this class, known by its table of methods, the first word
  // of every COM object (so any sample may be asked): its buffer, actual
  // length and size into *bytes without a call each, as GetPointer,
  // GetActualDataLength and GetSize would answer. False for any other.
  struct Bytes {
    BYTE* data;
    LONG length;
    LONG size;
  };
  static bool ReadIfOurs(IMediaSample* pSample, Bytes* bytes) {
    if (*reinterpret_cast<void* const*>(pSample) != s_pTable) return false;
    const auto* sample = static_cast<const CMediaSample*>(pSample);
    *bytes = {sample->m_pbBuffer, sample->m_lActual, sample->m_cbBuffer};
    return true;
  }

  // IMediaSample2
  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

 private:
  friend class CMemAllocator;

  // Called by the allocator only.
  void Attach(CMemAllocator* pAllocator, BYTE* pbBuffer, LONG cbBuffer);
  // Properties of a fresh buffer; frees the type. Inline, as the allocator
  // runs it for every buffer given back.
  void Reset() {
    m_lActual = m_cbBuffer;
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_bMediaTimeValid = false;
    if (m_pMediaType) DropMediaType();
  }
  void DropMediaType();
  void SetRefForHandOut() { m_cRef.store(1, std::memory_order_relaxed); }

  void SetFlag(DWORD dwFlag, BOOL bOn);
  HRESULT ReplaceMediaType(const AM_MEDIA_TYPE* pmt);

  static const void* const s_pTable;  // this class's, read off a sample of its own

  std::atomic<LONG> m_cRef{0};            // 0 while in the pool
  CMemAllocator* m_pAllocator = nullptr;  // owner; held by reference while out
  CMediaSample* m_pNext = nullptr;        // free-list link, under the allocator's lock
  LONG m_iSlot = 0;                       // index in the allocator's pool
  BYTE* m_pbBuffer = nullptr;             // aligned data, cbPrefix bytes before it usable
  LONG m_cbBuffer = 0;
  LONG m_lActual = 0;
  DWORD m_dwFlags = 0;  // AM_SAMPLE_* bits
  DWORD m_dwTypeSpecificFlags = 0;
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0;
  LONGLONG m_llMediaStart = 0;
  LONGLONG m_llMediaStop = 0;
  bool m_bMediaTimeValid = false;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // own copy, set with AM_SAMPLE_TYPECHANGED
};

}  // namespace tams::base
