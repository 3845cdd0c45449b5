// The page's notification callback fed by the real engine: the page set up
// segments of 1 KB on the registered module's filter in Wine's graph, the
// team's test source streamed through it, and each new segment path reached
// the page's file list from the streaming thread. A page that goes away
// while the graph runs (the filter then refuses to clear the callback)
// leaves a callback behind that touches nothing.
#include <control.h>
#include <gtest/gtest.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/ClassFactory.h"
#include "include/TamsFileWrite.h"
#include "page/TamsProperty.h"
#include "page/resource.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/PublishedIds.h"
#include "tests/support/TestSource.h"

// The base layer's module entry reads a factory table; this program's holds
// the page alone.
const tams::base::CFactoryTemplate g_Templates[] = {
    {L"TamsDumpPage", &CLSID_TamsFileWriteProperty, tams::CreatePropertyPage, nullptr, nullptr},
};
const int g_cTemplates = 1;

namespace {

class CQuietSite final : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyPageSite)) {
      return E_NOINTERFACE;
    }
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
  STDMETHODIMP GetLocaleID(LCID* id) override {
    *id = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

std::vector<std::wstring> Lines(HWND list) {
  std::vector<std::wstring> lines;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    WCHAR line[1024] = {};
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
    lines.push_back(line);
  }
  return lines;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(PageStreaming, SegmentPathsReachTheFileList) {
  // Empty, so that no earlier segment makes the rollover pick another name.
  CreateDirectoryW(L"c:\\pagetest", nullptr);
  tams::test::RemoveTree(L"c:\\pagetest\\stream");
  ASSERT_TRUE(CreateDirectoryW(L"c:\\pagetest\\stream", nullptr));

  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  IMediaControl* control = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(tams::test::Published().filter, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            S_OK)
      << "is the module registered in the prefix?";
  tams::test::CTestSource* source = tams::test::CTestSource::Create(65536);
  ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(filter, L"dump"), S_OK);
  IPin* input = nullptr;
  ASSERT_EQ(filter->FindPin(L"Input", &input), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), input, nullptr), S_OK);

  // The page connects while the graph is stopped, so its callback goes in.
  HRESULT hr = S_OK;
  tams::base::CUnknown* object = tams::CreatePropertyPage(nullptr, &hr);
  ASSERT_NE(object, nullptr);
  IPropertyPage* page = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)),
            S_OK);
  CQuietSite site;
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  IUnknown* objects[] = {filter};
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  const HWND parent = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  const RECT rect = {0, 0, 400, 400};
  ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
  const HWND dialog = GetWindow(parent, GW_CHILD);
  ASSERT_NE(dialog, nullptr);

  SendDlgItemMessageW(dialog, IDC_SEGMENT, BM_CLICK, 0, 0);
  SetDlgItemTextW(dialog, IDC_SEGMENTLENGTH, L"1");
  SetDlgItemTextW(dialog, IDC_FILENAME, L"c:\\pagetest\\stream\\rec.mpg");
  ASSERT_EQ(page->Apply(), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  OAFilterState state = State_Stopped;
  control->GetState(INFINITE, &state);
  ASSERT_EQ(state, State_Running);
  const std::string kilobyte(1024, 'k');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(source->Deliver(kilobyte), S_OK);
  PumpMessages();

  // A 1 KB buffer reaches the 1 KB limit by itself: each one rolls over to
  // a segment of its own, and the page lists the applied path and each new
  // segment's announced path.
  const std::vector<std::wstring> lines = Lines(GetDlgItem(dialog, IDC_FILELIST));
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"c:\\pagetest\\stream\\rec.mpg", L"c:\\pagetest\\stream\\rec_1.mpg",
                       L"c:\\pagetest\\stream\\rec_2.mpg", L"c:\\pagetest\\stream\\rec_3.mpg"}));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(lines[i]));
    EXPECT_TRUE(Exists(lines[i]));
  }

  // Gone while running: the filter keeps the page's callback, which now
  // has no dialog to go to.
  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->Release(), 0u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(source->Deliver(kilobyte), S_OK);
  PumpMessages();
  EXPECT_TRUE(Exists(L"c:\\pagetest\\stream\\rec_5.mpg")) << "the recording goes on";

  ASSERT_EQ(control->Stop(), S_OK);
  input->Release();
  graph->RemoveFilter(source);
  graph->RemoveFilter(filter);
  control->Release();
  graph->Release();
  filter->Release();
  source->Release();
  DestroyWindow(parent);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  CoInitialize(nullptr);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
