// The property page driven as a property frame drives it: a site of our own,
// the real filter object from the registered module (CoCreateInstance), a
// parent window, clicks and typed text, Apply; what reached the filter is
// read back through ITamsFileWrite4. The page's sources are linked into this
// program, so its dialog and title come from the program's resources.
#include <gtest/gtest.h>
#include <initguid.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <strmif.h>
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/ClassFactory.h"
#include "include/TamsFileWrite.h"
#include "page/TamsProperty.h"
#include "page/resource.h"
#include "tests/support/PublishedIds.h"
#include "tests/support/WinFiles.h"

// The base layer's module entry reads a factory table; this program's holds
// the page alone.
const tams::base::CFactoryTemplate g_Templates[] = {
    {L"TamsDumpPage", &CLSID_TamsFileWriteProperty, tams::CreatePropertyPage, nullptr},
};
const int g_cTemplates = 1;

namespace {

LONG RefCount(IUnknown* unknown) {
  unknown->AddRef();
  return static_cast<LONG>(unknown->Release());
}

// Lets posted messages (notification texts) reach the page's dialog.
void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// ---- A frame's site: records what the page reports ----

class CTestSite final : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }  // lives on the stack
  STDMETHODIMP OnStatusChange(DWORD dwFlags) override {
    statusChanges.push_back(dwFlags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* pLocaleID) override {
    if (pLocaleID == nullptr) return E_POINTER;
    *pLocaleID = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  std::vector<DWORD> statusChanges;
  ULONG m_cRef = 1;
};

// ---- The real filter's control interface, with a record of the page's
// calls and, where asked, one call made to fail (the filter itself never
// refuses flags or a length) ----

class CRecordingFileWrite final : public ITamsFileWrite4 {
 public:
  explicit CRecordingFileWrite(ITamsFileWrite4* real) : m_pReal(real) { m_pReal->AddRef(); }
  ~CRecordingFileWrite() { m_pReal->Release(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, tams::test::Published().control[3])) {
      *ppv = static_cast<ITamsFileWrite4*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }  // owned by the test

  STDMETHODIMP SetFileNameA(LPCSTR p, const AM_MEDIA_TYPE* m) override {
    return Log("SetFileNameA") ? E_FAIL : m_pReal->SetFileNameA(p, m);
  }
  STDMETHODIMP GetFileNameA(LPSTR p, AM_MEDIA_TYPE* m) override {
    return Log("GetFileNameA") ? E_FAIL : m_pReal->GetFileNameA(p, m);
  }
  STDMETHODIMP SetNotifyCallback(FileWriteNotifyProc proc) override {
    if (proc != nullptr) installed = proc;
    return Log(proc != nullptr ? "SetNotifyCallback" : "SetNotifyCallback(null)")
               ? E_FAIL
               : m_pReal->SetNotifyCallback(proc);
  }
  STDMETHODIMP SetWriteFlagsA(DWORD flags, LPCSTR text) override {
    return Log("SetWriteFlagsA") ? E_FAIL : m_pReal->SetWriteFlagsA(flags, text);
  }
  STDMETHODIMP SetSegmentLength(ULONGLONG kb, ULONGLONG* effective) override {
    requestedKB = kb;
    const bool largest = kb == ~0ull;
    return Log(largest ? "SetSegmentLength(largest)" : "SetSegmentLength")
               ? E_FAIL
               : m_pReal->SetSegmentLength(kb, effective);
  }
  STDMETHODIMP GetByteCounts(ULONGLONG* a, ULONGLONG* b) override {
    return Log("GetByteCounts") ? E_FAIL : m_pReal->GetByteCounts(a, b);
  }
  STDMETHODIMP PauseWriting() override {
    return Log("PauseWriting") ? E_FAIL : m_pReal->PauseWriting();
  }
  STDMETHODIMP ResumeWriting() override {
    return Log("ResumeWriting") ? E_FAIL : m_pReal->ResumeWriting();
  }
  STDMETHODIMP GetStopState(BOOL* p) override {
    return Log("GetStopState") ? E_FAIL : m_pReal->GetStopState(p);
  }
  STDMETHODIMP GetPauseState(BOOL* p) override {
    return Log("GetPauseState") ? E_FAIL : m_pReal->GetPauseState(p);
  }
  STDMETHODIMP GetWriteFlags(DWORD* p) override {
    return Log("GetWriteFlags") ? E_FAIL : m_pReal->GetWriteFlags(p);
  }
  STDMETHODIMP GetSegmentLength(ULONGLONG* p) override {
    return Log("GetSegmentLength") ? E_FAIL : m_pReal->GetSegmentLength(p);
  }
  STDMETHODIMP StopWriting() override {
    return Log("StopWriting") ? E_FAIL : m_pReal->StopWriting();
  }
  STDMETHODIMP RestartWriting() override {
    return Log("RestartWriting") ? E_FAIL : m_pReal->RestartWriting();
  }
  STDMETHODIMP SetNotifyCallbackEx(FileWriteNotifyExProc proc, DWORD context) override {
    return Log("SetNotifyCallbackEx") ? E_FAIL : m_pReal->SetNotifyCallbackEx(proc, context);
  }
  STDMETHODIMP SetFileName(LPCWSTR p, const AM_MEDIA_TYPE* m) override {
    return Log("SetFileName") ? E_FAIL : m_pReal->SetFileName(p, m);
  }
  STDMETHODIMP GetFileName(LPWSTR p, AM_MEDIA_TYPE* m) override {
    return Log("GetFileName") ? E_FAIL : m_pReal->GetFileName(p, m);
  }
  STDMETHODIMP SetWriteFlags(DWORD flags, LPCWSTR text) override {
    return Log("SetWriteFlags") ? E_FAIL : m_pReal->SetWriteFlags(flags, text);
  }

  // The calls since the last Take, getters left out.
  std::vector<std::string> Take() {
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
  }

  std::string failing;  // the method that returns E_FAIL without reaching the filter
  FileWriteNotifyProc installed = nullptr;
  ULONGLONG requestedKB = 0;
  ULONG m_cRef = 1;

 private:
  bool Log(const char* name) {
    if (std::strncmp(name, "Get", 3) != 0) m_calls.push_back(name);
    return failing == name;
  }
  ITamsFileWrite4* m_pReal;
  std::vector<std::string> m_calls;
};

using Calls = std::vector<std::string>;

// The calls with a run of SetSegmentLength counted once: the page asks
// again while the room on the volume moves under it.
Calls Collapsed(const Calls& calls) {
  Calls collapsed;
  for (const std::string& call : calls) {
    if (call == "SetSegmentLength" && !collapsed.empty() && collapsed.back() == call) continue;
    collapsed.push_back(call);
  }
  return collapsed;
}

ITamsFileWrite4* CreateFilter() {
  ITamsFileWrite4* filter = nullptr;
  const HRESULT hr =
      CoCreateInstance(tams::test::Published().filter, nullptr, CLSCTX_INPROC_SERVER,
                       tams::test::Published().control[3], reinterpret_cast<void**>(&filter));
  EXPECT_EQ(hr, S_OK) << "is the module registered in the prefix?";
  return filter;
}

IPropertyPage* CreatePage() {
  HRESULT hr = S_OK;
  tams::base::CUnknown* object = tams::CreatePropertyPage(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  if (object == nullptr) return nullptr;
  IPropertyPage* page = nullptr;
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)),
            S_OK);
  return page;
}

