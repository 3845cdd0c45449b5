// The engine on a real full volume: f: is a 48 MiB tmpfs, so 8 MiB lie above
// the engine's 40 MiB reserve. A ballast file written from the test's own
// handle fills it, so that the engine's next WriteFile truly fails.
#include <gtest/gtest.h>

#include "base/Handles.h"
#include "engine/DumpEngine.h"
#include "platform/Win32Storage.h"
#include "tests/support/DumpEngineTestAccess.h"
#include "tests/support/FullVolumeCases.h"
#include "tests/wine/WineFiles.h"

namespace tams::wine {
namespace {

constexpr std::uint64_t kVolumeBytes = 48ull << 20;  // prefix.sh's tmpfs
constexpr std::uint32_t kBuffer = 65536;
constexpr std::uint64_t kHugeRequestKB = 1ull << 40;

class Win32FullVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DriveMarker("f.tmpfs")) {
      GTEST_SKIP() << "no tmpfs behind f: here: prefix.sh mounts it only as root, and a "
                      "folder on the host's disk never fills";
    }
    engine.Initialise();
  }

  void TearDown() override {
    engine.CloseForGraph();
    ReleaseBallast();
    RemoveTree(L"f:\\rec");
    RemoveMatching(L"c:", base + L"*.mpg");
  }

  // Records to f:\rec\<base>.mpg with the given flags and a segment request
  // far above what the volume can hold.
  void Start(DWORD flags) {
    engine.SetWriteFlags(flags);
    ASSERT_EQ(engine.SetSegmentLength(kHugeRequestKB, nullptr), S_OK);
    ASSERT_EQ(engine.SetFileName(path.c_str()), S_OK);
    ASSERT_EQ(engine.OpenForGraph(), S_OK);
  }

  // Offers the next `length` bytes of the stream. The part the engine counts
  // as written must be what reaches the disk, in order.
  HRESULT Offer(std::size_t length) {
    const std::string data = Pattern(length, ++m_seed);
    const std::uint64_t before = TotalBytes();
    const HRESULT hr =
        CDumpEngineTestAccess(engine).WriteSample(data.data(), static_cast<std::uint32_t>(length));
    landed = TotalBytes() - before;
    EXPECT_LE(landed, length);
    onDisk += data.substr(0, landed);
    return hr;
  }

  // Fills the volume from another handle, then gives back `leave` bytes so
  // that the engine's next write lands partly before the volume is full.
  void FillVolume(std::uint64_t leave) {
    m_hBallast.reset(CreateFileW(kBallast, GENERIC_WRITE, /*share=*/0, /*security=*/nullptr,
                                 CREATE_ALWAYS, /*flags=*/0, /*template=*/nullptr));
    ASSERT_NE(m_hBallast.get(), INVALID_HANDLE_VALUE) << GetLastError();
    const std::string chunk(1 << 20, 'B');
    std::uint64_t size = 0;
    DWORD done = 0;
    while (WriteFile(m_hBallast.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &done,
                     /*overlapped=*/nullptr) &&
           done > 0) {
      size += done;
    }
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    std::uint64_t available = 1;
    ASSERT_EQ(CWin32Storage::Instance().AvailableBytes(W16("f:"), &available), 0u);
    ASSERT_EQ(available, 0u);
    if (leave > 0) {
      LARGE_INTEGER end;
      end.QuadPart = static_cast<LONGLONG>(size - leave);
      ASSERT_TRUE(SetFilePointerEx(m_hBallast.get(), end, nullptr, FILE_BEGIN));
      ASSERT_TRUE(SetEndOfFile(m_hBallast.get()));
      ASSERT_EQ(CWin32Storage::Instance().AvailableBytes(W16("f:"), &available), 0u);
      ASSERT_EQ(available, leave);
    }
  }

  void ReleaseBallast() {
    m_hBallast.reset();
    DeleteFileW(kBallast);
  }

  // A failed write that moved nothing leaves the recording open on f:, to
  // go on there once the ballast makes room again.
  void ExpectNoMove(const CNoteLog& log) {
    EXPECT_TRUE(log.notes.empty()) << Narrow(log.notes[0].text);
    EXPECT_TRUE(inside.IsFileOpen());
    EXPECT_FALSE(inside.IsFinished());
    EXPECT_FALSE(IsFile(moved));
    ReleaseBallast();
  }

  std::uint64_t TotalBytes() {
    std::uint64_t total = 0;
    engine.GetByteCounts(nullptr, &total);
    return total;
  }

  // The files of the recording, in order, hold exactly what the engine
  // counted as written.
  void ExpectNothingLost(const std::vector<std::wstring>& files) {
    engine.CloseForGraph();
    std::string joined;
    for (const std::wstring& file : files) {
      std::string bytes;
      ASSERT_TRUE(ReadAll(file, &bytes)) << Narrow(file);
      joined += bytes;
    }
    EXPECT_TRUE(SameBytes(joined, onDisk)) << "the files differ from the bytes written";
  }

  const std::wstring base = L"tams" + std::to_wstring(GetCurrentProcessId());
  const std::wstring path = L"f:\\rec\\" + base + L".mpg";
  const std::wstring moved = L"c:\\" + base + L"_1.mpg";  // first segment after a move
  static constexpr const WCHAR* kBallast = W16("f:\\ballast.bin");
  CDumpEngine engine{&CWin32Storage::Instance()};
  CDumpEngineTestAccess inside{engine};  // its state beyond what its hosts call
  std::string onDisk;                    // every byte counted as written, in order
  std::uint64_t landed = 0;              // of the last buffer offered

 private:
  base::CFileHandle m_hBallast;
  unsigned m_seed = 0;
};

