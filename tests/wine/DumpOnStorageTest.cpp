// The object made on the fault injector over kernel32, in Wine's graph with
// the test source. e: is an ordinary folder of the prefix whose free space and
// room for data the injector sets, so the full-volume cases of the object run
// without the tmpfs that only root can mount; every file is a real one.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/Dump.h"
#include "platform/Win32Storage.h"
#include "tests/support/FaultStorage.h"
#include "tests/support/FullVolumeCases.h"
#include "tests/support/GraphHelpers.h"

namespace tams::test {
namespace {

constexpr std::int64_t kReserve = 41943040;  // kept free on every volume, 40 MiB
constexpr long kBuffer = 65536;

std::vector<std::wstring> g_texts;
void CALLBACK Record(const WCHAR* text, DWORD) { g_texts.push_back(text); }

class DumpOnFullVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    g_texts.clear();
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    HRESULT hr = S_OK;
    CDump* object = new CDump(/*outer=*/nullptr, &hr, &faults);
    ComPtr<ITamsFileWrite4> made;
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_ITamsFileWrite4, made.put_void()), S_OK);
    ASSERT_EQ(hr, S_OK);
    graph = std::make_unique<CGraph>(std::move(made), kBuffer);
    dump = graph->dump.get();
    ASSERT_EQ(graph->Connect(), S_OK);
    ASSERT_EQ(dump->SetNotifyCallbackEx(&Record, 0), S_OK);
  }
  void TearDown() override {
    if (graph) {
      EXPECT_EQ(graph->Dismantle(), 0u);
    }
    graph.reset();
    RemoveTree(folder);
    DeleteFileW(moved.c_str());
  }
  HRESULT Deliver(const std::string& data) { return graph->source->Deliver(data); }

  const std::wstring base = L"tamsfull" + std::to_wstring(GetCurrentProcessId());
  const std::wstring folder = L"e:\\" + base;
  const std::wstring moved = L"c:\\" + base + L"_1.ts";  // the first segment after a move
  CFaultStorage faults{&CWin32Storage::Instance(), W16("e:")};
  std::unique_ptr<CGraph> graph;  // the object with it, gone before the storage
  ITamsFileWrite4* dump = nullptr;
};

TEST_F(DumpOnFullVolume, SegmentLengthIsTheKilobytesAboveFortyMebibytes) {
  const struct {
    std::int64_t available;
    ULONGLONG kb;
  } cases[] = {
      {kReserve + 1048576, 1024}, {kReserve + 4096, 4}, {kReserve + 1024, 1},
      {kReserve + 1023, 0},       {kReserve, 0},        {kReserve - 4096, 0},
  };
  ASSERT_EQ(dump->SetWriteFlags(0, nullptr), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    faults.SetAvailable(c.available);
    ASSERT_EQ(dump->SetFileName((folder + L"\\free.ts").c_str(), nullptr), S_OK);
    ULONGLONG kb = 99;
    ASSERT_EQ(dump->GetSegmentLength(&kb), S_OK);
    EXPECT_EQ(kb, c.kb);
  }
}