std::wstring StoredPath(ITamsFileWrite4* filter) {
  WCHAR path[1024] = {};
  if (filter->GetFileName(path, nullptr) != S_OK) return L"<none>";
  return path;
}

// What c: has above the reserve of 41943040 bytes, in KB.
ULONGLONG FreeKBOnC() {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(L"c:", &available, nullptr, nullptr)) return 0;
  return available.QuadPart < 41943040 ? 0 : (available.QuadPart - 41943040) / 1024;
}

// c:\pagetest, where the tests' paths live.
void MakeTestDirectory() { CreateDirectoryW(L"c:\\pagetest", nullptr); }

// ---- The page in a window of its own, connected to the real filter ----

class PageTest : public testing::Test {
 protected:
  void SetUp() override {
    MakeTestDirectory();
    m_pFilter = CreateFilter();
    ASSERT_NE(m_pFilter, nullptr);
    m_pRecorder = new CRecordingFileWrite(m_pFilter);
    m_pPage = CreatePage();
    ASSERT_NE(m_pPage, nullptr);
    m_hwndParent = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(m_hwndParent, nullptr);
  }

  void TearDown() override {
    if (m_pPage != nullptr) {
      if (m_hwnd != nullptr) m_pPage->Deactivate();
      m_pPage->SetObjects(0, nullptr);
      m_pPage->SetPageSite(nullptr);
      m_pPage->Release();
    }
    delete m_pRecorder;
    if (m_pFilter != nullptr) m_pFilter->Release();
    if (m_hwndParent != nullptr) DestroyWindow(m_hwndParent);
    PumpMessages();
  }

  // What a frame does to show the page.
  void Open() {
    ASSERT_EQ(m_pPage->SetPageSite(&m_site), S_OK);
    IUnknown* object = m_pRecorder;
    ASSERT_EQ(m_pPage->SetObjects(1, &object), S_OK);
    Activate();
  }
  void Activate() {
    const RECT rect = {10, 10, 420, 400};
    ASSERT_EQ(m_pPage->Activate(m_hwndParent, &rect, FALSE), S_OK);
    m_hwnd = GetWindow(m_hwndParent, GW_CHILD);
    ASSERT_NE(m_hwnd, nullptr);
    ASSERT_NE(GetDlgItem(m_hwnd, IDC_FILENAME), nullptr);
    m_pRecorder->Take();
  }
  // An apply made to start from a clean page, forgotten by the records.
  void ApplyAndForget() {
    ASSERT_EQ(m_pPage->Apply(), S_OK);
    ASSERT_EQ(m_pPage->IsPageDirty(), S_FALSE);
    m_pRecorder->Take();
    m_site.statusChanges.clear();
  }
  void Deactivate() {
    ASSERT_EQ(m_pPage->Deactivate(), S_OK);
    m_hwnd = nullptr;
  }

  HWND Item(int id) const { return GetDlgItem(m_hwnd, id); }
  std::wstring Text(int id) const {
    WCHAR text[1024] = {};
    GetWindowTextW(Item(id), text, 1024);
    return text;
  }
  void Type(int id, const std::wstring& text) { SetWindowTextW(Item(id), text.c_str()); }
  void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  bool Checked(int id) const { return IsDlgButtonChecked(m_hwnd, id) == BST_CHECKED; }
  std::vector<std::wstring> FileList() const {
    std::vector<std::wstring> lines;
    const LRESULT count = SendMessageW(Item(IDC_FILELIST), LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      WCHAR line[1024] = {};
      SendMessageW(Item(IDC_FILELIST), LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
      lines.push_back(line);
    }
    return lines;
  }
  DWORD FilterFlags() const {
    DWORD flags = 0xdeadbeef;
    EXPECT_EQ(m_pFilter->GetWriteFlags(&flags), S_OK);
    return flags;
  }
  ULONGLONG FilterLength() const {
    ULONGLONG kb = 0xdeadbeef;
    EXPECT_EQ(m_pFilter->GetSegmentLength(&kb), S_OK);
    return kb;
  }
  BOOL FilterPaused() const {
    BOOL paused = -1;
    m_pFilter->GetPauseState(&paused);
    return paused;
  }
  BOOL FilterStopped() const {
    BOOL stopped = -1;
    m_pFilter->GetStopState(&stopped);
    return stopped;
  }

  ITamsFileWrite4* m_pFilter = nullptr;
  CRecordingFileWrite* m_pRecorder = nullptr;
  IPropertyPage* m_pPage = nullptr;
  CTestSite m_site;
  HWND m_hwndParent = nullptr;
  HWND m_hwnd = nullptr;  // the page's dialog while active
};

// ---- The frame protocol of the base page ----

TEST(PageProtocol, CallsOutOfTurnAndTheFixedAnswers) {
  IPropertyPage* page = CreatePage();
  ASSERT_NE(page, nullptr);
  const RECT rect = {0, 0, 100, 100};
  const HWND parent = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(page->Activate(parent, &rect, FALSE), E_UNEXPECTED);  // no objects
  EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
  EXPECT_EQ(page->Apply(), E_UNEXPECTED);
  EXPECT_EQ(page->SetObjects(0, nullptr), E_UNEXPECTED);  // OnDisconnect without a connection
  IUnknown* none[2] = {nullptr, nullptr};
  EXPECT_EQ(page->SetObjects(1, none), E_POINTER);
  EXPECT_EQ(page->SetObjects(2, none), E_UNEXPECTED);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Help(L"x"), E_NOTIMPL);
  EXPECT_EQ(page->TranslateAccelerator(nullptr), E_POINTER);
  MSG tab = {parent, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  EXPECT_EQ(page->TranslateAccelerator(&tab), S_FALSE);  // no dialog: nothing of the page's
  EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);

  CTestSite site;
  EXPECT_EQ(page->SetPageSite(&site), S_OK);
  EXPECT_EQ(page->SetPageSite(&site), E_UNEXPECTED);  // one site at a time
  EXPECT_EQ(page->Apply(), E_UNEXPECTED);             // a site but no objects

