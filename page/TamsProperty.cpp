#include "page/TamsProperty.h"

#include <commdlg.h>

#include <climits>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/DefaultPath.h"
#include "page/resource.h"
#include "platform/CritSec.h"

namespace tams {

namespace {

// Room for what GetFileName may deliver: 261 units by its contract. No
// stored path is longer than 260 characters, a segment's name included (one
// that would be is never made). The page's own field keeps MAX_PATH.
constexpr int kFileNameReadUnits = MAX_PATH + 1;
// Enough to tell an applied path of 260 characters, which the filter
// accepts, from a longer one, which it refuses: both reach SetFileName.
constexpr int kApplyPathUnits = MAX_PATH + 2;
// Texts queued for one dialog while its thread does not come round to them.
constexpr std::size_t kMaxPendingTexts = 1024;

// The dialogs of live pages that show notification texts. The callback has
// no context, so it cannot tell which page (or filter) it belongs to: each
// text goes to every registered dialog. Texts wait here, not in the posted
// message, so a dialog that goes away takes its queue with it.
class CNotifyTargets {
 public:
  void Add(HWND hwnd) {
    CAutoLock lock(&m_cs);
    try {
      m_targets.push_back(Target{hwnd, {}, false});
    } catch (...) {
      // Without memory the page shows no notifications; nothing else is lost.
    }
  }

  void Remove(HWND hwnd) {
    CAutoLock lock(&m_cs);
    for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
      if (it->hwnd == hwnd) {
        m_targets.erase(it);
        return;
      }
    }
  }

  // On the streaming thread: queue and post, never wait for a dialog.
  void Notify(const WCHAR* text) {
    CAutoLock lock(&m_cs);
    for (Target& target : m_targets) {
      if (!IsWindow(target.hwnd)) continue;
      if (target.pending.size() < kMaxPendingTexts) {
        try {
          target.pending.emplace_back(text);
        } catch (...) {
          continue;
        }
      }
      if (!target.posted) target.posted = PostMessageW(target.hwnd, WM_TAMS_NOTIFY, 0, 0) != FALSE;
    }
  }

  // On the dialog's thread: what has arrived since the last call.
  std::vector<std::wstring> Take(HWND hwnd) {
    std::vector<std::wstring> texts;
    CAutoLock lock(&m_cs);
    for (Target& target : m_targets) {
      if (target.hwnd == hwnd) {
        texts.swap(target.pending);
        target.posted = false;
        break;
      }
    }
    return texts;
  }

 private:
  struct Target {
    HWND hwnd;
    std::vector<std::wstring> pending;
    bool posted;  // a WM_TAMS_NOTIFY is on its way
  };
  CCritSec m_cs;  // guards m_targets; taken on the streaming and the frame's threads
  std::vector<Target> m_targets;
};

CNotifyTargets& NotifyTargets() {
  static CNotifyTargets targets;
  return targets;
}

// Installed in the filter at connect. It depends on no page: it stays
// installed when the filter refuses to clear it at disconnect.
void CALLBACK PageNotifyProc(const WCHAR* text) {
  if (text != nullptr) NotifyTargets().Notify(text);
}

void EnableItem(HWND dialog, int id, bool enable) {
  EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE);
}

void CopyTruncated(WCHAR* destination, int units, const WCHAR* source) {
  int i = 0;
  for (; i < units - 1 && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
}

}  // namespace

LONG ParseSegmentLength(const WCHAR* text) {
  const WCHAR* p = text;
  while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  long long value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    if (value > static_cast<long long>(LONG_MAX) + 1) break;  // saturates below
  }
  if (negative)
    return value > static_cast<long long>(LONG_MAX) ? LONG_MIN : static_cast<LONG>(-value);
  return value > LONG_MAX ? LONG_MAX : static_cast<LONG>(value);
}

CTamsProperty::CTamsProperty(LPUNKNOWN pUnkOuter)
    : CBasePropertyPage(pUnkOuter, IDD_TAMSPROPERTY, IDS_TAMSPROPERTY_TITLE) {
  CopyTruncated(m_szFileName, MAX_PATH, kDefaultPath);
}

HRESULT CTamsProperty::OnConnect(IUnknown* pUnknown) {
  // A second connection without a disconnect would leak the first.
  if (m_pFileWrite) OnDisconnect();
  if (FAILED(pUnknown->QueryInterface(IID_ITamsFileWrite4, m_pFileWrite.put_void())) ||
      !m_pFileWrite) {
    m_pFileWrite.reset();
    return E_NOINTERFACE;
  }
  m_pFileWrite->SetNotifyCallback(PageNotifyProc);  // refused while the graph runs
  return S_OK;
}

