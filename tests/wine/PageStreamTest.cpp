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

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/ClassFactory.h"
#include "include/TamsFileWrite.h"
#include "page/TamsProperty.h"
#include "page/resource.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/PublishedIds.h"
#include "tests/support/StackPageSite.h"
#include "tests/support/TestSource.h"

// The base layer's module entry reads a factory table; this program's holds
// the page alone.
const tams::base::CFactoryTemplate g_Templates[] = {
    {L"TamsDumpPage", &CLSID_TamsFileWriteProperty, tams::CreatePropertyPage, nullptr},
};
const int g_cTemplates = 1;

namespace {

using tams::test::CGraph;
using tams::test::ComPtr;
using tams::test::Content;
using tams::test::FileExists;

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

// The property page on `filter` in a frame window of its own, as a frame
// opens it: made, sited, given the filter and activated.
struct COpenPage {
  tams::test::CStackPageSite site;
  IPropertyPage* page = nullptr;
  HWND parent = nullptr;
  HWND dialog = nullptr;
};

void OpenPage(IUnknown* filter, COpenPage* open) {
  HRESULT hr = S_OK;
  tams::base::CUnknown* object = tams::CreatePropertyPage(nullptr, &hr);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(
      object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&open->page)),
      S_OK);
  ASSERT_EQ(open->page->SetPageSite(&open->site), S_OK);
  IUnknown* objects[] = {filter};
  ASSERT_EQ(open->page->SetObjects(1, objects), S_OK);
  open->parent = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  const RECT rect = {0, 0, 400, 400};
  ASSERT_EQ(open->page->Activate(open->parent, &rect, FALSE), S_OK);
  open->dialog = GetWindow(open->parent, GW_CHILD);
  ASSERT_NE(open->dialog, nullptr);
}

// Closed as a frame closes it; the page's last reference goes.
void ClosePage(COpenPage* open) {
  ASSERT_EQ(open->page->Deactivate(), S_OK);
  EXPECT_EQ(open->page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(open->page->Release(), 0u);
  open->page = nullptr;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The registered module's filter, made through COM as the page's host makes
// it, in Wine's graph with the test source connected to its "Input".
void BuildRegistered(std::unique_ptr<CGraph>* graph) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(tams::test::Published().filter, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IBaseFilter, filter.put_void()),
            S_OK)
      << "is the module registered in the prefix?";
  ComPtr<ITamsFileWrite4> writer;
  ASSERT_EQ(filter->QueryInterface(tams::test::Published().control[3], writer.put_void()), S_OK);
  filter.reset();
  *graph = std::make_unique<CGraph>(std::move(writer), 65536);
  ASSERT_EQ((*graph)->Connect(), S_OK);
}

TEST(PageStreaming, SegmentPathsReachTheFileList) {
  // Empty, so that no earlier segment makes the rollover pick another name.
  CreateDirectoryW(L"c:\\pagetest", nullptr);
  tams::test::RemoveTree(L"c:\\pagetest\\stream");
  ASSERT_TRUE(CreateDirectoryW(L"c:\\pagetest\\stream", nullptr));

  std::unique_ptr<CGraph> graph;
  BuildRegistered(&graph);
  if (HasFatalFailure()) return;
  IMediaControl* const control = graph->control.get();
  IBaseFilter* const filter = graph->dumpFilter.get();
  tams::test::CTestSource* const source = graph->source;

  // The page connects while the graph is stopped, so its callback goes in.
  COpenPage open;
  OpenPage(filter, &open);
  if (HasFatalFailure()) return;
  IPropertyPage* const page = open.page;
  const HWND dialog = open.dialog;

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
    EXPECT_TRUE(FileExists(lines[i]));
  }

  // Gone while running: the filter keeps the page's callback, which now
  // has no dialog to go to.
  ClosePage(&open);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(source->Deliver(kilobyte), S_OK);
  PumpMessages();
  EXPECT_TRUE(FileExists(L"c:\\pagetest\\stream\\rec_5.mpg")) << "the recording goes on";

  ASSERT_EQ(control->Stop(), S_OK);
  graph->Dismantle();
  DestroyWindow(open.parent);
}