  PROPPAGEINFO info = {};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Tamsolite FileWrite Filter");
  // The size of template 101 (206 x 181 units) in this font's pixels.
  RECT units = {0, 0, 206, 181};
  const HWND probe = CreateDialogParamW(
      GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), parent,
      [](HWND, UINT, WPARAM, LPARAM) CALLBACK -> INT_PTR { return FALSE; }, 0);
  ASSERT_NE(probe, nullptr);
  MapDialogRect(probe, &units);
  DestroyWindow(probe);
  EXPECT_EQ(info.size.cx, units.right);
  EXPECT_EQ(info.size.cy, units.bottom);
  EXPECT_EQ(info.pszDocString, nullptr);
  EXPECT_EQ(info.pszHelpFile, nullptr);
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);

  // The last release lets go of the site.
  EXPECT_EQ(page->Release(), 0u);
  EXPECT_EQ(site.m_cRef, 1u);
  DestroyWindow(parent);
}

// The compiled template against the page's fixed layout: a resource
// compiler that added a style bit or changed the form would show here.
TEST(PageProtocol, DialogTemplateIsTheFixedLayout) {
  const HMODULE self = GetModuleHandleW(nullptr);
  const HRSRC found =
      FindResourceW(self, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  ASSERT_NE(found, nullptr);
  const auto* words = static_cast<const WORD*>(LockResource(LoadResource(self, found)));
  const auto* head = reinterpret_cast<const DLGTEMPLATE*>(words);
  ASSERT_NE(head->style >> 16, 0xFFFFu) << "extended form";
  EXPECT_EQ(head->style, 0x40000040u);
  EXPECT_EQ(head->dwExtendedStyle, 0u);
  EXPECT_EQ(head->x, 0);
  EXPECT_EQ(head->y, 0);
  EXPECT_EQ(head->cx, 206);
  EXPECT_EQ(head->cy, 181);
  ASSERT_EQ(head->cdit, 17);

  const WORD* p = words + sizeof(DLGTEMPLATE) / sizeof(WORD);
  auto readText = [&p]() {  // an ordinal or a string
    std::wstring text;
    if (*p == 0xFFFF) {
      text = L"#" + std::to_wstring(p[1]);
      p += 2;
      return text;
    }
    while (*p != 0) text += static_cast<WCHAR>(*p++);
    ++p;
    return text;
  };
  EXPECT_EQ(readText(), L"");  // menu
  EXPECT_EQ(readText(), L"");  // class
  EXPECT_EQ(readText(), L"");  // caption
  EXPECT_EQ(*p++, 10);         // point size
  EXPECT_EQ(readText(), L"System");

  struct Row {
    WORD id;
    const WCHAR* cls;
    const WCHAR* caption;
    DWORD style;
    short x, y, cx, cy;
  };
  const Row rows[17] = {
      {1000, L"EDIT", L"", 0x50810080, 59, 10, 111, 12},
      {1001, L"BUTTON", L"...", 0x50010000, 173, 10, 18, 11},
      {1003, L"EDIT", L"", 0x50810082, 60, 28, 79, 12},
      {1002, L"LISTBOX", L"", 0x50A10101, 19, 117, 168, 27},
      {65535, L"STATIC", L"File Name:", 0x50020000, 18, 11, 37, 8},
      {65535, L"BUTTON", L"", 0x50000007, 8, 99, 189, 77},
      {65535, L"STATIC", L"File List:", 0x50020000, 22, 107, 64, 8},
      {65535, L"STATIC", L"KB", 0x50020000, 143, 30, 17, 9},
      {65535, L"STATIC", L"Seg length:", 0x50020000, 18, 28, 40, 9},
      {65535, L"BUTTON", L"", 0x50000007, 8, 2, 190, 69},
      {1005, L"BUTTON", L"Auto change disk", 0x50010003, 18, 57, 69, 12},
      {1006, L"BUTTON", L"Divide into segments", 0x50010003, 18, 46, 89, 10},
      {1008, L"BUTTON", L"PAUSE", 0x50010000, 152, 80, 41, 12},
      {1009, L"BUTTON", L"flush cache to disk file immediately", 0x50010003, 18, 80, 133, 12},
      {65535, L"BUTTON", L"", 0x50000007, 8, 71, 189, 26},
      {1010, L"BUTTON", L"StopWritting", 0x50010000, 27, 157, 46, 10},
      {1011, L"BUTTON", L"RestartWritting", 0x50010000, 81, 156, 53, 12},
  };
  const std::wstring atoms[] = {L"#128", L"#129", L"#130",
                                L"#131"};  // button, edit, static, list box
  const std::wstring names[] = {L"BUTTON", L"EDIT", L"STATIC", L"LISTBOX"};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "control " << row.id << " " << row.y);
    p = reinterpret_cast<const WORD*>((reinterpret_cast<UINT_PTR>(p) + 3) & ~UINT_PTR(3));
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
    EXPECT_EQ(item->style, row.style);
    EXPECT_EQ(item->dwExtendedStyle, 0u);
    EXPECT_EQ(item->x, row.x);
    EXPECT_EQ(item->y, row.y);
    EXPECT_EQ(item->cx, row.cx);
    EXPECT_EQ(item->cy, row.cy);
    EXPECT_EQ(item->id, row.id);
    p += sizeof(DLGITEMTEMPLATE) / sizeof(WORD);
    std::wstring cls = readText();
    for (int i = 0; i < 4; ++i) {
      if (cls == atoms[i]) cls = names[i];
    }
    for (auto& c : cls) c = static_cast<WCHAR>(towupper(c));
    EXPECT_EQ(cls, row.cls);
    EXPECT_EQ(readText(), row.caption);
    const WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
  }

  const WCHAR* title = nullptr;
  const int length = LoadStringW(self, 1, reinterpret_cast<LPWSTR>(&title), 0);
  EXPECT_EQ(std::wstring(title, length), L"Tamsolite FileWrite Filter");
}

// ---- Opening the page ----

