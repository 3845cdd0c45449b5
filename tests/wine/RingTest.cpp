// The ring of segments and the cuts by time through the module's object in
// Wine's graph: a ring of 5 over 2000 segments, readers with and without
// delete sharing while it deletes, the free-space mode on a real full
// volume, and a source that stamps times and sync points. The fifth
// identifier, the flags and the kinds are typed in as documented.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/EventKinds.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/HeardEvents.h"

namespace tams::test {
namespace {

using namespace tams::documented;  // the kinds
constexpr DWORD kSegment = 0x1;    // FW_FLAG_SEGMENT
constexpr DWORD kShareRead = 0x8;  // FW_FLAG_SHARE_READ
constexpr DWORD kFreeSpace = 0x1;  // TAMS_RETAIN_FREE_SPACE
constexpr DWORD kAtSync = 0x1;     // TAMS_CUT_AT_SYNC_POINT
constexpr REFERENCE_TIME kSecond = 10000000;
constexpr std::uint64_t kReserve = 41943040;

// The files opened, in order.
std::vector<std::wstring> Opened(Heard* heard) {
  std::vector<std::wstring> paths;
  for (const Seen& s : heard->Of(kEventOpened)) paths.push_back(s.path);
  return paths;
}

std::uint64_t Available(const wchar_t* volume) {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(volume, &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

class GraphRing : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_EQ(g.dump->QueryInterface(Fifth(), ring.put_void()), S_OK);
    ASSERT_EQ(ring->Advise(&Heard::Handler, &heard, &cookie), S_OK);
    ASSERT_EQ(g.Connect(), S_OK);
  }
  void TearDown() override {
    g.Stop();
    if (ring) {
      EXPECT_EQ(ring->Unadvise(cookie), S_OK);
    }
    ring.reset();
    GraphTest::TearDown();
  }
  void Start(const std::wstring& name, DWORD flags, ULONGLONG segmentKB) {
    ASSERT_EQ(g.dump->SetWriteFlags(flags, nullptr), S_OK);
    ASSERT_EQ(g.dump->SetFileName(name.c_str(), nullptr), S_OK);
    ASSERT_EQ(g.dump->SetSegmentLength(segmentKB, nullptr), S_OK);
    ASSERT_EQ(g.Run(), S_OK);
  }
  // The files opened that are still there, in the order opened, joined.
  std::string Joined(std::vector<std::wstring>* kept) {
    std::string joined;
    for (const std::wstring& file : Opened(&heard)) {
      std::string bytes;
      if (!ReadAll(file, &bytes)) continue;
      kept->push_back(file);
      joined += bytes;
    }
    return joined;
  }

  ComPtr<ITamsFileWrite5> ring;
  Heard heard;
  DWORD cookie = 0;
};

TEST_F(GraphRing, ARingOfFiveOver2000Segments) {
  ASSERT_EQ(ring->SetRetention(5, 0, 0), S_OK);
  Start(dir + L"\\ring.ts", kSegment | kShareRead, 1);
  std::vector<std::string> buffers;
  for (int i = 0; i <= 2000; ++i) {  // the named file and 2000 segments, one buffer each
    buffers.push_back(Pattern(600, static_cast<unsigned>(i)));
    ASSERT_EQ(g.source->Deliver(buffers.back()), S_OK) << i;
  }
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_EQ(ListFiles(dir).size(), 5u);
  std::vector<std::wstring> kept;
  const std::string joined = Joined(&kept);
  const std::vector<std::wstring> opened = Opened(&heard);
  ASSERT_EQ(opened.size(), 2001u);
  EXPECT_EQ(kept, std::vector<std::wstring>(opened.end() - 5, opened.end()));
  std::string tail;
  for (std::size_t i = buffers.size() - 5; i < buffers.size(); ++i) tail += buffers[i];
  EXPECT_TRUE(SameBytes(joined, tail));
  const std::vector<Seen> deleted = heard.Of(kEventDeleted);
  ASSERT_EQ(deleted.size(), 1996u);
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    ASSERT_EQ(deleted[i].path, opened[i]) << i;
    ASSERT_EQ(deleted[i].hr, S_OK) << i;
    ASSERT_EQ(deleted[i].fileBytes, 609u) << i;
  }
  EXPECT_TRUE(heard.Of(kEventDeleteFailed).empty());
}

// A player that opens with delete sharing keeps its file while the ring
// deletes it under it; one without is told apart, and its file goes once it
// lets go.
TEST_F(GraphRing, ReadersWithAndWithoutDeleteSharing) {
  ASSERT_EQ(ring->SetRetention(2, 0, 0), S_OK);
  Start(dir + L"\\watch.ts", kSegment | kShareRead, 1);
  const std::string first = Pattern(600, 1), second = Pattern(600, 2);
  ASSERT_EQ(g.source->Deliver(first), S_OK);
  ASSERT_EQ(g.source->Deliver(second), S_OK);  // watch_1.ts
  const std::wstring oldest = dir + L"\\watch.ts", next = dir + L"\\watch_1.ts";
  base::CFileHandle sharing(CreateFileW(oldest.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(sharing.IsOpen()) << GetLastError();
  base::CFileHandle holding(CreateFileW(next.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
  ASSERT_TRUE(holding.IsOpen()) << GetLastError();

  ASSERT_EQ(g.source->Deliver(Pattern(600, 3)), S_OK);  // watch_2.ts: watch.ts goes
  ASSERT_EQ(g.source->Deliver(Pattern(600, 4)), S_OK);  // watch_3.ts: watch_1.ts is held
  std::vector<Seen> deleted = heard.Of(kEventDeleted);
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].path, oldest);
  EXPECT_EQ(deleted[0].hr, S_OK);
  // The deleted file's bytes are still the player's.
  std::string read(600, '\0');
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(sharing.get(), read.data(), 600, &got, nullptr));
  EXPECT_EQ(got, 600u);
  EXPECT_TRUE(SameBytes(read, first));

  const std::vector<Seen> refused = heard.Of(kEventDeleteFailed);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].path, next);
  EXPECT_EQ(refused[0].hr, static_cast<HRESULT>(0x80070020u));  // a sharing violation
  EXPECT_TRUE(FileExists(next));
  EXPECT_EQ(deleted[1].path, dir + L"\\watch_2.ts") << "the next oldest went in its stead";

