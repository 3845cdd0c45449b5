// The keyboard in a property frame: the real filter's page, created from the
// registered module through the class identifier the filter lists, shown
// either in Wine's own property frame (OleCreatePropertyFrame) or in a frame
// of this program's that hosts the page as a Windows frame does: it hands
// every key to the page's TranslateAccelerator while the focus is in the
// page and to its own dialog keys otherwise.
//
// Keys come from outside, from the X server: a watcher thread asks for each
// one by writing key-N (the key's name) into the work folder, the script
// that runs this program presses it with xdotool and answers with sent-N,
// and the watcher waits for the focus to move before it reads where it went
// (GetGUIThreadInfo of the frame's thread, the control's identifier).
// Exit code 0 only when every step went as the page's template orders it.
//
//   page_keys wine|own WORK-FOLDER   (a Windows path)
#include <initguid.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <strmif.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/TamsFileWrite.h"
#include "tests/support/StackPageSite.h"
#include "tests/support/WinFiles.h"

namespace {

using tams::test::FileExists;

// The page's tab stops in template order, with the path edit first; the
// segment length edit (1003), auto change disk (1005) and restart (1011)
// are disabled on a filter without segments that is writing.
const std::vector<int> kEnabledStops = {1000, 1001, 1002, 1006, 1008, 1009, 1010};

struct Run {
  std::wstring work;
  DWORD uiThread = 0;
  HWND frame = nullptr;
  HWND page = nullptr;
  int failures = 0;
  int keys = 0;
  // Counted by the program's own frame.
  int tabsHandled = 0;  // TranslateAccelerator answered S_OK to a Tab
  int tabsPassed = 0;   // ... S_FALSE
  int tabsFailed = 0;   // anything else
};

void Fail(Run* run, const char* what) {
  std::fprintf(stderr, "FAIL: %s\n", what);
  ++run->failures;
}

HWND FocusOf(const Run& run) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(run.uiThread, &info)) return nullptr;
  return info.hwndFocus;
}

bool InPage(const Run& run, HWND hwnd) { return hwnd != nullptr && IsChild(run.page, hwnd); }

// Asks the script for `key` (one or more key names, pressed in one run),
// waits for the answer, then for the focus to leave `before` and, when
// `target` is given, to reach the control of that identifier in the page.
// Returns the new focus, or null when it did not move.
HWND Press(Run* run, const char* key, HWND before, int target = 0) {
  const int n = run->keys++;
  const std::wstring request = run->work + L"\\key-" + std::to_wstring(n);
  const std::wstring sent = run->work + L"\\sent-" + std::to_wstring(n);
  const std::wstring partial = request + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD written = 0;
  WriteFile(file, key, static_cast<DWORD>(std::strlen(key)), &written, nullptr);
  CloseHandle(file);
  MoveFileW(partial.c_str(), request.c_str());  // the script sees it whole
  for (int attempt = 0; attempt < 3000 && !FileExists(sent); ++attempt) Sleep(10);
  if (!FileExists(sent)) {
    std::fprintf(stderr, "the key %s was not pressed\n", key);
    return nullptr;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const HWND now = FocusOf(*run);
    if (now != nullptr && now != before &&
        (target == 0 || (InPage(*run, now) && GetDlgCtrlID(now) == target))) {
      return now;
    }
    Sleep(10);
  }
  std::fprintf(stderr, "the focus stayed after %s\n", key);
  return nullptr;
}

void Expect(Run* run, HWND focus, int id, const char* what) {
  const int got = focus != nullptr && InPage(*run, focus) ? GetDlgCtrlID(focus) : -1;
  std::fprintf(stderr, "%s: control %d (expected %d)\n", what, got, id);
  if (got != id) Fail(run, what);
}

// Presses `key` until the focus is in the page, at most `frameStops` times
// (the frame's own controls in between).
HWND PressIntoPage(Run* run, const char* key, HWND focus, int frameStops) {
  for (int presses = 0; focus != nullptr && !InPage(*run, focus) && presses < frameStops;
       ++presses) {
    focus = Press(run, key, focus);
  }
  return focus;
}

bool InFrameOutsidePage(const Run& run, HWND focus) {
  return focus != nullptr && !InPage(run, focus) && IsChild(run.frame, focus);
}