TEST_F(PageTest, OpensOnAFreshFilter) {
  ULONGLONG requested = 0;
  ASSERT_EQ(m_pFilter->GetSegmentLength(&requested), S_OK);
  Open();
  EXPECT_EQ(Text(IDC_FILENAME), L"c:\\tamsdump.mpg");
  EXPECT_EQ(Text(IDC_SEGMENTLENGTH), std::to_wstring(static_cast<LONG>(requested)));
  EXPECT_FALSE(Checked(IDC_SEGMENT));
  EXPECT_FALSE(Checked(IDC_AUTOCHANGEDISK));
  EXPECT_FALSE(Checked(IDC_FLUSH));
  EXPECT_TRUE(Enabled(IDC_SEGMENT));
  EXPECT_FALSE(Enabled(IDC_AUTOCHANGEDISK));
  EXPECT_FALSE(Enabled(IDC_SEGMENTLENGTH));
  EXPECT_TRUE(Enabled(IDC_FLUSH));
  EXPECT_EQ(Text(IDC_PAUSE), L"Pause");
  EXPECT_TRUE(Enabled(IDC_PAUSE));
  EXPECT_TRUE(Enabled(IDC_STOP));
  EXPECT_FALSE(Enabled(IDC_RESTART));
  EXPECT_EQ(Text(IDC_STOP), L"StopWritting");
  EXPECT_EQ(Text(IDC_RESTART), L"RestartWritting");
  EXPECT_TRUE(FileList().empty());
  EXPECT_TRUE(IsWindowVisible(m_hwnd));
  // Filling the edits made the page dirty, and the site heard of it.
  EXPECT_EQ(m_pPage->IsPageDirty(), S_OK);
  ASSERT_FALSE(m_site.statusChanges.empty());
  for (DWORD change : m_site.statusChanges) EXPECT_EQ(change, DWORD(PROPPAGESTATUS_DIRTY));
  // The page sits in the frame's rectangle, as a child of its window.
  RECT rect;
  GetWindowRect(m_hwnd, &rect);
  MapWindowPoints(nullptr, m_hwndParent, reinterpret_cast<POINT*>(&rect), 2);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 10);
  EXPECT_EQ(rect.right, 420);
  EXPECT_EQ(rect.bottom, 400);
  EXPECT_EQ(GetParent(m_hwnd), m_hwndParent);
}

TEST_F(PageTest, OpensWithTheFilterFlags) {
  const struct {
    DWORD flags;
    bool segment, autoChange, flush, autoEnabled;
  } cases[] = {
      // The published bits: 1 segments, 2 auto change disk, 4 flush.
      {0x7, true, true, true, true},
      {0x2, false, true, false, false},  // checked, and disabled
      {0x104, false, false, true, false},
  };
  ASSERT_EQ(m_pPage->SetPageSite(&m_site), S_OK);
  IUnknown* object = m_pRecorder;
  ASSERT_EQ(m_pPage->SetObjects(1, &object), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    ASSERT_EQ(m_pFilter->SetWriteFlags(c.flags, nullptr), S_OK);
    Activate();  // each activation reads the filter again
    EXPECT_EQ(Checked(IDC_SEGMENT), c.segment);
    EXPECT_EQ(Checked(IDC_AUTOCHANGEDISK), c.autoChange);
    EXPECT_EQ(Checked(IDC_FLUSH), c.flush);
    EXPECT_EQ(Enabled(IDC_AUTOCHANGEDISK), c.autoEnabled);
    EXPECT_EQ(Enabled(IDC_SEGMENTLENGTH), c.segment);
    Deactivate();
  }
}

TEST_F(PageTest, OpensPausedOrStopped) {
  ASSERT_EQ(m_pFilter->SetFileName(L"c:\\pagetest\\paused.mpg", nullptr), S_OK);
  ASSERT_EQ(m_pFilter->RestartWriting(), S_OK);  // opens the file
  ASSERT_EQ(m_pFilter->PauseWriting(), S_OK);
  Open();
  EXPECT_EQ(Text(IDC_PAUSE), L"Resume");
  EXPECT_TRUE(Enabled(IDC_PAUSE));
  Deactivate();

  ASSERT_EQ(m_pFilter->StopWriting(), S_OK);
  Activate();
  EXPECT_FALSE(Enabled(IDC_STOP));
  EXPECT_FALSE(Enabled(IDC_PAUSE));
  EXPECT_TRUE(Enabled(IDC_RESTART));
  // No path is stored now: the page keeps the one it read before.
  EXPECT_EQ(Text(IDC_FILENAME), L"c:\\pagetest\\paused.mpg");
}

// ---- Editing ----

TEST_F(PageTest, SegmentBoxEnablesItsControlsAndKeepsTheirContent) {
  Open();
  ApplyAndForget();

  Click(IDC_SEGMENT);
  EXPECT_TRUE(Checked(IDC_SEGMENT));
  EXPECT_TRUE(Enabled(IDC_AUTOCHANGEDISK));
  EXPECT_TRUE(Enabled(IDC_SEGMENTLENGTH));
  EXPECT_EQ(m_pPage->IsPageDirty(), S_OK);
  EXPECT_EQ(m_site.statusChanges, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});

  Click(IDC_AUTOCHANGEDISK);
  Type(IDC_SEGMENTLENGTH, L"777");
  Click(IDC_SEGMENT);
  EXPECT_FALSE(Enabled(IDC_AUTOCHANGEDISK));
  EXPECT_FALSE(Enabled(IDC_SEGMENTLENGTH));
  EXPECT_TRUE(Checked(IDC_AUTOCHANGEDISK));
  EXPECT_EQ(Text(IDC_SEGMENTLENGTH), L"777");
  // No call reached the filter: edits wait for an apply.
  EXPECT_EQ(m_pRecorder->Take(), Calls{});
}

// ---- Applying ----

TEST_F(PageTest, ApplySendsFlagsThenLengthThenPath) {
  Open();
  Click(IDC_SEGMENT);
  Click(IDC_FLUSH);
  Type(IDC_SEGMENTLENGTH, L"4096");
  Type(IDC_FILENAME, L"c:\\pagetest\\order.mpg");
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(m_pRecorder->Take(), (Calls{"SetWriteFlagsA", "SetSegmentLength", "SetFileName"}));
  EXPECT_EQ(FilterFlags(), 5u);
  EXPECT_EQ(FilterLength(), 4096u);
  EXPECT_EQ(StoredPath(m_pFilter), L"c:\\pagetest\\order.mpg");
  EXPECT_EQ(FileList(), std::vector<std::wstring>{L"c:\\pagetest\\order.mpg"});
  EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Text(IDC_SEGMENTLENGTH), L"4096");  // the user's text stays

  // A second apply: the list holds the new path alone.
  Type(IDC_FILENAME, L"c:\\pagetest\\second.mpg");
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(FileList(), std::vector<std::wstring>{L"c:\\pagetest\\second.mpg"});
  // Nothing to apply: no call.
  m_pRecorder->Take();
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(m_pRecorder->Take(), Calls{});
}