TEST_F(Win32FullVolume, SegmentCappedByRoomAboveReserve) {
  std::uint64_t available = 0;
  ASSERT_EQ(CWin32Storage::Instance().AvailableBytes(W16("f:"), &available), 0u);
  EXPECT_EQ(available, kVolumeBytes);
  EXPECT_EQ(inside.FreeSpaceKB(W16("f:")), (kVolumeBytes - 41943040) / 1024);
  EXPECT_EQ(inside.FreeSpaceKB(W16("f:")), 8192u);

  Start(FW_FLAG_SEGMENT);
  EXPECT_EQ(std::wstring(inside.Drive()), L"f:");
  EXPECT_EQ(inside.SegmentKB(), 8192u);
  std::uint64_t requested = 0;
  ASSERT_EQ(engine.GetSegmentLength(&requested), S_OK);
  EXPECT_EQ(requested, kHugeRequestKB);
}

// A write that fails because the volume is full. Wine first reports a short
// write for what still fits, then ERROR_DISK_FULL.
// The buffer that moves goes on in a new segment on c:; the ballast leaves
// free what still fits.
using test::FullCase;
using test::kFullCases;
static_assert(kBuffer == test::kFullCaseBuffer);

class Win32FailedWrite : public Win32FullVolume, public ::testing::WithParamInterface<FullCase> {};

