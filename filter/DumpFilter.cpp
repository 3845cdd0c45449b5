#include "filter/DumpFilter.h"

#include "base/BasePin.h"
#include "engine/DumpEngine.h"
#include "include/TamsFileWrite.h"

namespace tams {

CDumpFilter::CDumpFilter(IUnknown* owner, CDumpEngine* engine)
    : CComObject(/*name=*/nullptr, owner, &m_csFilter, CLSID_TamsFileWrite), m_pEngine(engine) {}

const base::CInterfaceEntry<CDumpFilter> CDumpFilter::kInterfaces[] = {
    {&IID_IAMFilterMiscFlags, base::InterfaceOf<IAMFilterMiscFlags>},
    {},
};

base::CBasePin* CDumpFilter::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

bool CDumpFilter::IsPinConnected() const { return m_pPin != nullptr && m_pPin->IsConnected(); }

// The engine's receive and write locks, then the filter lock (the one order,
// in engine/DumpEngine.h), for the whole state change: it waits for a sample
// in progress before it holds the filter lock, so that sample's notification
// callbacks may call any filter or pin method, and the file is opened and
// closed never while a sample is written.
void CDumpFilter::LockStateChange() {
  m_pEngine->LockForStateChange();
  // A host that stops, pauses or runs the graph finds every answered sample
  // in the file.
  m_pEngine->WriteGatheredForHost();
  base::CBaseFilter::LockStateChange();
}

void CDumpFilter::UnlockStateChange() {
  base::CBaseFilter::UnlockStateChange();
  m_pEngine->UnlockForStateChange();
}

// Only a recording start opens the file: Stopped to Paused, Paused to
// Running. Run from Stopped passes through both, so an open that failed at
// the first is tried once more. A graph pauses a running filter on its way
// to Stopped, and that step must never create or empty a file, whatever
// closed the last one: Running to Paused is left to the base.
//
// A failed open leaves the filter running without a file; the pin then
// discards samples until a later start or RestartWriting opens one.
HRESULT CDumpFilter::InitStream() {
  if (IsPinConnected()) ReportKeptFile(m_pEngine->OpenForGraph());
  return S_OK;
}

HRESULT CDumpFilter::StartStream(REFERENCE_TIME) {
  if (IsPinConnected()) ReportKeptFile(m_pEngine->OpenForGraph());
  return S_OK;
}

// A host that asked never to replace the named file learns that this
// recording records nothing: once from one Stop to the next, though a graph's
// Run from Stopped pauses and runs each filter, and each tries the opening.
void CDumpFilter::ReportKeptFile(HRESULT opened) {
  if (opened != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) || m_bKeptFileReported) return;
  m_bKeptFileReported = true;
  NotifyEvent(EC_ERRORABORT, opened, 0);
}

// Also from Stopped: a file that RestartWriting opened is closed too.
HRESULT CDumpFilter::CleanupStream() {
  m_bKeptFileReported = false;
  if (IsPinConnected()) m_pEngine->CloseForGraph();
  return S_OK;
}

}  // namespace tams
