// CDump: the COM identity of the filter. It owns the recording engine, the
// filter object and its input pin, implements the control interface, the
// platform's file-sink interfaces, the saved settings (IPersistStream) and
// the property-page list, and routes every interface request made on any of
// them.
//
// Locks: the engine's three (receive, write, the stored path's own) and the
// filter's, in the one order given in engine/DumpEngine.h.
// Notification callbacks run on the streaming thread with the receive and
// write locks held; a callback may call any method here, of the filter or of
// the pin, also while another thread changes the graph's state. Event
// handlers run with no lock held, after the call that raised them.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <atomic>
#include <memory>

#include "base/Unknown.h"
#include "engine/DumpEngine.h"
#include "engine/SettingsRecord.h"
#include "include/TamsFileWrite.h"

namespace tams {

class CDumpFilter;
class CDumpInputPin;

class CDump : public base::CComObject<CDump, base::CUnknown, ISpecifyPropertyPages, ITamsFileWrite5,
                                      IFileSinkFilter2, IPersistStream> {
 public:
  // Writes E_OUTOFMEMORY to *phr when the filter or the pin cannot be made,
  // and nothing on success. The engine reaches the disk through `storage`,
  // which outlives the object: CreateDump gives kernel32's, and tests that
  // build these sources into their program give another.
  CDump(LPUNKNOWN pUnkOuter, HRESULT* phr, CStorage* storage);
  ~CDump() override;  // closes an open file; calls no callback

  // What QueryInterface answers, then IUnknown. It takes no lock: the
  // routing is fixed once the object is built.
  static const base::CInterfaceEntry<CDump> kInterfaces[];

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // ITamsFileWrite
  STDMETHODIMP SetFileNameA(LPCSTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFileNameA(LPSTR pszFileName, AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP SetNotifyCallback(FileWriteNotifyProc pfnNotify) override;
  STDMETHODIMP SetWriteFlagsA(DWORD dwFlags, LPCSTR pszText) override;
  STDMETHODIMP SetSegmentLength(ULONGLONG ullKB, ULONGLONG* pullEffectiveKB) override;
  STDMETHODIMP GetByteCounts(ULONGLONG* pullFileBytes, ULONGLONG* pullTotalBytes) override;
  // ITamsFileWrite2
  STDMETHODIMP PauseWriting() override;
  STDMETHODIMP ResumeWriting() override;
  STDMETHODIMP GetStopState(BOOL* pbStopped) override;
  STDMETHODIMP GetPauseState(BOOL* pbPaused) override;
  STDMETHODIMP GetWriteFlags(DWORD* pdwFlags) override;
  STDMETHODIMP GetSegmentLength(ULONGLONG* pullKB) override;
  // ITamsFileWrite3
  STDMETHODIMP StopWriting() override;
  STDMETHODIMP RestartWriting() override;
  STDMETHODIMP SetNotifyCallbackEx(FileWriteNotifyExProc pfnNotify, DWORD dwContext) override;
  // ITamsFileWrite4; SetFileName is IFileSinkFilter's too, one method in both tables
  STDMETHODIMP SetFileName(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFileName(LPWSTR pszFileName, AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP SetWriteFlags(DWORD dwFlags, LPCWSTR pszText) override;
  // ITamsFileWrite5
  STDMETHODIMP Advise(TamsFileWriteEventProc pfnEvent, void* pvContext, DWORD* pdwCookie) override;
  STDMETHODIMP Unadvise(DWORD dwCookie) override;
  STDMETHODIMP SwitchFile(LPCWSTR pszFileName) override;
  STDMETHODIMP SetRetention(DWORD dwMaxFiles, ULONGLONG ullMaxKB, DWORD dwFlags) override;
  STDMETHODIMP GetRetention(DWORD* pdwMaxFiles, ULONGLONG* pullMaxKB, DWORD* pdwFlags) override;
  STDMETHODIMP SetSegmentDuration(REFERENCE_TIME rtDuration, DWORD dwFlags) override;
  STDMETHODIMP GetSegmentDuration(REFERENCE_TIME* prtDuration, DWORD* pdwFlags) override;

  // IFileSinkFilter: the stored path as a task-memory copy the caller frees,
  // and a zeroed media type, since the object keeps none.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // IFileSinkFilter2: AM_FILE_OVERWRITE (the default) or 0, which keeps a
  // named file that exists.
  STDMETHODIMP SetMode(DWORD dwFlags) override;
  STDMETHODIMP GetMode(DWORD* pdwFlags) override;

  // IPersistStream (IPersist through it gives the filter's class too)
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP IsDirty() override;
  // Only while the filter is stopped; a damaged record changes nothing. The
  // stream may hand the record over in pieces.
  STDMETHODIMP Load(IStream* pStm) override;
  STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

 private:
  // The filter's interface I, or null when the filter could not be made.
  template <typename I>
  static IUnknown* FilterInterface(CDump* dump);

  // The callback may change only while the graph does not run.
  FILTER_STATE FilterState() const;
  bool CallbackChangeAllowed() const;
  bool IsStopped() const;
  // The record Save would write now. The path comes from GetFileName, under
  // the stored path's own lock alone, so Save answers while a callback runs.
  void CurrentSettings(CSettingsRecord* record);
  HRESULT ApplySettings(const CSettings& settings);  // receive and write locks held
  // Makes a host's call that may change a setting, and counts it in
  // m_Changes when it did.
  template <typename Call>
  HRESULT ChangeSetting(Call call);

  CDumpEngine m_Engine;  // recording state, output file and their locks
  // Made after the engine and deleted before it, pin first.
  std::unique_ptr<CDumpFilter> m_pFilter;
  std::unique_ptr<CDumpInputPin> m_pPin;
  // Dirty while they differ: m_Changes counts the host's calls that changed
  // a setting, each after its change, and m_Clean is the count that the last
  // Load, or the last Save that cleared it, read before its record. A call
  // that races a Save or a Load is counted after the record was read, so it
  // leaves the object dirty. Not a comparison with the record: a rollover
  // changes the stored path without the host asking, and a setting changed
  // and changed back has still been changed.
  std::atomic<std::uint64_t> m_Changes{0};
  std::atomic<std::uint64_t> m_Clean{0};
};

// The creation function of the filter's factory entry: the object on the
// kernel32 storage.
base::CUnknown* CALLBACK CreateDump(LPUNKNOWN pUnkOuter, HRESULT* phr);

}  // namespace tams
