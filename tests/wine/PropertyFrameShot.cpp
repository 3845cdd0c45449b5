// Opens the real filter's property page in Wine's own property frame
// (OleCreatePropertyFrame), the page created from the registered module
// through the class identifier the filter lists. A watcher thread finds the
// page's dialog by its controls, waits until the frame has painted, checks
// that the page is visible, signals that a screenshot may be taken (the
// ready file), waits for the done file, and closes the modal frame. Exit
// code 0 only when the page was seen.
//
//   page_frame_shot READY-FILE DONE-FILE   (Windows paths)
#include <initguid.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <strmif.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "include/TamsFileWrite.h"
#include "tests/support/WinFiles.h"

namespace {

using tams::test::FileExists;

struct Watch {
  std::wstring ready, done;
  HWND frame = nullptr;
  HWND page = nullptr;
  bool visible = false;
};

bool IsPageDialog(HWND hwnd) {
  return GetDlgItem(hwnd, 1000) != nullptr && GetDlgItem(hwnd, 1011) != nullptr &&
         GetDlgItem(hwnd, 1002) != nullptr;
}

BOOL CALLBACK FindPage(HWND child, LPARAM lParam) {
  auto* watch = reinterpret_cast<Watch*>(lParam);
  if (IsPageDialog(child)) {
    watch->page = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindFrame(HWND hwnd, LPARAM lParam) {
  auto* watch = reinterpret_cast<Watch*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
  EnumChildWindows(hwnd, FindPage, lParam);  // all descendants
  if (watch->page == nullptr) return TRUE;
  watch->frame = hwnd;
  return FALSE;
}

// The frame and every window in it have painted all that was invalidated.
bool Painted(HWND frame) {
  if (GetUpdateRect(frame, nullptr, FALSE)) return false;
  bool painted = true;
  EnumChildWindows(
      frame,
      [](HWND child, LPARAM lParam) CALLBACK -> BOOL {
        if (!GetUpdateRect(child, nullptr, FALSE)) return TRUE;
        *reinterpret_cast<bool*>(lParam) = false;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&painted));
  return painted;
}

DWORD WINAPI Watcher(void* context) {
  auto* watch = static_cast<Watch*>(context);
  for (int attempt = 0; attempt < 6000 && watch->page == nullptr; ++attempt) {
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(watch));
    if (watch->page == nullptr) Sleep(10);
  }
  if (watch->page != nullptr) {
    // The picture once the frame has painted; the script takes it again
    // until the display shows it.
    RedrawWindow(watch->frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (int attempt = 0; attempt < 6000 && !Painted(watch->frame); ++attempt) Sleep(10);
    watch->visible = IsWindowVisible(watch->page) != FALSE;
    WCHAR caption[256] = {};
    GetWindowTextW(watch->frame, caption, 256);
    std::fwprintf(stderr, L"frame \"%ls\", page visible: %d\n", caption, watch->visible ? 1 : 0);
    HANDLE ready = CreateFileW(watch->ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    for (int attempt = 0; attempt < 6000 && !FileExists(watch->done); ++attempt) Sleep(10);
    PostMessageW(watch->frame, WM_COMMAND, IDCANCEL, 0);
    PostMessageW(watch->frame, WM_CLOSE, 0, 0);
  } else {
    std::fwprintf(stderr, L"no page dialog appeared\n");
    // A frame without our page is closed all the same, or the run hangs.
    EnumWindows(
        [](HWND hwnd, LPARAM) CALLBACK -> BOOL {
          DWORD process = 0;
          GetWindowThreadProcessId(hwnd, &process);
          if (process == GetCurrentProcessId() && IsWindowVisible(hwnd))
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
          return TRUE;
        },
        0);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: page_frame_shot READY-FILE DONE-FILE\n");
    return 2;
  }
  Watch watch;
  watch.ready = argv[1];
  watch.done = argv[2];

  CoInitialize(nullptr);
  int result = 1;
  IUnknown* filter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_TamsFileWrite, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    std::fwprintf(stderr, L"filter not created: 0x%08lx\n", static_cast<unsigned long>(hr));
    CoUninitialize();
    return 1;
  }
  // Something to see: segments on, a path of its own.
  ITamsFileWrite4* control = nullptr;
  if (SUCCEEDED(filter->QueryInterface(IID_ITamsFileWrite4, reinterpret_cast<void**>(&control)))) {
    control->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_FLUSH, nullptr);
    control->SetSegmentLength(10240, nullptr);
    control->SetFileName(L"c:\\pagetest\\frame.mpg", nullptr);
    control->Release();
  }
  ISpecifyPropertyPages* specify = nullptr;
  CAUUID pages = {};
  hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (SUCCEEDED(hr)) hr = specify->GetPages(&pages);
  if (SUCCEEDED(hr)) {
    HANDLE watcher = CreateThread(nullptr, 0, Watcher, &watch, 0, nullptr);
    hr = OleCreatePropertyFrame(nullptr, 40, 40, L"Tamsolite FileWrite", 1, &filter, pages.cElems,
                                pages.pElems, LOCALE_USER_DEFAULT, 0, nullptr);
    std::fwprintf(stderr, L"OleCreatePropertyFrame: 0x%08lx\n", static_cast<unsigned long>(hr));
    if (watcher != nullptr) {
      WaitForSingleObject(watcher, INFINITE);
      CloseHandle(watcher);
    }
    CoTaskMemFree(pages.pElems);
    if (SUCCEEDED(hr) && watch.page != nullptr && watch.visible) result = 0;
  } else {
    std::fwprintf(stderr, L"no page list: 0x%08lx\n", static_cast<unsigned long>(hr));
  }
  if (specify != nullptr) specify->Release();
  filter->Release();
  CoUninitialize();
  return result;
}
