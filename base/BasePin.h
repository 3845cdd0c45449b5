// The base pin: connection, media type, identity and direction. A pin has no
// reference count of its own; AddRef and Release go to its filter, so it
// lives exactly as long as the filter's owner.
#pragma once

#include "base/DShow.h"

#include "base/BaseObject.h"
#include "base/Unknown.h"
#include "platform/CritSec.h"

namespace tams::base {

class CBaseFilter;

// What the IUnknown methods of a pin's interfaces reach: QueryInterface the
// pin's own interface table, AddRef and Release its filter.
class CPinUnknown : public CBaseObject {
 public:
  explicit CPinUnknown(CBaseFilter* filter) : m_pFilter(filter) {}
  CPinUnknown(const CPinUnknown&) = delete;
  CPinUnknown& operator=(const CPinUnknown&) = delete;

  // Beyond every pin class's table: nothing.
  virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

 protected:
  HRESULT OwnerQueryInterface(REFIID riid, void** ppv) {
    return NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG OwnerAddRef() const;
  ULONG OwnerRelease() const;

  CBaseFilter* const m_pFilter;
};

class CBasePin : public CComObject<CBasePin, CPinUnknown, IPin, IQualityControl> {
 public:
  // `lock` is the filter lock, taken for connection calls.
  CBasePin(CBaseFilter* filter, CCritSec* lock, const WCHAR* name, PIN_DIRECTION direction);
  ~CBasePin() override;

  // IUnknown (the pin's identity is its IPin), IPin, IQualityControl
  static const CInterfaceEntry<CBasePin> kInterfaces[];

  // IPin
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** ppPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

  // IQualityControl: Notify passes nothing on, so SetSink keeps no sink.
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // Hooks. CheckMediaType returns S_OK for a type the pin accepts.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT BreakConnect();
  // The pin's own types, from position 0; VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt);
  // Called by the filter under its lock: Stopped to Paused, to Running, to
  // Stopped.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  bool IsConnected() const { return m_pConnected != nullptr; }
  IPin* GetConnected() const { return m_pConnected; }  // no reference added
  const WCHAR* Name() const { return m_szName; }

 protected:
  // Records a connection to `peer` with type `pmt`; under the filter lock.
  HRESULT SetConnection(IPin* peer, const AM_MEDIA_TYPE* pmt);
  void ClearConnection();

  CCritSec* const m_pLock;
  const PIN_DIRECTION m_Direction;
  WCHAR m_szName[MAX_PIN_NAME] = {};
  IPin* m_pConnected = nullptr;  // held; under the filter lock
  AM_MEDIA_TYPE m_mt = {};       // of the connection
};

}  // namespace tams::base
