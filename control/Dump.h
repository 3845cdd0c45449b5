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

#include "base/Unknown.h"
#include "engine/DumpEngine.h"
#include "include/TamsFileWrite.h"

namespace tams {

class CDumpFilter;
class CDumpInputPin;

class CDump : public base::CUnknown,
              public ISpecifyPropertyPages,
              public ITamsFileWrite4,
              public IFileSinkFilter {
 public:
  // Writes E_OUTOFMEMORY to *phr when the filter or the pin cannot be made,
  // and nothing on success. The engine reaches the disk through `storage`,
  // which outlives the object: CreateDump gives kernel32's, and tests that
  // build these sources into their program give another.
  CDump(LPUNKNOWN pUnkOuter, HRESULT* phr, CStorage* storage);
  ~CDump() override;  // closes an open file; calls no callback

  // IUnknown
  TAMS_DECLARE_IUNKNOWN
  // Takes no lock: the routing is fixed once the object is built.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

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
  // The callback may change only while the graph does not run.
  bool CallbackChangeAllowed() const;

  CDumpEngine m_Engine;              // recording state, output file and the three locks
  CDumpFilter* m_pFilter = nullptr;  // owned
  CDumpInputPin* m_pPin = nullptr;   // owned
};

// The creation function of the filter's factory entry: the object on the
// kernel32 storage.
base::CUnknown* CALLBACK CreateDump(LPUNKNOWN pUnkOuter, HRESULT* phr);

}  // namespace tams
