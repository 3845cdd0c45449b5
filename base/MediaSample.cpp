#include "base/MediaSample.h"

#include <vfwmsgs.h>

#include <cstddef>
#include <cstring>

#include "base/MediaType.h"
#include "base/MemAllocator.h"
#include "platform/HotPath.h"

namespace tams::base {
namespace {

// Read off a sample that lives only for the call, so that no object of the
// module outlives its loading (the table itself is the module's for good).
const void* TableOfThisClass() {
  const CMediaSample probe;
  return *reinterpret_cast<void* const*>(&probe);
}

// Frees a media type that the task allocator holds, structure and all; hosts
// free these the same way, format block first.
void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  // Null is accepted, so the destructor and ReplaceMediaType can pass on a sample's type without
  // checking that it has one.
  if (!pmt) return;
  if (pmt->cbFormat && pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  if (pmt->pUnk) pmt->pUnk->Release();
  CoTaskMemFree(pmt);
}

// A deep copy in the task allocator, or null when memory runs out.
AM_MEDIA_TYPE* CloneMediaType(const AM_MEDIA_TYPE& src) {
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  if (FAILED(CopyMediaType(pmt, &src))) {
    // A failed CopyMediaType leaves nothing owned inside the structure, so only the structure
    // itself is freed.
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

}  // namespace

const void* const CMediaSample::s_pTable = TableOfThisClass();

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

// The count stays 0 here; SetRefForHandOut makes it 1 when the allocator gives the sample out.
void CMediaSample::Attach(CMemAllocator* pAllocator, BYTE* pbBuffer, LONG cbBuffer) {
  m_pAllocator = pAllocator;
  m_pbBuffer = pbBuffer;
  m_cbBuffer = cbBuffer;
  Reset();
}

void CMediaSample::DropMediaType() {
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
}

void CMediaSample::SetFlag(DWORD dwFlag, BOOL bOn) {
  m_dwFlags = bOn ? (m_dwFlags | dwFlag) : (m_dwFlags & ~dwFlag);
}

// Copies before it frees, so a failed allocation loses nothing and pmt may even be the sample's
// own type, as GetProperties hands it out. A null pmt removes the type and clears its flag.
HRESULT CMediaSample::ReplaceMediaType(const AM_MEDIA_TYPE* pmt) {
  AM_MEDIA_TYPE* pCopy = nullptr;
  if (pmt) {
    pCopy = CloneMediaType(*pmt);
    if (!pCopy) return E_OUTOFMEMORY;  // the old type stays
  }
  DeleteMediaType(m_pMediaType);
  m_pMediaType = pCopy;
  SetFlag(AM_SAMPLE_TYPECHANGED, pCopy != nullptr);
  return S_OK;
}

// IUnknown

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
  // Relaxed is enough because the caller already holds a reference, which keeps the sample out of
  // the pool.
  return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1);
}

TAMS_HOT_PATH STDMETHODIMP_(ULONG) CMediaSample::Release() {
  // The only holder: nobody else has a reference to add one with, so the
  // count goes to 0 without a locked operation. Acquire: what other holders
  // did before their release is seen before the sample goes home.
  if (m_cRef.load(std::memory_order_acquire) == 1) {
    m_cRef.store(0, std::memory_order_relaxed);
    m_pAllocator->ReturnSample(this);
    return 0;
  }
  const LONG cRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (cRef == 0) {
    // Nothing of this object may be touched after this: the pool may free it.
    m_pAllocator->ReturnSample(this);
  }
  return cRef > 0 ? static_cast<ULONG>(cRef) : 0;
}

// IMediaSample

TAMS_HOT_PATH STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pbBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  // The start decides whether there are times at all; a missing stop is only a success code with a
  // made-up end, so a start of 1000 gives 1001.
  if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_tStart;
  if (m_dwFlags & AM_SAMPLE_STOPVALID) {
    *pTimeEnd = m_tStop;
    return S_OK;
  }
  *pTimeEnd = m_tStart + 1;
  return VFW_S_NO_STOP_TIME;
}