TEST_F(DumpOnFullVolume, NoRoomWithoutAutoChangeIsCAndWithItTheNextDrive) {
  faults.SetAvailable(kReserve + 1048576);
  ASSERT_EQ(dump->SetWriteFlags(FW_FLAG_SEGMENT, nullptr), S_OK);
  ASSERT_EQ(dump->SetSegmentLength(1, nullptr), S_OK);
  const std::wstring full = folder + L"\\full.ts";
  ASSERT_EQ(dump->SetFileName(full.c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  faults.SetAvailable(kReserve);  // the volume fills while recording

  EXPECT_EQ(Deliver(Pattern(2000, 'c')), S_OK);
  EXPECT_EQ(Deliver(Pattern(100, 'd')), S_OK);
  EXPECT_EQ(g_texts, std::vector<std::wstring>{L"C"});
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_TRUE(FileHolds(full, std::string("tamsolite", 9)));

  // Allowed to move, the next segment goes to the first drive with room,
  // c:, into its root.
  g_texts.clear();
  ASSERT_EQ(dump->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, nullptr), S_OK);
  ASSERT_EQ(dump->SetFileName((folder + L"\\" + base + L".ts").c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  const std::string data = Pattern(2000, 'e');
  EXPECT_EQ(Deliver(data), S_OK);
  EXPECT_EQ(g_texts, std::vector<std::wstring>{moved});
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_TRUE(FileHolds(moved, data));
}

// A pause flushes the file to disk only with the flush flag: counted at the
// storage, since the bytes are in the file either way.
TEST_F(DumpOnFullVolume, PauseFlushesThroughTheStorageOnlyWithTheFlushFlag) {
  const struct {
    DWORD flags;  // published bits: 1 segments, 4 flush
    int flushes;
  } cases[] = {{0, 0}, {4, 1}, {1, 0}, {5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::wstring path = folder + L"\\flush" + std::to_wstring(c.flags) + L".ts";
    ASSERT_EQ(dump->SetWriteFlags(c.flags, nullptr), S_OK);
    ASSERT_EQ(dump->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    const std::string data = Pattern(4096, 'f');
    ASSERT_EQ(Deliver(data), S_OK);
    const int before = faults.Flushes();
    ASSERT_EQ(dump->PauseWriting(), S_OK);
    EXPECT_EQ(faults.Flushes() - before, c.flushes);
    ASSERT_EQ(Deliver(data), S_OK);  // dropped while paused
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_TRUE(FileHolds(path, data));
  }
}

// A platform may refuse the exclusive create of a taken name as
// ERROR_ALREADY_EXISTS (183) where kernel32 under Wine says ERROR_FILE_EXISTS
// (80): without overwriting, either is the kept file, told to the graph at
// its start and to RestartWriting's caller as 0x80070050.
TEST_F(DumpOnFullVolume, ATakenNameRefusedAsAlreadyExistsIsTheKeptFile) {
  ComPtr<IFileSinkFilter2> sink;
  ASSERT_EQ(dump->QueryInterface(IID_IFileSinkFilter2, sink.put_void()), S_OK);
  ASSERT_EQ(sink->SetMode(0), S_OK);  // AM_FILE_OVERWRITE clear
  const std::wstring path = folder + L"\\kept.ts";
  const std::string old = Pattern(1000, 'k');
  ASSERT_TRUE(WriteAll(path, old));
  ASSERT_EQ(dump->SetFileName(path.c_str(), nullptr), S_OK);
  faults.FailCreate(183);  // the name's create, as that platform refuses it
  ASSERT_EQ(graph->Run(), S_OK);
  const std::vector<GraphEvent> events = TakeEvents(graph->graph.get());
  ASSERT_EQ(CountOf(events, 0x03), 1);  // EC_ERRORABORT
  for (const GraphEvent& event : events) {
    if (event.code == 0x03) EXPECT_EQ(event.param1, static_cast<HRESULT>(0x80070050));
  }
  EXPECT_EQ(dump->RestartWriting(), static_cast<HRESULT>(0x80070050));
  faults.FailCreate(0);
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, old));
}

// A write that fails because the volume filled under it: what landed is
// taken back, and the buffer goes whole into a segment on c: or fails.
static_assert(kBuffer == kFullCaseBuffer);

class DumpFailedWrite : public DumpOnFullVolume, public ::testing::WithParamInterface<FullCase> {};

TEST_P(DumpFailedWrite, LosesNothing) {
  const FullCase& c = GetParam();
  ASSERT_EQ(dump->SetWriteFlags(c.flags, nullptr), S_OK);
  ASSERT_EQ(dump->SetSegmentLength(1ull << 40, nullptr), S_OK);
  const std::wstring path = folder + L"\\" + base + L".ts";
  ASSERT_EQ(dump->SetFileName(path.c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  std::string recorded;
  for (std::size_t left = c.before; left > 0;) {
    const std::size_t part = std::min<std::size_t>(left, kBuffer);
    const std::string data = Pattern(part, 'a' + static_cast<char>(left % 26));
    ASSERT_EQ(Deliver(data), S_OK);
    recorded += data;
    left -= part;
  }
  faults.SetAvailable(0);
  faults.SetWritable(static_cast<std::int64_t>(c.room));

  const std::string buffer = Pattern(kBuffer, 'z');
  EXPECT_EQ(Deliver(buffer), c.expected);
  ULONGLONG inFile = 0, total = 0;
  ASSERT_EQ(dump->GetByteCounts(&inFile, &total), S_OK);
  if (c.moves) {
    EXPECT_EQ(g_texts, std::vector<std::wstring>{moved});
    EXPECT_EQ(total, c.before + kBuffer);
    EXPECT_EQ(inFile, 9u + kBuffer);
  } else {
    EXPECT_TRUE(g_texts.empty());
    EXPECT_EQ(total, c.before) << "a failed buffer is not counted";
    // With room again the next buffer follows in the same file.
    faults.SetAvailable(CFaultStorage::kAsBelow);
    faults.SetWritable(CFaultStorage::kAsBelow);
    const std::string next = Pattern(1000, 'n');
    EXPECT_EQ(Deliver(next), S_OK);
    recorded += next;
  }
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_TRUE(FileHolds(path, recorded));
  if (c.moves) {
    EXPECT_TRUE(FileHolds(moved, buffer));
  }
  EXPECT_EQ(IsFile(moved), c.moves);
}

INSTANTIATE_TEST_SUITE_P(FaultsOverKernel32, DumpFailedWrite, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tams::test