  holding.reset();
  ASSERT_EQ(g.source->Deliver(Pattern(600, 5)), S_OK);  // watch_4.ts
  deleted = heard.Of(kEventDeleted);
  ASSERT_EQ(deleted.size(), 3u);
  EXPECT_EQ(deleted[2].path, next);
  EXPECT_EQ(deleted[2].hr, S_OK);
  EXPECT_EQ(heard.Of(kEventDeleteFailed).size(), 1u) << "reported once";
  sharing.reset();  // the player lets go of the file deleted under it: it is gone
  EXPECT_EQ(ListFiles(dir), (std::vector<std::wstring>{L"watch_3.ts", L"watch_4.ts"}));
}

TEST_F(GraphRing, ASourceThatStampsTimesAndSyncPoints) {
  struct Sample {
    bool timed;
    REFERENCE_TIME start;
    bool sync;
  };
  const struct {
    const char* what;
    REFERENCE_TIME duration;
    DWORD flags;
    std::vector<Sample> samples;  // of 1000 bytes each
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"a file a second",
       kSecond,
       0,
       {{true, 0, true},
        {true, kSecond / 2, true},
        {true, kSecond - 1, true},
        {true, kSecond, true},
        {true, 2 * kSecond, false}},
       {3000, 1000, 1000}},
      {"at sync points",
       kSecond,
       kAtSync,
       {{true, 0, true},
        {true, kSecond, false},
        {true, kSecond + 1, false},
        {true, kSecond + 2, true},
        {true, 2 * kSecond, false}},
       {3000, 2000}},
      {"a seek back re-bases",
       kSecond,
       0,
       {{true, 5 * kSecond, true},
        {true, 0, true},
        {true, kSecond - 1, true},
        {true, kSecond, true}},
       {3000, 1000}},
      {"untimed samples in a timed file do not cut",
       kSecond,
       0,
       {{true, 0, true}, {false, 0, true}, {false, 0, true}, {true, kSecond, true}},
       {3000, 1000}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(g.Stop(), S_OK);
    {
      std::lock_guard<std::mutex> lock(heard.mutex);
      heard.seen.clear();
    }
    ASSERT_EQ(ring->SetSegmentDuration(c.duration, c.flags), S_OK);
    Start(dir + L"\\timed" + std::to_wstring(++n) + L".ts", kSegment, 1000);
    std::string stream;
    for (const Sample& s : c.samples) {
      const std::string data = Pattern(1000, static_cast<unsigned>(stream.size()));
      ASSERT_EQ(g.source->DeliverTimed(data, s.timed, s.start, s.start + 1, s.sync), S_OK);
      stream += data;
    }
    ASSERT_EQ(g.Stop(), S_OK);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const std::wstring& file : Opened(&heard)) {
      std::string bytes;
      ASSERT_TRUE(ReadAll(file, &bytes));
      sizes.push_back(bytes.size());
      joined += bytes;
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_TRUE(SameBytes(joined, stream));
  }
}