// The walk: into the page at its path edit, through its enabled stops in
// template order, out to the frame's controls and round into the page
// again at the path edit; then the same backwards, entering at the last
// enabled stop. The frame has `frameStops` stops of its own.
void Walk(Run* run, int frameStops) {
  HWND focus = FocusOf(*run);
  WCHAR name[64] = {};
  if (focus != nullptr) GetClassNameW(focus, name, 64);
  std::fprintf(stderr, "the focus starts on %ls %d\n", focus != nullptr ? name : L"nothing",
               focus != nullptr ? GetDlgCtrlID(focus) : -1);
  focus = PressIntoPage(run, "Tab", focus, frameStops);
  Expect(run, focus, kEnabledStops.front(), "the page is entered");
  for (std::size_t i = 1; i < kEnabledStops.size() && focus != nullptr; ++i) {
    focus = Press(run, "Tab", focus);
    Expect(run, focus, kEnabledStops[i], "Tab in the page");
  }
  focus = Press(run, "Tab", focus);
  if (!InFrameOutsidePage(*run, focus)) Fail(run, "Tab from the last stop leaves the page");
  focus = PressIntoPage(run, "Tab", focus, frameStops);
  Expect(run, focus, kEnabledStops.front(), "Tab from the frame's controls into the page");

  focus = Press(run, "shift+Tab", focus);
  if (!InFrameOutsidePage(*run, focus)) Fail(run, "Shift+Tab from the first stop leaves the page");
  focus = PressIntoPage(run, "shift+Tab", focus, frameStops);
  Expect(run, focus, kEnabledStops.back(), "Shift+Tab from the frame's controls into the page");
  for (std::size_t i = kEnabledStops.size() - 1; i > 0 && focus != nullptr; --i) {
    focus = Press(run, "shift+Tab", focus);
    Expect(run, focus, kEnabledStops[i - 1], "Shift+Tab in the page");
  }

  // Keys faster than a person types: none is lost, and each moves one stop.
  focus = Press(run, "Tab Tab Tab Tab", focus, kEnabledStops[4]);
  Expect(run, focus, kEnabledStops[4], "four quick Tabs");
  focus = Press(run, "shift+Tab shift+Tab", focus, kEnabledStops[2]);
  Expect(run, focus, kEnabledStops[2], "two quick Shift+Tabs");
}

// ---- Wine's property frame ----

bool IsPageDialog(HWND hwnd) {
  return GetDlgItem(hwnd, 1000) != nullptr && GetDlgItem(hwnd, 1011) != nullptr &&
         GetDlgItem(hwnd, 1002) != nullptr;
}

BOOL CALLBACK FindPage(HWND child, LPARAM lParam) {
  auto* run = reinterpret_cast<Run*>(lParam);
  if (!IsPageDialog(child)) return TRUE;
  run->page = child;
  return FALSE;
}

BOOL CALLBACK FindFrame(HWND hwnd, LPARAM lParam) {
  auto* run = reinterpret_cast<Run*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
  EnumChildWindows(hwnd, FindPage, lParam);  // all descendants
  if (run->page == nullptr) return TRUE;
  run->frame = hwnd;
  return FALSE;
}

DWORD WINAPI WineFrameWatcher(void* context) {
  auto* run = static_cast<Run*>(context);
  for (int attempt = 0; attempt < 3000 && run->page == nullptr; ++attempt) {
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(run));
    if (run->page == nullptr) Sleep(10);
  }
  if (run->page == nullptr) {
    Fail(run, "no page dialog appeared");
  } else {
    for (int attempt = 0; attempt < 1000 && FocusOf(*run) == nullptr; ++attempt) Sleep(10);
    // OK, Cancel and the tab strip, whichever order the frame keeps them in.
    Walk(run, 4);
    PostMessageW(run->frame, WM_COMMAND, IDCANCEL, 0);
  }
  // A frame left open would hang the run.
  EnumWindows(
      [](HWND hwnd, LPARAM) CALLBACK -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(hwnd)) {
          PostMessageW(hwnd, WM_CLOSE, 0, 0);
        }
        return TRUE;
      },
      0);
  return 0;
}