// The path reaches the filter only when the edit's text differs from the
// filter's path as the page opened with it, or from the path it last sent:
// sent again, it would close the file being recorded. Without segments an
// unsent path leaves the page to size the file as the path would have: the
// largest length, then the one that came back.
TEST_F(PageTest, PathIsSentOnlyWhenItsTextChanged) {
  ASSERT_EQ(m_pFilter->SetFileName(L"c:\\pagetest\\shown.mpg", nullptr), S_OK);
  Open();
  ASSERT_EQ(m_pPage->IsPageDirty(), S_OK);  // since opening
  const Calls unsent = {"SetWriteFlagsA", "SetSegmentLength(largest)", "SetSegmentLength"};
  const struct {
    const WCHAR* typed;  // null: only the flush box clicked twice
    const char* failing;
    HRESULT result;
    Calls made;
    const WCHAR* stored;
  } steps[] = {
      {nullptr, "", S_OK, unsent, L"c:\\pagetest\\shown.mpg"},
      {L"c:\\pagetest\\shown.mpg", "", S_OK, unsent, L"c:\\pagetest\\shown.mpg"},
      {L"c:\\pagetest\\other.mpg",
       "",
       S_OK,
       {"SetWriteFlagsA", "SetFileName"},
       L"c:\\pagetest\\other.mpg"},
      {L"c:\\pagetest\\other.mpg", "", S_OK, unsent, L"c:\\pagetest\\other.mpg"},
      {L"c:\\pagetest\\shown.mpg",
       "",
       S_OK,
       {"SetWriteFlagsA", "SetFileName"},
       L"c:\\pagetest\\shown.mpg"},
      {L"C:\\pagetest\\shown.mpg",
       "",
       S_OK,
       {"SetWriteFlagsA", "SetFileName"},
       L"C:\\pagetest\\shown.mpg"},  // any other text counts
      // A path the filter refused is still to be sent.
      {L"c:\\pagetest\\refused.mpg",
       "SetFileName",
       E_FAIL,
       {"SetWriteFlagsA", "SetFileName"},
       L"C:\\pagetest\\shown.mpg"},
      {nullptr, "", S_OK, {"SetWriteFlagsA", "SetFileName"}, L"c:\\pagetest\\refused.mpg"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(step.typed ? step.typed : L"(flush)")));
    m_pRecorder->failing = step.failing;
    if (step.typed != nullptr) {
      Type(IDC_FILENAME, step.typed);
    } else {
      Click(IDC_FLUSH);
      Click(IDC_FLUSH);
    }
    EXPECT_EQ(m_pPage->Apply(), step.result);
    EXPECT_EQ(Collapsed(m_pRecorder->Take()), step.made);
    EXPECT_EQ(StoredPath(m_pFilter), step.stored);
  }
  m_pRecorder->failing = "";

  // Opened again: the path shown is the filter's, and stays unsent.
  Deactivate();
  Activate();
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(Collapsed(m_pRecorder->Take()), unsent);

  // Opened with no path stored: the page shows the path it knew, which the
  // filter does not hold, and an apply sends it.
  Deactivate();
  ASSERT_EQ(m_pFilter->StopWriting(), S_OK);
  Activate();
  EXPECT_EQ(Text(IDC_FILENAME), L"c:\\pagetest\\refused.mpg");
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(m_pRecorder->Take(), (Calls{"SetWriteFlagsA", "SetFileName"}));
  EXPECT_EQ(StoredPath(m_pFilter), L"c:\\pagetest\\refused.mpg");
}

TEST_F(PageTest, ApplyWithoutSegmentsSendsNoLength) {
  ASSERT_EQ(m_pFilter->SetWriteFlags(0x100, nullptr), S_OK);  // a bit the page has no box for
  Open();
  Type(IDC_SEGMENTLENGTH, L"1234");  // ignored while 1006 is clear
  Click(IDC_FLUSH);
  Type(IDC_FILENAME, L"c:\\pagetest\\nolength.mpg");
  const ULONGLONG before = FreeKBOnC();
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  const ULONGLONG after = FreeKBOnC();
  EXPECT_EQ(m_pRecorder->Take(), (Calls{"SetWriteFlagsA", "SetFileName"}));
  EXPECT_EQ(FilterFlags(), 0x104u);
  // The filter derives the length from the free space then, not from the
  // text: the KB above the reserve on c:, with no ceiling under the tests'
  // version record. Others share the disk, so its free space may move a
  // little while the apply runs.
  const ULONGLONG slack = 16384;
  EXPECT_GE(FilterLength() + slack, std::min(before, after));
  EXPECT_LE(FilterLength(), std::max(before, after) + slack);
}

TEST_F(PageTest, SegmentLengthTextsAsRequested) {
  const struct {
    const WCHAR* text;
    ULONGLONG requested;
  } cases[] = {
      {L"  +2048xyz", 2048},
      {L"abc", 0},
      {L"", 0},
      {L"99999999999", 2147483647},
      {L"-1", 4294967295},
      {L"-99999999999", 2147483648},  // saturated at -2147483648
      {L"2147483647", 2147483647},
      {L"\t10240 KB", 10240},
      {L"+-5", 0},
  };
  Open();
  Click(IDC_SEGMENT);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "text \"" << testing::PrintToString(std::wstring(c.text)) << "\"");
    Type(IDC_SEGMENTLENGTH, c.text);
    Click(IDC_SEGMENT);  // the page is dirty even when the text did not change
    Click(IDC_SEGMENT);
    ASSERT_EQ(m_pPage->Apply(), S_OK);
    EXPECT_EQ(m_pRecorder->requestedKB, c.requested);
    EXPECT_EQ(FilterLength(), c.requested);
  }
}