// f: is a 48 MiB tmpfs that prefix.sh mounts as root: 8 MiB lie above the
// reserve.
class GraphRingFullVolume : public GraphRing {
 protected:
  void SetUp() override {
    if (!DriveMarker("f.tmpfs")) GTEST_SKIP() << "f: needs root to be a 48 MiB tmpfs";
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    GraphRing::SetUp();
  }
  void TearDown() override {
    if (!DriveMarker("f.tmpfs")) return;
    GraphRing::TearDown();
    RemoveTree(folder);
  }
  const std::wstring folder = L"f:\\ring" + std::to_wstring(GetCurrentProcessId());
};

TEST_F(GraphRingFullVolume, FreeSpaceModeRecordsTenTimesTheVolume) {
  const std::uint64_t room = Available(L"f:") - kReserve;
  ASSERT_GE(room, 4u << 20) << "too little room on f: for the test";
  ASSERT_EQ(ring->SetRetention(0, 0, kFreeSpace), S_OK);
  ULONGLONG kb = 0;
  Start(folder + L"\\cam.ts", kSegment, 512);
  ASSERT_EQ(g.dump->GetSegmentLength(&kb), S_OK);
  std::string stream;
  const std::uint64_t target = 10 * room;
  for (unsigned i = 0; stream.size() < target; ++i) {
    const std::string data = Pattern(58000 + i % 7 * 1000, i);  // within the source's 64 KiB
    ASSERT_EQ(g.source->Deliver(data), S_OK) << i;
    stream += data;
    // The reserve to the byte, after every sample.
    ASSERT_GE(Available(L"f:"), kReserve) << i;
  }
  ASSERT_EQ(g.Stop(), S_OK);
  EXPECT_TRUE(heard.Of(kEventNoRoom).empty()) << "no \"C\"";
  std::vector<std::wstring> kept;
  const std::string joined = Joined(&kept);
  ASSERT_GE(kept.size(), 2u);
  ASSERT_LE(joined.size(), stream.size());
  EXPECT_TRUE(SameBytes(joined, stream.substr(stream.size() - joined.size())))
      << "the kept files are the stream's tail";
  EXPECT_GT(joined.size(), room / 2) << "the volume stays in use";
  EXPECT_EQ(ListFiles(folder).size(), kept.size());
}

}  // namespace
}  // namespace tams::test