int RunWineFrame(Run* run, IUnknown* filter) {
  ISpecifyPropertyPages* specify = nullptr;
  CAUUID pages = {};
  HRESULT hr =
      filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
  if (FAILED(hr)) {
    std::fprintf(stderr, "no page list: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  run->uiThread = GetCurrentThreadId();
  HANDLE watcher = CreateThread(nullptr, 0, WineFrameWatcher, run, 0, nullptr);
  hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Tamsolite FileWrite", 1, &filter, pages.cElems,
                              pages.pElems, LOCALE_USER_DEFAULT, 0, nullptr);
  if (watcher != nullptr) {
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
  }
  CoTaskMemFree(pages.pElems);
  specify->Release();
  if (FAILED(hr)) Fail(run, "OleCreatePropertyFrame");
  return run->failures == 0 ? 0 : 1;
}

// ---- The program's own frame ----

LRESULT CALLBACK FrameProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (uMsg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

DWORD WINAPI OwnFrameWatcher(void* context) {
  auto* run = static_cast<Run*>(context);
  // OK, Cancel and Apply after the page.
  Walk(run, 3);
  PostMessageW(run->frame, WM_CLOSE, 0, 0);
  return 0;
}

int RunOwnFrame(Run* run, IUnknown* filter) {
  ISpecifyPropertyPages* specify = nullptr;
  CAUUID pages = {};
  HRESULT hr =
      filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
  IPropertyPage* page = nullptr;
  if (SUCCEEDED(hr) && pages.cElems == 1) {
    hr = CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                          reinterpret_cast<void**>(&page));
  }
  CoTaskMemFree(pages.pElems);
  if (specify != nullptr) specify->Release();
  if (page == nullptr) {
    std::fprintf(stderr, "no page: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }

  WNDCLASSW frameClass = {};
  frameClass.lpfnWndProc = FrameProc;
  frameClass.hInstance = GetModuleHandleW(nullptr);
  frameClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  frameClass.lpszClassName = L"TamsKeysFrame";
  RegisterClassW(&frameClass);
  // A dialog frame's own window holds controls of its own, so its dialog
  // keys walk into the page's.
  run->frame = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, L"TamsKeysFrame",
                               L"Tamsolite FileWrite keys", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40,
                               40, 480, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  tams::test::CStackPageSite site;
  IUnknown* objects[] = {filter};
  PROPPAGEINFO info = {};
  page->GetPageInfo(&info);
  CoTaskMemFree(info.pszTitle);
  const RECT rect = {8, 8, 8 + info.size.cx, 8 + info.size.cy};
  if (page->SetPageSite(&site) != S_OK || page->SetObjects(1, objects) != S_OK ||
      page->Activate(run->frame, &rect, FALSE) != S_OK) {
    Fail(run, "the page was not activated");
    page->Release();
    DestroyWindow(run->frame);
    return 1;
  }
  run->page = GetWindow(run->frame, GW_CHILD);
  // The frame's buttons come after the page in its tab order.
  const struct {
    int id;
    const WCHAR* caption;
  } buttons[] = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}, {0x3021, L"Apply"}};
  HWND first = nullptr;
  int x = 200;
  for (const auto& button : buttons) {
    const HWND hwnd = CreateWindowExW(0, L"BUTTON", button.caption,
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x,
                                      8 + info.size.cy + 8, 80, 24, run->frame,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(button.id)),
                                      GetModuleHandleW(nullptr), nullptr);
    if (first == nullptr) first = hwnd;
    x += 88;
  }
  SetForegroundWindow(run->frame);
  SetFocus(first);

  run->uiThread = GetCurrentThreadId();
  HANDLE watcher = CreateThread(nullptr, 0, OwnFrameWatcher, run, 0, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Keys for the page go to it first, as a frame's loop hands them on.
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && IsChild(run->page, msg.hwnd)) {
      const HRESULT hr = page->TranslateAccelerator(&msg);
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
        if (hr == S_OK) {
          ++run->tabsHandled;
        } else if (hr == S_FALSE) {
          ++run->tabsPassed;
        } else {
          ++run->tabsFailed;
        }
      }
      if (hr == S_OK) continue;
    }
    if (IsDialogMessageW(run->frame, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (watcher != nullptr) {
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
  }
  page->Deactivate();
  page->SetObjects(0, nullptr);
  page->SetPageSite(nullptr);
  page->Release();

  // Inside the page the page moved the focus itself; at its first and last
  // stop it left the key to the frame.
  std::fprintf(stderr, "Tab keys handled by the page %d, passed on %d, failed %d\n",
               run->tabsHandled, run->tabsPassed, run->tabsFailed);
  const int inside = static_cast<int>(kEnabledStops.size()) - 1;
  if (run->tabsHandled != 2 * inside + 6 || run->tabsPassed != 2 || run->tabsFailed != 0) {
    Fail(run, "the page's answers to Tab");
  }
  return run->failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: page_keys wine|own WORK-FOLDER\n");
    return 2;
  }
  Run run;
  run.work = argv[2];
  const std::wstring mode = argv[1];

  CoInitialize(nullptr);
  IUnknown* filter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_TamsFileWrite, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    std::fprintf(stderr, "filter not created: 0x%08lx\n", static_cast<unsigned long>(hr));
    CoUninitialize();
    return 1;
  }
  // No segments: the length edit and auto change disk are disabled; writing
  // is not stopped, so restart is disabled too.
  ITamsFileWrite4* control = nullptr;
  if (SUCCEEDED(filter->QueryInterface(IID_ITamsFileWrite4, reinterpret_cast<void**>(&control)))) {
    control->SetWriteFlags(0, nullptr);
    control->SetFileName(L"c:\\pagetest\\keys.mpg", nullptr);
    control->Release();
  }
  const int result = mode == L"own" ? RunOwnFrame(&run, filter) : RunWineFrame(&run, filter);
  filter->Release();
  CoUninitialize();
  std::fprintf(stderr, "%s frame: %d failures\n", mode == L"own" ? "own" : "Wine's", run.failures);
  return result;
}
