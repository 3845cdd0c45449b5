// CDump: the COM identity of the filter. It owns the recording engine, the
// filter object and its input pin, implements the control interface, the
// platform's file-sink interface and the property-page list, and routes every
// interface request made on any of them.
//
// Locks: the engine's three, in the one order given in engine/DumpEngine.h.
// Notification callbacks run on the streaming thread with the receive and
// write locks held; a callback may call any method here, of the filter or of
// the pin, also while another thread changes the graph's state.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <memory>

#include "base/Unknown.h"
#include "engine/DumpEngine.h"
#include "include/TamsFileWrite.h"

namespace tams {

class CDumpFilter;
class CDumpInputPin;

class CDump : public base::CComObject<CDump, base::CUnknown, ISpecifyPropertyPages, ITamsFileWrite4,
                                      IFileSinkFilter> {
 public:
  // Writes E_OUTOFMEMORY to *phr when the filter or the pin cannot be made,
  // and nothing on success.
  CDump(LPUNKNOWN pUnkOuter, HRESULT* phr);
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

  // IFileSinkFilter: the stored path as a task-memory copy the caller frees,
  // and a zeroed media type, since the object keeps none.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

 private:
  // The filter's interface I, or null when the filter could not be made.
  template <typename I>
  static IUnknown* FilterInterface(CDump* dump);

  // The callback may change only while the graph does not run.
  bool CallbackChangeAllowed() const;

  CDumpEngine m_Engine;  // recording state, output file and the three locks
  // Made after the engine and deleted before it, pin first.
  std::unique_ptr<CDumpFilter> m_pFilter;
  std::unique_ptr<CDumpInputPin> m_pPin;
};

// The creation function of the filter's factory entry.
base::CUnknown* CALLBACK CreateDump(LPUNKNOWN pUnkOuter, HRESULT* phr);

}  // namespace tams