HRESULT CTamsProperty::OnDisconnect() {
  if (!m_pFileWrite) return E_UNEXPECTED;
  m_pFileWrite->SetNotifyCallback(nullptr);
  m_pFileWrite.reset();
  return S_OK;
}

void CTamsProperty::SetDirty() {
  m_bDirty = TRUE;
  if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CTamsProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      if (!m_pFileWrite) return static_cast<INT_PTR>(E_UNEXPECTED);
      OnInitDialog(hwnd);
      break;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      break;
    case WM_TAMS_NOTIFY:
      ShowNotifications();
      break;
    case WM_DESTROY:
      NotifyTargets().Remove(hwnd);
      // A later handle of the same value may belong to another window.
      if (m_hwndDialog == hwnd) {
        m_hwndDialog = nullptr;
        m_hwndFileList = nullptr;
      }
      break;
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

void CTamsProperty::OnInitDialog(HWND hwnd) {
  // A value that a getter does not deliver stays as it was.
  DWORD flags = 0;
  if (SUCCEEDED(m_pFileWrite->GetWriteFlags(&flags))) m_dwWriteFlags = flags;
  ULONGLONG lengthKB = 0;
  if (SUCCEEDED(m_pFileWrite->GetSegmentLength(&lengthKB))) m_SegmentLengthKB = lengthKB;
  // A stored path may not fit the page's field: the edit shows it whole.
  WCHAR stored[kFileNameReadUnits] = {};
  const WCHAR* shown = m_szFileName;
  m_bFilterPathKnown = false;
  if (SUCCEEDED(m_pFileWrite->GetFileName(stored, nullptr))) {
    stored[kFileNameReadUnits - 1] = 0;
    CopyTruncated(m_szFileName, MAX_PATH, stored);
    shown = stored;
    // Cut where an apply cuts what it reads from the edit.
    CopyTruncated(m_szFilterPath, kApplyPathUnits, stored);
    m_bFilterPathKnown = true;
  }
  BOOL paused = FALSE;
  if (SUCCEEDED(m_pFileWrite->GetPauseState(&paused))) m_PauseState = paused;
  BOOL stopped = FALSE;
  if (SUCCEEDED(m_pFileWrite->GetStopState(&stopped))) m_StopState = stopped;

  m_hwndDialog = hwnd;
  // Raises EN_CHANGE: the page is dirty from here on, so an apply right
  // after opening sends the flags and length that the page shows.
  SetDlgItemTextW(m_hwndDialog, IDC_FILENAME, shown);
  m_hwndFileList = GetDlgItem(m_hwndDialog, IDC_FILELIST);

  WCHAR length[16];
  // %ld reads 32 bits: the edit shows the low half as a signed number.
  wsprintfW(length, L"%ld", static_cast<LONG>(static_cast<DWORD>(m_SegmentLengthKB)));
  SetDlgItemTextW(m_hwndDialog, IDC_SEGMENTLENGTH, length);

  const bool segment = (m_dwWriteFlags & FW_FLAG_SEGMENT) != 0;
  if (segment) {
    CheckDlgButton(m_hwndDialog, IDC_SEGMENT, BST_CHECKED);
  } else {
    EnableItem(m_hwndDialog, IDC_AUTOCHANGEDISK, false);
  }
  if (m_dwWriteFlags & FW_FLAG_AUTO_CHANGE_DISK) {
    CheckDlgButton(m_hwndDialog, IDC_AUTOCHANGEDISK, BST_CHECKED);
  }
  if (m_dwWriteFlags & FW_FLAG_FLUSH) CheckDlgButton(m_hwndDialog, IDC_FLUSH, BST_CHECKED);

  SetDlgItemTextW(m_hwndDialog, IDC_PAUSE, m_PauseState == 1 ? L"Resume" : L"Pause");
  if (GetDlgItem(m_hwndDialog, IDC_STOP) != nullptr &&
      GetDlgItem(m_hwndDialog, IDC_RESTART) != nullptr) {
    const bool stoppedNow = m_StopState == 1;
    EnableItem(m_hwndDialog, IDC_STOP, !stoppedNow);
    EnableItem(m_hwndDialog, IDC_RESTART, stoppedNow);
    EnableItem(m_hwndDialog, IDC_PAUSE, !stoppedNow);
  }
  EnableItem(m_hwndDialog, IDC_SEGMENTLENGTH, segment);

  NotifyTargets().Add(m_hwndDialog);
}

void CTamsProperty::OnCommand(WORD id, WORD code) {
  // Without a connection WM_INITDIALOG records no dialog: there is nothing
  // to act on or through.
  if (m_hwndDialog == nullptr || !m_pFileWrite) return;
  switch (id) {
    case IDC_FILENAME:
    case IDC_SEGMENTLENGTH:
      if (code == EN_CHANGE) SetDirty();
      break;
    case IDC_BROWSE:
      Browse();
      break;
    case IDC_AUTOCHANGEDISK:
    case IDC_SEGMENT: {
      const bool segment = IsDlgButtonChecked(m_hwndDialog, IDC_SEGMENT) == BST_CHECKED;
      EnableItem(m_hwndDialog, IDC_AUTOCHANGEDISK, segment);
      EnableItem(m_hwndDialog, IDC_SEGMENTLENGTH, segment);
      SetDirty();
      break;
    }
    case IDC_FLUSH:
      SetDirty();
      break;
    case IDC_PAUSE:
      TogglePause();
      break;
    case IDC_STOP:
      m_pFileWrite->StopWriting();
      // Stopping lets the filter forget its path: the next apply sends the
      // edit's, or a restart would have no file to open.
      m_bFilterPathKnown = false;
      m_StopState = 1;
      EnableItem(m_hwndDialog, IDC_STOP, false);
      EnableItem(m_hwndDialog, IDC_RESTART, true);
      EnableItem(m_hwndDialog, IDC_PAUSE, false);
      break;
    case IDC_RESTART:
      m_StopState = 0;
      m_pFileWrite->RestartWriting();
      EnableItem(m_hwndDialog, IDC_RESTART, false);
      EnableItem(m_hwndDialog, IDC_STOP, true);
      EnableItem(m_hwndDialog, IDC_PAUSE, true);
      break;
    default:
      break;
  }
}

void CTamsProperty::TogglePause() {
  BOOL paused = FALSE;
  if (SUCCEEDED(m_pFileWrite->GetPauseState(&paused))) m_PauseState = paused;
  if (m_PauseState == 1) {
    if (SUCCEEDED(m_pFileWrite->ResumeWriting())) {
      m_PauseState = 0;
      SetDlgItemTextW(m_hwndDialog, IDC_PAUSE, L"Pause");
    }
  } else if (SUCCEEDED(m_pFileWrite->PauseWriting())) {
    m_PauseState = 1;
    SetDlgItemTextW(m_hwndDialog, IDC_PAUSE, L"Resume");
  }
}

void CTamsProperty::Browse() {
  // The dialog writes into its buffer also when it fails (the size it
  // wanted, for one): only a chosen path reaches the page's field.
  WCHAR chosen[MAX_PATH];
  CopyTruncated(chosen, MAX_PATH, m_szFileName);

  OPENFILENAMEW ofn = {};
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;  // the older form
  ofn.hwndOwner = m_hwndDialog;
  ofn.lpstrFilter = L"MPEG File (*.mpg)\0*.mpg\0All Files(*.*)\0*.*\0";
  ofn.nFilterIndex = 0;
  ofn.lpstrFile = chosen;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = L"Input Filename";
  ofn.Flags = OFN_OVERWRITEPROMPT;
  ofn.lpstrDefExt = L"MPG";
  if (!GetSaveFileNameW(&ofn)) return;  // cancelled or failed
  chosen[MAX_PATH - 1] = 0;
  CopyTruncated(m_szFileName, MAX_PATH, chosen);
  SetDlgItemTextW(m_hwndDialog, IDC_FILENAME, m_szFileName);
  SetDirty();
}

void CTamsProperty::ShowNotifications() {
  if (m_hwndDialog == nullptr) return;
  for (const std::wstring& text : NotifyTargets().Take(m_hwndDialog)) {
    if (m_hwndFileList == nullptr) continue;
    const LRESULT count = SendMessageW(m_hwndFileList, LB_GETCOUNT, 0, 0);
    if (count < 0) continue;
    SendMessageW(m_hwndFileList, LB_INSERTSTRING, static_cast<WPARAM>(count),
                 reinterpret_cast<LPARAM>(text.c_str()));
  }
}

HRESULT CTamsProperty::OnApplyChanges() {
  if (!m_bDirty) return S_OK;
  // Without a connection or a dialog there is nothing to apply from or to;
  // the page stays dirty, since nothing was applied.
  if (!m_pFileWrite || m_hwndDialog == nullptr) return E_FAIL;

  // Read past the field's 259 characters, so that a longer path reaches the
  // filter as typed (and is refused there) instead of cut short.
  WCHAR path[kApplyPathUnits] = {};
  GetDlgItemTextW(m_hwndDialog, IDC_FILENAME, path, kApplyPathUnits);
  CopyTruncated(m_szFileName, MAX_PATH, path);

  m_bDirty = FALSE;  // from here on a failure leaves the page clean

  const HWND segmentEdit = GetDlgItem(m_hwndDialog, IDC_SEGMENTLENGTH);
  if (segmentEdit == nullptr) return E_FAIL;
  WCHAR segmentText[MAX_PATH] = {};
  GetWindowTextW(segmentEdit, segmentText, MAX_PATH);
  m_hwndFileList = GetDlgItem(m_hwndDialog, IDC_FILELIST);

  const struct {
    int id;
    DWORD flag;
  } boxes[] = {{IDC_SEGMENT, FW_FLAG_SEGMENT},
               {IDC_AUTOCHANGEDISK, FW_FLAG_AUTO_CHANGE_DISK},
               {IDC_FLUSH, FW_FLAG_FLUSH}};
  for (const auto& box : boxes) {
    if (IsDlgButtonChecked(m_hwndDialog, box.id) == BST_CHECKED) {
      m_dwWriteFlags |= box.flag;
    } else {
      m_dwWriteFlags &= ~box.flag;
    }
  }

  // Flags, then length, then path: the path derives the starting segment
  // length from the flags and the request stored before it.
  if (FAILED(m_pFileWrite->SetWriteFlagsA(m_dwWriteFlags, nullptr))) return E_FAIL;
  const LONG requested = ParseSegmentLength(segmentText);
  if (m_dwWriteFlags & FW_FLAG_SEGMENT) {
    ULONGLONG effectiveKB = m_SegmentLengthKB;
    if (FAILED(m_pFileWrite->SetSegmentLength(static_cast<DWORD>(requested), &effectiveKB))) {
      return E_FAIL;
    }
    m_SegmentLengthKB = effectiveKB;
  }
  // An unchanged path stays unsent: the filter may be recording to it.
  static_assert(sizeof(m_szFilterPath) / sizeof(WCHAR) == kApplyPathUnits);
  if (!m_bFilterPathKnown || std::wcscmp(path, m_szFilterPath) != 0) {
    // Only S_OK stores the path: a bare Win32 code (206, too long) would
    // pass a test for failure.
    if (m_pFileWrite->SetFileName(path, nullptr) != S_OK) return E_FAIL;
    CopyTruncated(m_szFilterPath, kApplyPathUnits, path);
    m_bFilterPathKnown = true;
  } else if (!(m_dwWriteFlags & FW_FLAG_SEGMENT)) {
    // Unsent, the path does not size the file as it would: without segments
    // one file takes what its volume allows, or it would end at a length
    // requested before.
    if (FAILED(SizeToVolume())) return E_FAIL;
  }

  if (m_hwndFileList != nullptr) {
    SendMessageW(m_hwndFileList, LB_RESETCONTENT, 0, 0);
    SendMessageW(m_hwndFileList, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(path));
  }
  return S_OK;
}

HRESULT CTamsProperty::SizeToVolume() {
  // The filter caps any request at the volume's ceiling and its room: the
  // largest request finds that cap, and asking for the cap itself makes it
  // the request too. The room may shrink in between while a recording runs,
  // so ask again until the two agree.
  ULONGLONG request = ~0ull;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONGLONG effectiveKB = request;
    if (FAILED(m_pFileWrite->SetSegmentLength(request, &effectiveKB))) return E_FAIL;
    if (effectiveKB == request) break;
    request = effectiveKB;
  }
  return S_OK;
}

base::CUnknown* CALLBACK CreatePropertyPage(LPUNKNOWN pUnkOuter, HRESULT* phr) {
  CTamsProperty* page = new (std::nothrow) CTamsProperty(pUnkOuter);
  if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return page;
}

}  // namespace tams