TAMS_HOT_PATH STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart,
                                                 REFERENCE_TIME* pTimeEnd) {
  // No start time means no times at all, whatever the end says.
  if (!pTimeStart) {
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  m_tStart = *pTimeStart;
  m_dwFlags |= AM_SAMPLE_TIMEVALID;
  if (pTimeEnd) {
    m_tStop = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_STOPVALID;
  } else {
    m_dwFlags &= ~AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() {
  return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  SetFlag(AM_SAMPLE_SPLICEPOINT, bIsSyncPoint);
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  SetFlag(AM_SAMPLE_PREROLL, bIsPreroll);
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

TAMS_HOT_PATH STDMETHODIMP CMediaSample::SetActualDataLength(LONG lLen) {
  if (lLen < 0 || lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lLen;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!m_pMediaType) return S_FALSE;  // the type has not changed
  *ppMediaType = CloneMediaType(*m_pMediaType);
  // The caller gets its own deep copy to free, so it may outlive the sample.
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  return ReplaceMediaType(pMediaType);
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  SetFlag(AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity);
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  // Media times have their own validity marker outside m_dwFlags, so SetProperties leaves them
  // alone.
  if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_llMediaStart;
  *pTimeEnd = m_llMediaStop;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_bMediaTimeValid = false;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;  // media times come in pairs
  m_llMediaStart = *pTimeStart;
  m_llMediaStop = *pTimeEnd;
  m_bMediaTimeValid = true;
  return S_OK;
}

// IMediaSample2: the caller's structure may be a shorter, older one; only the
// fields it holds completely are read or written.

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES props{};
  // A larger caller structure is filled only up to the size known here, and cbData reports how
  // many bytes were written.
  const DWORD cb = cbProperties < sizeof(props) ? cbProperties : static_cast<DWORD>(sizeof(props));
  props.cbData = cb;
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  props.dwSampleFlags = m_dwFlags;
  props.lActual = m_lActual;
  props.tStart = m_tStart;
  props.tStop = m_tStop;
  props.dwStreamId = m_dwStreamId;
  // Lent without a copy or an added reference, unlike GetMediaType; replacing the sample's type
  // frees it.
  props.pMediaType = m_pMediaType;  // ours, valid while the sample is held
  props.pbBuffer = m_pbBuffer;
  props.cbBuffer = m_cbBuffer;
  std::memcpy(pbProperties, &props, cb);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES props{};
  // The structure must reach at least through dwSampleFlags, 12 bytes, because both flag words are
  // applied unconditionally.
  if (cbProperties < offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD) ||
      cbProperties > sizeof(props))
    return E_INVALIDARG;
  std::memcpy(&props, pbProperties, cbProperties);
  if (props.cbData != cbProperties) return E_INVALIDARG;
  // True when a field lies wholly inside the caller's structure. With 24 bytes, tStart at offset
  // 16 ends at 24 and counts, while tStop would end at 32 and is left out.
  auto holds = [cbProperties](std::size_t offset, std::size_t size) {
    return offset + size <= cbProperties;
  };
  using P = AM_SAMPLE2_PROPERTIES;
  const bool bActual = holds(offsetof(P, lActual), sizeof(props.lActual));
  const bool bStart = holds(offsetof(P, tStart), sizeof(props.tStart));
  const bool bStop = holds(offsetof(P, tStop), sizeof(props.tStop));
  const bool bStream = holds(offsetof(P, dwStreamId), sizeof(props.dwStreamId));
  const bool bType = holds(offsetof(P, pMediaType), sizeof(props.pMediaType));

  // The buffer is the allocator's: it can be named but not moved.
  if (holds(offsetof(P, pbBuffer), sizeof(props.pbBuffer)) && props.pbBuffer != m_pbBuffer)
    return E_INVALIDARG;
  if (holds(offsetof(P, cbBuffer), sizeof(props.cbBuffer)) && props.cbBuffer != m_cbBuffer)
    return E_INVALIDARG;
  if (bActual && (props.lActual < 0 || props.lActual > m_cbBuffer)) return VFW_E_BUFFER_OVERFLOW;

  // The type goes first: it is the one step that can fail, and then nothing
  // has changed. Without the flag the sample carries no type change.
  if (!(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
    ReplaceMediaType(nullptr);
  } else if (bType) {
    const HRESULT hr = ReplaceMediaType(props.pMediaType);
    if (FAILED(hr)) return hr;
  }
  m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
  // The type-change bit follows the type actually held, not the caller's bit: setting it with a
  // null pMediaType ends with it clear, and a structure too short for pMediaType keeps the present
  // type and its bit.
  m_dwFlags =
      (props.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | (m_pMediaType ? AM_SAMPLE_TYPECHANGED : 0);
  // Fields the structure does not hold keep their earlier values instead of becoming zero.
  if (bActual) m_lActual = props.lActual;
  if (bStart) m_tStart = props.tStart;
  if (bStop) m_tStop = props.tStop;
  if (bStream) m_dwStreamId = props.dwStreamId;
  return S_OK;
}

}  // namespace tams::base