TEST_F(PageTest, StoredLengthBeyond32BitsShowsItsLowHalfAndIsRequestedAgain) {
  ASSERT_EQ(m_pFilter->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
  ASSERT_EQ(m_pFilter->SetSegmentLength(3000000000ull, nullptr), S_OK);
  Open();
  EXPECT_EQ(Text(IDC_SEGMENTLENGTH), L"-1294967296");
  ASSERT_EQ(m_pPage->Apply(), S_OK);  // dirty since opening
  EXPECT_EQ(m_pRecorder->requestedKB, 3000000000ull);
  EXPECT_EQ(FilterLength(), 3000000000ull);
}

TEST_F(PageTest, RefusedPathFailsTheApplyAndLeavesThePageClean) {
  Open();
  Type(IDC_FILENAME, L"c:\\pagetest\\kept.mpg");
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  m_pRecorder->Take();

  // Longer than the filter takes (260 characters): refused, not cut short.
  const std::wstring tooLong = L"c:\\pagetest\\" + std::wstring(300, L'a') + L".mpg";
  Type(IDC_FILENAME, tooLong);
  EXPECT_EQ(m_pPage->Apply(), E_FAIL);
  EXPECT_EQ(m_pRecorder->Take(), (Calls{"SetWriteFlagsA", "SetFileName"}));
  EXPECT_EQ(StoredPath(m_pFilter), L"c:\\pagetest\\kept.mpg");
  EXPECT_EQ(FileList(), std::vector<std::wstring>{L"c:\\pagetest\\kept.mpg"});
  EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
  EXPECT_EQ(m_pPage->Apply(), S_OK);  // nothing until the user changes something
  EXPECT_EQ(m_pRecorder->Take(), Calls{});
}

// A path that names no file (nothing, a drive, a directory) is the filter's
// to refuse: the apply fails and the stored path stays; a file's name beside
// them is applied.
TEST_F(PageTest, PathsThatNameNoFileFailTheApply) {
  Open();
  Type(IDC_FILENAME, L"c:\\pagetest\\kept.mpg");
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  const struct {
    const wchar_t* path;
    bool refused;
  } cases[] = {
      {L"", true},
      {L"c:", true},
      {L"c:\\", true},
      {L"c:\\pagetest\\", true},
      {L"c:\\pagetest\\.", true},
      {L"c:\\pagetest\\sub\\..", true},
      {L"\\\\server\\share\\", true},
      {L"c:\\pagetest\\.mpg", false},
      {L"c:\\pagetest\\kept.mpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tams::test::Narrow(c.path));
    m_pRecorder->Take();
    Type(IDC_FILENAME, c.path);
    EXPECT_EQ(m_pPage->Apply(), c.refused ? E_FAIL : S_OK);
    EXPECT_EQ(m_pRecorder->Take(), (Calls{"SetWriteFlagsA", "SetFileName"}));
    EXPECT_EQ(StoredPath(m_pFilter), c.refused ? L"c:\\pagetest\\kept.mpg" : c.path);
    EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
  }
}

TEST_F(PageTest, FailingCallEndsTheApply) {
  const struct {
    const char* failing;
    Calls made;
  } cases[] = {
      {"SetWriteFlagsA", {"SetWriteFlagsA"}},
      {"SetSegmentLength", {"SetWriteFlagsA", "SetSegmentLength"}},
      {"SetFileName", {"SetWriteFlagsA", "SetSegmentLength", "SetFileName"}},
  };
  Open();
  Click(IDC_SEGMENT);
  Type(IDC_FILENAME, L"c:\\pagetest\\first.mpg");
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    m_pRecorder->Take();
    m_pRecorder->failing = c.failing;
    Type(IDC_FILENAME, L"c:\\pagetest\\never.mpg");
    EXPECT_EQ(m_pPage->Apply(), E_FAIL);
    EXPECT_EQ(m_pRecorder->Take(), c.made);
    EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
    EXPECT_EQ(FileList(), std::vector<std::wstring>{L"c:\\pagetest\\first.mpg"});
    EXPECT_EQ(StoredPath(m_pFilter), L"c:\\pagetest\\first.mpg");
  }
}

TEST_F(PageTest, LongestStoredPathIsShownAndAppliedWhole) {
  // 260 characters: what the filter stores, one more than the page's field.
  std::wstring longest = L"c:\\pagetest\\";
  longest += std::wstring(260 - longest.size() - 4, L'p') + L".mpg";
  ASSERT_EQ(longest.size(), 260u);
  ASSERT_EQ(m_pFilter->SetFileName(longest.c_str(), nullptr), S_OK);
  Open();
  EXPECT_EQ(Text(IDC_FILENAME), longest);
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(StoredPath(m_pFilter), longest);
  EXPECT_EQ(FileList(), std::vector<std::wstring>{longest});
}

// ---- Buttons that act at once ----

TEST_F(PageTest, PauseButtonFollowsTheFilter) {
  ASSERT_EQ(m_pFilter->SetFileName(L"c:\\pagetest\\pause.mpg", nullptr), S_OK);
  Open();
  ApplyAndForget();

  // No output file is open: the filter refuses, nothing changes.
  Click(IDC_PAUSE);
  EXPECT_EQ(Text(IDC_PAUSE), L"Pause");
  EXPECT_EQ(FilterPaused(), FALSE);
  EXPECT_EQ(m_pRecorder->Take(), Calls{"PauseWriting"});

  ASSERT_EQ(m_pFilter->RestartWriting(), S_OK);  // opens the file
  Click(IDC_PAUSE);
  EXPECT_EQ(Text(IDC_PAUSE), L"Resume");
  EXPECT_EQ(FilterPaused(), TRUE);
  Click(IDC_PAUSE);
  EXPECT_EQ(Text(IDC_PAUSE), L"Pause");
  EXPECT_EQ(FilterPaused(), FALSE);

  // Paused behind the page's back: the button asks the filter first.
  ASSERT_EQ(m_pFilter->PauseWriting(), S_OK);
  m_pRecorder->Take();
  Click(IDC_PAUSE);
  EXPECT_EQ(m_pRecorder->Take(), Calls{"ResumeWriting"});
  EXPECT_EQ(FilterPaused(), FALSE);
  EXPECT_EQ(Text(IDC_PAUSE), L"Pause");

  EXPECT_TRUE(m_site.statusChanges.empty());
  EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
}

// The page's dialog keys as a frame hands them on: the frame keeps Enter
// (outside the page's buttons), Escape and a Tab that would wrap around
// inside the page; the page moves the focus and presses its buttons itself.
// Shift+Tab and keys from the X server: page_keys_wine, page_keys_own.
TEST_F(PageTest, KeysTheFrameHandsOn) {
  Open();
  ApplyAndForget();
  EXPECT_NE(GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE) & 0x00010000, 0)  // WS_EX_CONTROLPARENT
      << "the frame's dialog keys walk into the page";
  ASSERT_NE(SetForegroundWindow(m_hwndParent), FALSE);
  const struct {
    int focus;  // the control with the focus
    UINT message;
    WPARAM key;
    HRESULT result;
    int focusAfter;
    Calls made;
  } steps[] = {
      {1000, WM_KEYDOWN, VK_TAB, S_OK, 1001, {}},
      {1002, WM_KEYDOWN, VK_TAB, S_OK, 1006, {}},     // 1005 is disabled
      {1010, WM_KEYDOWN, VK_TAB, S_FALSE, 1010, {}},  // the last enabled stop: the frame's
      {1000, WM_KEYDOWN, VK_RETURN, S_FALSE, 1000, {}},
      {1000, WM_KEYDOWN, VK_ESCAPE, S_FALSE, 1000, {}},
      {1008, WM_KEYDOWN, VK_RETURN, S_OK, 1008, {"PauseWriting"}},  // pressed; no file open
      {1000, WM_MOUSEMOVE, 0, S_FALSE, 1000, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "control " << step.focus << ", message " << step.message
                                    << ", key " << step.key);
    SetFocus(Item(step.focus));
    ASSERT_EQ(GetDlgCtrlID(GetFocus()), step.focus);
    MSG msg = {Item(step.focus), step.message, step.key, 0, 0, {0, 0}};
    EXPECT_EQ(m_pPage->TranslateAccelerator(&msg), step.result);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), step.focusAfter);
    EXPECT_EQ(Collapsed(m_pRecorder->Take()), step.made);
  }
  // A key for a window that is not the page's stays the frame's.
  MSG outside = {m_hwndParent, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  EXPECT_EQ(m_pPage->TranslateAccelerator(&outside), S_FALSE);
  EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
}

