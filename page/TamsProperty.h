// CTamsProperty: the property page through which a user sets the path,
// segment length and write flags of the file writer and pauses, resumes,
// stops and restarts writing. It reaches the filter only through
// ITamsFileWrite4. Length and flags go to the filter when the frame applies
// the page, and the path too when its text has changed; the pause, stop and
// restart buttons act at once.
//
// Threads: every method and message runs on the frame's thread, which owns
// the dialog. The notification callback runs on the engine's streaming
// thread with the engine's locks held; it only queues the text for the
// page's dialogs and posts to them, so it never waits for the frame's thread
// (which may itself be waiting for those locks inside a control call).
#pragma once

#include <windows.h>

#include "base/ComPtr.h"
#include "base/PropertyPage.h"
#include "include/TamsFileWrite.h"

namespace tams {

// The posted message by which queued notification texts reach a page.
constexpr UINT WM_TAMS_NOTIFY = WM_APP + 0x54;

class CTamsProperty : public base::CBasePropertyPage {
 public:
  explicit CTamsProperty(LPUNKNOWN pUnkOuter);

 protected:
  // CBasePropertyPage
  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  // Sets the dirty mark and tells the site, which enables the frame's Apply.
  void SetDirty();
  void OnInitDialog(HWND hwnd);
  void OnCommand(WORD id, WORD code);
  void TogglePause();
  void Browse();
  void ShowNotifications();
  // Requested and effective length both become what one file on the
  // filter's volume may take, as setting its path makes them without
  // segments.
  HRESULT SizeToVolume();

  base::ComPtr<ITamsFileWrite4> m_pFileWrite;  // one reference while connected
  HWND m_hwndDialog = nullptr;                 // recorded at WM_INITDIALOG, forgotten at WM_DESTROY
  int m_PauseState = 0;                        // 1 while writing is paused
  int m_StopState = 0;                         // 1 while writing is stopped
  HWND m_hwndFileList = nullptr;               // list box 1002
  WCHAR m_szFileName[MAX_PATH];                // last read, chosen or applied path
  DWORD m_dwWriteFlags = 0;                    // FW_FLAG_* as last read or applied
  ULONGLONG m_SegmentLengthKB = 0;             // requested, or effective after an apply
  // The path text the page showed from the filter at opening, or last sent
  // with success. An apply sends the edit's path only when it differs: sent
  // again, it would close the file being recorded, and after a rollover it
  // would name a finished segment.
  WCHAR m_szFilterPath[MAX_PATH + 2] = {};
  bool m_bFilterPathKnown = false;  // false when the filter gave no path at opening
};

// The creation function of the page's factory entry.
base::CUnknown* CALLBACK CreatePropertyPage(LPUNKNOWN pUnkOuter, HRESULT* phr);

// What a segment length edit holds, read the way the C library's atoi does
// on a 32-bit long: white space, one sign, digits up to the first other
// character; no digits give 0; out of range saturates.
LONG ParseSegmentLength(const WCHAR* text);

}  // namespace tams