TEST_P(Win32FailedWrite, LosesNothing) {
  const FullCase& c = GetParam();
  CNoteLog log(&engine);
  Start(c.flags);
  for (std::size_t left = c.before; left > 0; left -= std::min<std::size_t>(left, kBuffer)) {
    ASSERT_EQ(Offer(std::min<std::size_t>(left, kBuffer)), S_OK);
  }
  const std::uint64_t before = TotalBytes();
  ASSERT_NO_FATAL_FAILURE(FillVolume(c.room));

  EXPECT_EQ(Offer(kBuffer), c.expected);
  if (c.moves) {
    EXPECT_EQ(landed, kBuffer) << "a buffer accepted with S_OK is not wholly on disk";
  } else {
    // What Wine took before reporting the volume full is taken back: a failed
    // buffer leaves no fragment for the next one to follow.
    EXPECT_EQ(landed, 0u);
  }
  std::vector<std::wstring> files = {path};
  if (c.moves) {
    ASSERT_EQ(log.notes.size(), 1u);
    const NoteRecord& note = log.notes[0];
    EXPECT_EQ(note.text, moved);
    EXPECT_EQ(note.fileSize, 9) << "announced after data reached it";
    // Whatever fitted on f: was taken back; the whole buffer goes to c:.
    EXPECT_EQ(note.totalBytes, before);
    EXPECT_EQ(std::wstring(inside.Drive()), L"c:");
    EXPECT_EQ(std::wstring(inside.Directory()), L"\\");
    EXPECT_EQ(inside.FileSystem(), 3);  // NTFS
    EXPECT_EQ(Offer(1000), S_OK) << "the recording goes on on c:";
    EXPECT_EQ(landed, 1000u);
    files.push_back(moved);
  } else {
    ExpectNoMove(log);
    // With room again the next buffer goes into the same file.
    EXPECT_EQ(Offer(1000), S_OK);
    EXPECT_EQ(landed, 1000u);
  }
  ExpectNothingLost(files);
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, Win32FailedWrite, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same volumes under gathering (bit 0x10) of 188-byte packets: 348 of
// them fill one write of 64 KiB, and the 349th sends it. The run that meets
// the full volume was gathered while it had room; it is taken back whole and
// goes whole into the next segment, or is lost whole, and the sample that
// sent it carries the failure.
constexpr std::uint32_t kPacket = 188;
constexpr std::size_t kRunPackets = 65536 / kPacket;
constexpr std::size_t kRun = kRunPackets * kPacket;

class Win32GatheredFailedWrite : public Win32FullVolume,
                                 public ::testing::WithParamInterface<FullCase> {
 protected:
  // The next packet of the stream, kept in `stream` whatever the answer.
  HRESULT Packet() {
    const std::string data = Pattern(kPacket, static_cast<unsigned>(stream.size() / kPacket) + 1);
    stream += data;
    return inside.WriteSample(data.data(), kPacket);
  }
  std::string stream;  // every packet offered, in order
};

TEST_P(Win32GatheredFailedWrite, TakesTheRunBackWhole) {
  const FullCase& c = GetParam();
  CNoteLog log(&engine);
  Start(c.flags | 0x10);
  {
    // The filter's timer writes a run only with the receive lock, so holding
    // it here lets every run go when the stream sends it.
    CAutoLock receive(inside.ReceiveLock());
    for (std::size_t i = 0; i < 3 * kRunPackets + 100; ++i) ASSERT_EQ(Packet(), S_OK) << i;
    ASSERT_EQ(SizeOf(path), static_cast<std::int64_t>(3 * kRun)) << "three runs written";
    ASSERT_NO_FATAL_FAILURE(FillVolume(c.room));
    while (stream.size() < 4 * kRun) ASSERT_EQ(Packet(), S_OK) << "still gathered";
    EXPECT_TRUE(log.notes.empty());

    EXPECT_EQ(Packet(), c.expected) << "the packet that sends the fourth run";
    if (c.moves) {
      ASSERT_EQ(log.Texts(), std::vector<std::wstring>{moved});
      EXPECT_EQ(log.notes[0].totalBytes, 3 * kRun) << "the moving run is not counted yet";
      EXPECT_EQ(std::wstring(inside.Drive()), L"c:");
      EXPECT_EQ(SizeOf(moved), static_cast<std::int64_t>(kRun)) << "the whole run, at once";
    } else {
      ExpectNoMove(log);
    }
    EXPECT_EQ(SizeOf(path), static_cast<std::int64_t>(3 * kRun))
        << "what landed of the run is taken back";
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Packet(), S_OK) << "after the failure, " << i;
  }
  engine.CloseForGraph();
  const std::string first = stream.substr(0, 3 * kRun), run = stream.substr(3 * kRun, kRun);
  const std::string rest = stream.substr(4 * kRun);
  if (c.moves) {
    EXPECT_TRUE(SameBytes(Content(path), first));
    EXPECT_TRUE(SameBytes(Content(moved), run + rest)) << "the run, then the stream";
    std::uint64_t total = 0;
    engine.GetByteCounts(nullptr, &total);
    EXPECT_EQ(total, stream.size());
  } else {
    EXPECT_TRUE(SameBytes(Content(path), first + rest)) << "the lost run, neither torn nor whole";
  }
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, Win32GatheredFailedWrite, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The segment limit: 8 MiB less one byte fills f: to its reserve, so the next
// buffer reaches the limit and finds no room on f:.
struct LimitCase {
  const char* name;
  DWORD flags;
  const WCHAR* status;  // raised once, or null when the recording moves
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Win32SegmentLimit : public Win32FullVolume,
                          public ::testing::WithParamInterface<LimitCase> {};

TEST_P(Win32SegmentLimit, EndsOrMoves) {
  const LimitCase& c = GetParam();
  CNoteLog log(&engine);
  Start(c.flags);
  const std::size_t fill = 8192 * 1024 - 1;
  for (std::size_t left = fill; left > 0; left -= std::min<std::size_t>(left, kBuffer)) {
    ASSERT_EQ(Offer(std::min<std::size_t>(left, kBuffer)), S_OK);
  }
  ASSERT_TRUE(log.notes.empty());
  ASSERT_EQ(TotalBytes(), fill);
  ASSERT_EQ(inside.FreeSpaceKB(W16("f:")), 0u);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Offer(kBuffer), S_OK);
    EXPECT_EQ(landed, c.status == nullptr ? kBuffer : 0u) << "buffer " << i;
  }

  if (c.status == nullptr) {
    ASSERT_EQ(log.Texts(), std::vector<std::wstring>{moved});
    EXPECT_EQ(log.notes[0].fileSize, 9);
    EXPECT_EQ(log.notes[0].totalBytes, fill);
    EXPECT_EQ(std::wstring(inside.Drive()), L"c:");
    EXPECT_EQ(TotalBytes(), fill + 3 * kBuffer);
    ExpectNothingLost({path, moved});
  } else {
    EXPECT_EQ(log.Texts(), std::vector<std::wstring>{c.status});
    EXPECT_TRUE(inside.IsFinished());
    EXPECT_TRUE(inside.IsFileOpen()) << "the file stays open when the recording ends";
    EXPECT_FALSE(IsFile(moved));
    EXPECT_EQ(TotalBytes(), fill) << "buffers past the limit are dropped";
    ExpectNothingLost({path});
  }
}

const LimitCase kLimitCases[] = {
    {"auto_change_moves_to_c", FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK, nullptr},
    {"segments_without_auto_change", FW_FLAG_SEGMENT, W16("C")},
    {"no_segments", 0, W16("F")},
};

INSTANTIATE_TEST_SUITE_P(Tmpfs, Win32SegmentLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tams::wine