TEST_F(PageTest, StopAndRestartButtons) {
  ASSERT_EQ(m_pFilter->SetFileName(L"c:\\pagetest\\stop.mpg", nullptr), S_OK);
  ASSERT_EQ(m_pFilter->RestartWriting(), S_OK);
  Open();
  ApplyAndForget();

  Click(IDC_STOP);
  EXPECT_EQ(m_pRecorder->Take(), Calls{"StopWriting"});
  EXPECT_EQ(FilterStopped(), TRUE);
  EXPECT_EQ(StoredPath(m_pFilter), L"<none>");  // stopping forgets the destination
  EXPECT_FALSE(Enabled(IDC_STOP));
  EXPECT_TRUE(Enabled(IDC_RESTART));
  EXPECT_FALSE(Enabled(IDC_PAUSE));
  EXPECT_EQ(Text(IDC_PAUSE), L"Pause");

  // The path the page shows goes back with an apply, also unchanged, since
  // the filter no longer holds it; then restart opens it.
  Click(IDC_FLUSH);
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(m_pRecorder->Take(), (Calls{"SetWriteFlagsA", "SetFileName"}));
  EXPECT_EQ(StoredPath(m_pFilter), L"c:\\pagetest\\stop.mpg");
  Type(IDC_FILENAME, L"c:\\pagetest\\restart.mpg");
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  m_pRecorder->Take();
  Click(IDC_RESTART);
  EXPECT_EQ(m_pRecorder->Take(), Calls{"RestartWriting"});
  EXPECT_EQ(FilterStopped(), FALSE);
  EXPECT_TRUE(Enabled(IDC_STOP));
  EXPECT_FALSE(Enabled(IDC_RESTART));
  EXPECT_TRUE(Enabled(IDC_PAUSE));
  EXPECT_TRUE(tams::test::FileExists(L"c:\\pagetest\\restart.mpg"));
  EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
}

// ---- Browse: the common save dialog, answered from another thread ----

struct SaveDialogSeen {
  std::wstring title;
  std::wstring startName;
};

// Finds the save dialog of this process, notes what it shows, then types
// `answer` and presses OK, or cancels when `answer` is empty.
std::thread AnswerSaveDialog(SaveDialogSeen* seen, std::wstring answer, std::atomic<bool>* found) {
  return std::thread([seen, answer, found] {
    for (int attempt = 0; attempt < 3000 && !*found; ++attempt) {
      struct Search {
        HWND hwnd = nullptr;
      } search;
      EnumWindows(
          [](HWND hwnd, LPARAM lParam) CALLBACK -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(hwnd, &process);
            WCHAR title[128] = {};
            GetWindowTextW(hwnd, title, 128);
            if (process == GetCurrentProcessId() && std::wstring(title) == L"Input Filename") {
              reinterpret_cast<Search*>(lParam)->hwnd = hwnd;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&search));
      if (search.hwnd == nullptr) {
        Sleep(10);
        continue;
      }
      WCHAR text[MAX_PATH] = {};
      GetWindowTextW(search.hwnd, text, MAX_PATH);
      seen->title = text;
      // The file name box: cmb13 in the explorer form, edt1 in the old one.
      HWND name = GetDlgItem(search.hwnd, 0x47c);
      if (name == nullptr) name = GetDlgItem(search.hwnd, 0x480);
      if (name != nullptr) {
        SendMessageW(name, WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM>(text));
        seen->startName = text;
        if (!answer.empty())
          SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.c_str()));
      }
      PostMessageW(search.hwnd, WM_COMMAND, answer.empty() ? IDCANCEL : IDOK, 0);
      *found = true;
    }
  });
}

TEST_F(PageTest, BrowseCancelledOrChosen) {
  ASSERT_EQ(m_pFilter->SetFileName(L"c:\\pagetest\\start.mpg", nullptr), S_OK);
  Open();
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  Type(IDC_FILENAME, L"c:\\pagetest\\typed.mpg");  // not where browsing starts
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  Type(IDC_FILENAME, L"c:\\pagetest\\unapplied.mpg");
  m_site.statusChanges.clear();

  {
    SaveDialogSeen seen;
    std::atomic<bool> found{false};
    std::thread answer = AnswerSaveDialog(&seen, L"", &found);
    Click(IDC_BROWSE);
    answer.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(seen.title, L"Input Filename");
    EXPECT_NE(seen.startName.find(L"typed"), std::wstring::npos)
        << testing::PrintToString(seen.startName);
    EXPECT_EQ(Text(IDC_FILENAME), L"c:\\pagetest\\unapplied.mpg");
    EXPECT_TRUE(m_site.statusChanges.empty());
  }
  ASSERT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
  m_site.statusChanges.clear();
  {
    SaveDialogSeen seen;
    std::atomic<bool> found{false};
    std::thread answer = AnswerSaveDialog(&seen, L"c:\\pagetest\\chosen.mpg", &found);
    Click(IDC_BROWSE);
    answer.join();
    ASSERT_TRUE(found);
    std::wstring shown = Text(IDC_FILENAME);
    for (auto& c : shown) c = static_cast<WCHAR>(towlower(c));
    EXPECT_EQ(shown, L"c:\\pagetest\\chosen.mpg");
    EXPECT_EQ(m_pPage->IsPageDirty(), S_OK);
    ASSERT_FALSE(m_site.statusChanges.empty());
    for (DWORD change : m_site.statusChanges) EXPECT_EQ(change, DWORD(PROPPAGESTATUS_DIRTY));
  }
}

// The record the page hands the save dialog, seen by a stand-in for
// GetSaveFileNameW put into this program's import table: the page's sources
// are linked here, so their call goes through it.
struct DialogRecord {
  static int calls;
  static OPENFILENAMEW seen;  // as many bytes as its size field gives
  static BOOL WINAPI Capture(OPENFILENAMEW* record) {
    ++calls;
    seen = {};
    std::memcpy(&seen, record, std::min<size_t>(record->lStructSize, sizeof(seen)));
    return FALSE;  // as if cancelled
  }
};
int DialogRecord::calls = 0;
OPENFILENAMEW DialogRecord::seen = {};

// Points this program's import of `dll`!`name` at `replacement`; returns
// the target it had, or nullptr when there is no such import.
void* ReplaceImport(const char* dll, const char* name, void* replacement) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD protection = 0;
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
      return previous;
    }
  }
  return nullptr;
}