// The page opened in the middle of a recording and applied as it opened,
// after the recording has moved on to later segments: the recording goes on
// in the file it was writing, and every byte delivered is in the files, in
// order. An applied change of path is then set.
std::vector<std::wstring> g_announced;  // new files, from the streaming thread

void CALLBACK RecordAnnounced(const WCHAR* text, DWORD) {
  if (text[0] != 0 && text[1] != 0) g_announced.push_back(text);  // not a status text
}

std::wstring StoredPath(ITamsFileWrite4* control) {
  WCHAR path[261] = {};
  return control->GetFileName(path, nullptr) == S_OK ? path : L"<none>";
}

TEST(PageStreaming, ApplyWithoutAChangeKeepsTheRecordingInItsFile) {
  const struct {
    const char* name;
    bool segments;
  } cases[] = {{"one file", false}, {"segments of two samples", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring dir =
        std::wstring(L"c:\\pagetest\\") + (c.segments ? L"midsegments" : L"midfile");
    CreateDirectoryW(L"c:\\pagetest", nullptr);
    tams::test::RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    g_announced.clear();

    std::unique_ptr<CGraph> graph;
    BuildRegistered(&graph);
    if (HasFatalFailure()) return;
    IMediaControl* const control = graph->control.get();
    IBaseFilter* const filter = graph->dumpFilter.get();
    ITamsFileWrite4* const writer = graph->dump.get();
    tams::test::CTestSource* const source = graph->source;

    // 3000-byte samples; with segments of 8 KB each file takes two.
    const std::wstring first = dir + L"\\rec.mpg";
    ASSERT_EQ(writer->SetWriteFlags(c.segments ? FW_FLAG_SEGMENT : 0, nullptr), S_OK);
    if (c.segments) {
      ASSERT_EQ(writer->SetSegmentLength(8, nullptr), S_OK);
    }
    ASSERT_EQ(writer->SetFileName(first.c_str(), nullptr), S_OK);
    ASSERT_EQ(writer->SetNotifyCallbackEx(RecordAnnounced, 0), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    OAFilterState state = State_Stopped;
    control->GetState(INFINITE, &state);
    ASSERT_EQ(state, State_Running);

    std::string delivered;
    auto deliver = [&](int count) {
      for (int i = 0; i < count; ++i) {
        std::string sample(3000, static_cast<char>('a' + delivered.size() / 3000 % 26));
        sample[0] = static_cast<char>(delivered.size() / 3000);
        ASSERT_EQ(source->Deliver(sample), S_OK);
        delivered += sample;
      }
    };
    deliver(5);
    const std::wstring recording = StoredPath(writer);
    if (c.segments) {
      ASSERT_EQ(g_announced.size(), 2u);
    }
    EXPECT_EQ(recording, c.segments ? g_announced.back() : first);

    COpenPage open;
    OpenPage(filter, &open);
    if (HasFatalFailure()) return;
    IPropertyPage* const page = open.page;
    const HWND dialog = open.dialog;
    WCHAR shown[300] = {};
    GetDlgItemTextW(dialog, IDC_FILENAME, shown, 300);
    EXPECT_EQ(std::wstring(shown), recording);

    // The recording moves on to later segments while the page is open.
    deliver(4);
    const std::wstring current = StoredPath(writer);
    if (c.segments) {
      EXPECT_NE(current, recording);
    }
    ASSERT_EQ(page->IsPageDirty(), S_OK);  // since opening: the apply does its work
    ASSERT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(StoredPath(writer), current);
    deliver(5);
    ULONGLONG inFile = 0, total = 0;
    ASSERT_EQ(writer->GetByteCounts(&inFile, &total), S_OK);
    EXPECT_EQ(total, delivered.size());

    // A changed path is set; the file it replaces is closed.
    const std::wstring next = dir + L"\\next.mpg";
    SetDlgItemTextW(dialog, IDC_FILENAME, next.c_str());
    ASSERT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(StoredPath(writer), next);

    // Every file holds its samples, and the files join into the stream.
    std::vector<std::wstring> files = {first};
    files.insert(files.end(), g_announced.begin(), g_announced.end());
    std::string joined;
    for (const std::wstring& file : files) {
      SCOPED_TRACE(testing::PrintToString(file));
      const std::string data = Content(file);
      EXPECT_GE(data.size(), 3000u);
      joined += data;
    }
    EXPECT_TRUE(joined == delivered)
        << joined.size() << " bytes in the files, " << delivered.size() << " delivered";

    ClosePage(&open);
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(writer->SetNotifyCallbackEx(nullptr, 0), S_OK);
    graph->Dismantle();
    DestroyWindow(open.parent);
  }
}

// ---- What an apply leaves while a recording runs ----

// The filter's state as an apply of the page leaves it: flags, requested
// length and the way the recording goes on past the length it had before.
// Whether or not the page sends the path, the filter ends up sized as by the
// full sequence (flags, length with segments, path): without segments one
// file takes what its volume allows, with them the request holds. The path
// itself is not sent, so the file stays open and keeps what it holds.
std::vector<std::wstring> g_statuses;  // "F", "C", "A" from the streaming thread

void CALLBACK RecordEvents(const WCHAR* text, DWORD) {
  if (text[0] != 0 && text[1] == 0) {
    g_statuses.push_back(text);
  } else {
    g_announced.push_back(text);
  }
}

// What c: has above the reserve of 41943040 bytes, in KB.
ULONGLONG FreeKBOnC() {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(L"c:", &available, nullptr, nullptr)) return 0;
  return available.QuadPart < 41943040 ? 0 : (available.QuadPart - 41943040) / 1024;
}

// Wine's graph with the test source and the registered filter, running.
struct CRecording {
  std::unique_ptr<CGraph> graph;
  IMediaControl* control = nullptr;
  IBaseFilter* filter = nullptr;
  ITamsFileWrite4* writer = nullptr;
  tams::test::CTestSource* source = nullptr;
  std::string delivered;

  void Build() {
    BuildRegistered(&graph);
    if (!graph) return;
    control = graph->control.get();
    filter = graph->dumpFilter.get();
    writer = graph->dump.get();
    source = graph->source;
  }
  void Run() {
    ASSERT_EQ(control->Run(), S_OK);
    OAFilterState state = State_Stopped;
    control->GetState(INFINITE, &state);
    ASSERT_EQ(state, State_Running);
  }
  // Samples of 4096 bytes, each told apart by its first byte and its fill.
  void Deliver(int count) {
    for (int i = 0; i < count; ++i) {
      const std::size_t n = delivered.size() / 4096;
      std::string sample(4096, static_cast<char>('a' + n % 26));
      sample[0] = static_cast<char>(n);
      ASSERT_EQ(source->Deliver(sample), S_OK);
      delivered += sample;
    }
  }
  ~CRecording() {
    if (control != nullptr) control->Stop();
    if (writer != nullptr) writer->SetNotifyCallbackEx(nullptr, 0);
  }
};

TEST(PageStreaming, ApplyLeavesTheLengthsOfAFullApply) {
  constexpr ULONGLONG kFree = ~0ull;  // the KB above the reserve on c:
  const struct {
    const char* name;
    DWORD flags;             // the filter's before the page opens
    ULONGLONG lengthKB;      // requested with segments before the path, else after it
    bool clickSegment;       // the user ticks or unticks "Divide into segments"
    bool clickFlush;         // ... or the flush box
    const WCHAR* typed;      // segment length text typed, or null
    DWORD appliedFlags;      // published bits: 1 segments, 4 flush
    ULONGLONG appliedKB;     // GetSegmentLength afterwards
    std::vector<int> files;  // samples in rec.mpg, rec_1.mpg, ... after all 27
  } cases[] = {
      {"segments off, path unchanged", 1, 32, true, false, nullptr, 0, kFree, {27}},
      {"segments on, path unchanged", 0, 32, true, false, L"16", 1, 16, {6, 3, 3, 3, 3, 3, 3, 3}},
      {"only the length changed", 1, 32, false, false, L"16", 1, 16, {6, 3, 3, 3, 3, 3, 3, 3}},
      {"flags changed without segments", 0, 32, false, true, nullptr, 4, kFree, {27}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring dir = L"c:\\pagetest\\apply" + std::to_wstring(++index);
    CreateDirectoryW(L"c:\\pagetest", nullptr);
    tams::test::RemoveTree(dir);
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    g_announced.clear();
    g_statuses.clear();

    CRecording rec;
    rec.Build();
    if (HasFatalFailure()) return;
    const std::wstring path = dir + L"\\rec.mpg";
    ASSERT_EQ(rec.writer->SetWriteFlags(c.flags, nullptr), S_OK);
    if (c.flags & 1) {
      ASSERT_EQ(rec.writer->SetSegmentLength(c.lengthKB, nullptr), S_OK);
    }
    ASSERT_EQ(rec.writer->SetFileName(path.c_str(), nullptr), S_OK);
    // Without segments a host may still cap the one file.
    if (!(c.flags & 1)) {
      ASSERT_EQ(rec.writer->SetSegmentLength(c.lengthKB, nullptr), S_OK);
    }
    ASSERT_EQ(rec.writer->SetNotifyCallbackEx(RecordEvents, 0), S_OK);
    rec.Run();
    if (HasFatalFailure()) return;
    rec.Deliver(3);

    COpenPage open;
    OpenPage(rec.filter, &open);
    if (HasFatalFailure()) return;
    if (c.clickSegment) SendDlgItemMessageW(open.dialog, 1006, BM_CLICK, 0, 0);
    if (c.clickFlush) SendDlgItemMessageW(open.dialog, 1009, BM_CLICK, 0, 0);
    if (c.typed != nullptr) SetDlgItemTextW(open.dialog, 1003, c.typed);
    const ULONGLONG freeBefore = FreeKBOnC();
    ASSERT_EQ(open.page->Apply(), S_OK);
    const ULONGLONG freeAfter = FreeKBOnC();

    DWORD flags = 0xdeadbeef;
    ASSERT_EQ(rec.writer->GetWriteFlags(&flags), S_OK);
    EXPECT_EQ(flags, c.appliedFlags);
    ULONGLONG kb = 0;
    ASSERT_EQ(rec.writer->GetSegmentLength(&kb), S_OK);
    if (c.appliedKB == kFree) {
      // Others share the disk: its free space may move while the apply runs.
      const ULONGLONG slack = 16384;
      EXPECT_GE(kb + slack, std::min(freeBefore, freeAfter));
      EXPECT_LE(kb, std::max(freeBefore, freeAfter) + slack);
    } else {
      EXPECT_EQ(kb, c.appliedKB);
    }

    // Well past the 32 KB the filter had before.
    rec.Deliver(24);
    EXPECT_EQ(g_statuses, std::vector<std::wstring>{});
    ClosePage(&open);
    ASSERT_EQ(rec.control->Stop(), S_OK);

    std::vector<std::wstring> expected = {path};
    for (std::size_t i = 1; i < c.files.size(); ++i) {
      expected.push_back(dir + L"\\rec_" + std::to_wstring(i) + L".mpg");
    }
    EXPECT_EQ(g_announced, std::vector<std::wstring>(expected.begin() + 1, expected.end()));
    std::string joined;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(testing::PrintToString(expected[i]));
      const std::string data = Content(expected[i]);
      EXPECT_EQ(data.size(), c.files[i] * 4096u);
      joined += data;
    }
    EXPECT_TRUE(joined == rec.delivered)
        << joined.size() << " bytes in the files, " << rec.delivered.size() << " delivered";
    DestroyWindow(open.parent);
  }
}

}  // namespace