TEST_F(PageTest, BrowseHandsTheDialogTheOlderRecord) {
  // The older form of the record ends with lpTemplateName: 76 bytes in a
  // 32-bit program, 136 in a 64-bit one.
#if defined(_WIN64)
  const DWORD olderFormBytes = 136;
#else
  const DWORD olderFormBytes = 76;
#endif
  ASSERT_EQ(m_pFilter->SetFileName(L"c:\\pagetest\\start.mpg", nullptr), S_OK);
  Open();
  DialogRecord::calls = 0;
  void* real = ReplaceImport("comdlg32.dll", "GetSaveFileNameW",
                             reinterpret_cast<void*>(&DialogRecord::Capture));
  ASSERT_NE(real, nullptr);
  Click(IDC_BROWSE);
  ReplaceImport("comdlg32.dll", "GetSaveFileNameW", real);
  ASSERT_EQ(DialogRecord::calls, 1);
  const OPENFILENAMEW& r = DialogRecord::seen;
  EXPECT_EQ(r.lStructSize, olderFormBytes);
  EXPECT_EQ(r.hwndOwner, m_hwnd);
  EXPECT_EQ(r.hInstance, nullptr);
  ASSERT_NE(r.lpstrFilter, nullptr);
  EXPECT_EQ(std::wstring(r.lpstrFilter, 44),
            std::wstring(L"MPEG File (*.mpg)\0*.mpg\0All Files(*.*)\0*.*\0\0", 44));
  EXPECT_EQ(r.lpstrCustomFilter, nullptr);
  EXPECT_EQ(r.nMaxCustFilter, 0u);
  EXPECT_EQ(r.nFilterIndex, 0u);
  ASSERT_NE(r.lpstrFile, nullptr);
  EXPECT_EQ(r.nMaxFile, 260u);
  EXPECT_EQ(r.lpstrFileTitle, nullptr);
  EXPECT_EQ(r.nMaxFileTitle, 0u);
  EXPECT_EQ(r.lpstrInitialDir, nullptr);
  ASSERT_NE(r.lpstrTitle, nullptr);
  EXPECT_STREQ(r.lpstrTitle, L"Input Filename");
  EXPECT_EQ(r.Flags, 0x00000002u);
  EXPECT_EQ(r.nFileOffset, 0u);
  EXPECT_EQ(r.nFileExtension, 0u);
  ASSERT_NE(r.lpstrDefExt, nullptr);
  EXPECT_STREQ(r.lpstrDefExt, L"MPG");
  EXPECT_EQ(r.lCustData, 0);
  EXPECT_EQ(r.lpfnHook, nullptr);
  EXPECT_EQ(r.lpTemplateName, nullptr);
  EXPECT_EQ(Text(IDC_FILENAME), L"c:\\pagetest\\start.mpg");  // cancelled: nothing changes
}

// ---- Notifications ----

TEST_F(PageTest, NotificationsFromTheStreamingThreadReachTheFileList) {
  Open();
  Type(IDC_FILENAME, L"c:\\pagetest\\seg.mpg");
  ApplyAndForget();
  const FileWriteNotifyProc notify = m_pRecorder->installed;
  ASSERT_NE(notify, nullptr);

  std::thread streaming([notify] {
    notify(L"c:\\pagetest\\seg_001.mpg");
    notify(L"F");
  });
  streaming.join();
  EXPECT_EQ(FileList(), std::vector<std::wstring>{L"c:\\pagetest\\seg.mpg"});  // not yet delivered
  PumpMessages();
  EXPECT_EQ(FileList(), (std::vector<std::wstring>{L"c:\\pagetest\\seg.mpg",
                                                   L"c:\\pagetest\\seg_001.mpg", L"F"}));

  // The page goes away; the filter may still hold the callback (it refuses
  // the change while the graph runs), and calling it touches nothing.
  Deactivate();
  EXPECT_EQ(m_pPage->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(m_pRecorder->Take(), Calls{"SetNotifyCallback(null)"});
  EXPECT_EQ(m_pPage->Release(), 0u);
  m_pPage = nullptr;
  std::thread late([notify] { notify(L"C"); });
  late.join();
  PumpMessages();
}

// ---- Without the control interface ----

TEST_F(PageTest, ObjectWithoutTheControlInterface) {
  ASSERT_EQ(m_pPage->SetPageSite(&m_site), S_OK);
  IUnknown* object = &m_site;  // a real object that is no filter
  EXPECT_EQ(m_pPage->SetObjects(1, &object), E_NOINTERFACE);
  Activate();                            // the objects count as set
  EXPECT_EQ(Text(IDC_PAUSE), L"PAUSE");  // the template's state
  EXPECT_EQ(Text(IDC_FILENAME), L"");
  EXPECT_TRUE(Enabled(IDC_STOP));
  EXPECT_TRUE(Enabled(IDC_RESTART));
  for (int id : {IDC_PAUSE, IDC_STOP, IDC_RESTART, IDC_SEGMENT, IDC_FLUSH}) Click(id);
  Type(IDC_FILENAME, L"c:\\pagetest\\nowhere.mpg");
  EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
  EXPECT_EQ(m_pPage->Apply(), S_OK);
  EXPECT_EQ(m_pRecorder->Take(), Calls{});
  Deactivate();
  EXPECT_EQ(m_pPage->SetObjects(0, nullptr), E_UNEXPECTED);
}

// ---- Teardown ----

TEST_F(PageTest, LastReleaseLetsGoOfSiteAndFilter) {
  Open();
  ASSERT_EQ(m_pRecorder->m_cRef, 2u);  // the page holds one
  // A frame that releases the page without deactivating or disconnecting.
  EXPECT_EQ(m_pPage->Release(), 0u);
  m_pPage = nullptr;
  m_hwnd = nullptr;
  EXPECT_EQ(m_pRecorder->Take(), Calls{"SetNotifyCallback(null)"});
  EXPECT_EQ(m_pRecorder->m_cRef, 1u);
  EXPECT_EQ(m_site.m_cRef, 1u);
  EXPECT_EQ(GetWindow(m_hwndParent, GW_CHILD), nullptr);
}

TEST(PageFilter, RealFilterKeepsOneReferenceFromThePage) {
  ITamsFileWrite4* filter = CreateFilter();
  ASSERT_NE(filter, nullptr);
  IPropertyPage* page = CreatePage();
  ASSERT_NE(page, nullptr);
  const LONG before = RefCount(filter);
  IUnknown* object = filter;
  ASSERT_EQ(page->SetObjects(1, &object), S_OK);
  EXPECT_EQ(RefCount(filter), before + 1);
  ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(RefCount(filter), before);
  page->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

}  // namespace
