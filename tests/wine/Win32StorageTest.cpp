// The storage seam's services on real Wine volumes, and what the engine makes
// of them: drive kinds, file-system names, size ceilings, names, versions.
// Built twice: win32_storage_tests_xp.exe runs under the prefix's winxp
// version record (AppDefaults), the other under the default one.
#include <gtest/gtest.h>

#include "engine/DumpEngine.h"
#include "platform/Win32Storage.h"
#include "tests/support/DumpEngineTestAccess.h"
#include "tests/support/ImportPatch.h"
#include "tests/wine/WineFiles.h"

namespace tams::wine {
namespace {

#if defined(TAMS_EXPECT_WINXP)
constexpr VersionRecord kExpectedVersion{5, 1, VER_PLATFORM_WIN32_NT};
constexpr std::int32_t kExpectedOsCode = 8;
#else
constexpr VersionRecord kExpectedVersion{6, 1, VER_PLATFORM_WIN32_NT};
constexpr std::int32_t kExpectedOsCode = 10;
#endif

// The per-file ceilings in KB: 4 GiB, and 2^42, in effect none.
constexpr std::uint64_t k4G = 4194304, kNone = 4398046511104ull;

CStorage& Storage() { return CWin32Storage::Instance(); }

TEST(Win32Version, RecordAndOsCode) {
  const VersionRecord version = Storage().ReadVersion();
  EXPECT_EQ(version.major, kExpectedVersion.major);
  EXPECT_EQ(version.minor, kExpectedVersion.minor);
  EXPECT_EQ(version.platformId, kExpectedVersion.platformId);

  CDumpEngine engine(&Storage());
  CDumpEngineTestAccess inside(engine);
  engine.Initialise();
  EXPECT_EQ(inside.OsCode(), kExpectedOsCode);
  // The default destination is on c:, NTFS, which has no ceiling from XP on.
  EXPECT_EQ(inside.FileSystem(), 3);  // NTFS
  EXPECT_EQ(inside.MaxFileKBValue(), kNone);
}

// What each prepared drive of the prefix is, and the ceiling a destination on
// it gets under each version record.
struct VolumeCase {
  const char* name;
  const WCHAR* drive;
  DWORD driveKind;
  const WCHAR* fileSystem;  // as Wine names it
  std::int32_t kind;        // 0 other, 1 FAT, 2 FAT32, 3 NTFS
  std::uint64_t ceilingXp;
  std::uint64_t ceilingDefault;
  const char* marker;  // prefix.sh's marker when the volume needs root, or null
};

const VolumeCase kVolumes[] = {
    {"c_fixed_ntfs", W16("c:"), DRIVE_FIXED, W16("NTFS"), 3, kNone, kNone, nullptr},
    {"d_cdrom_folder", W16("d:"), DRIVE_CDROM, W16("CDFS"), 0, k4G, kNone, nullptr},
    {"e_fixed_folder", W16("e:"), DRIVE_FIXED, W16("NTFS"), 3, kNone, kNone, nullptr},
    {"n_network", W16("n:"), DRIVE_REMOTE, W16("NTFS"), 3, kNone, kNone, nullptr},
    // A letter with nothing behind it cannot be queried: an empty name.
    {"q_missing", W16("q:"), DRIVE_NO_ROOT_DIR, W16(""), 0, k4G, kNone, nullptr},
    {"r_cdrom_readonly", W16("r:"), DRIVE_CDROM, W16("CDFS"), 0, k4G, kNone, "r.readonly"},
    {"w_fat", W16("w:"), DRIVE_REMOTE, W16("FAT"), 1, 2097152, kNone, "w.fat"},
    {"x_fat32", W16("x:"), DRIVE_REMOTE, W16("FAT32"), 2, k4G, kNone, "x.fat"},
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class Win32Volume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(Win32Volume, KindNameAndCeiling) {
  const VolumeCase& c = GetParam();
  if (c.marker != nullptr && !DriveMarker(c.marker)) {
    GTEST_SKIP() << "prefix.sh could not prepare this volume here (needs root, and loop "
                    "devices for FAT): no marker "
                 << c.marker << " in TAMS_DRIVES";
  }
  EXPECT_EQ(Storage().DriveKind(c.drive), c.driveKind);

  const std::wstring root = std::wstring(c.drive) + L"\\";
  WCHAR name[64];
  (void)Storage().FileSystemName(root.c_str(), name, 64);
  EXPECT_EQ(std::wstring(name), std::wstring(c.fileSystem));

  // A destination there: nothing is created until the file is opened.
  CDumpEngine engine(&Storage());
  CDumpEngineTestAccess inside(engine);
  engine.Initialise();
  const std::wstring path = root + L"rec\\show.mpg";
  ASSERT_EQ(engine.SetFileName(path.c_str()), S_OK);
  EXPECT_EQ(std::wstring(inside.Drive()), std::wstring(c.drive));
  EXPECT_EQ(inside.FileSystem(), c.kind);
  EXPECT_EQ(inside.MaxFileKBValue(), kExpectedOsCode == 8 ? c.ceilingXp : c.ceilingDefault);
  EXPECT_FALSE(IsDirectory(root + L"rec"));
}

INSTANTIATE_TEST_SUITE_P(Drives, Win32Volume, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

// The KB above the reserve that the engine finds on `volume`, and the
// segment length a destination `path` there gets: both `kb`.
void ExpectRoom(const WCHAR* volume, const WCHAR* path, std::uint64_t kb) {
  CDumpEngine engine(&Storage());
  CDumpEngineTestAccess inside(engine);
  engine.Initialise();
  EXPECT_EQ(inside.FreeSpaceKB(volume), kb);
  ASSERT_EQ(engine.SetFileName(path), S_OK);
  EXPECT_EQ(inside.SegmentKB(), kb);
}

TEST(Win32Space, AvailableBytesAndFreeKB) {
  std::uint64_t bytes = 0;
  ASSERT_EQ(Storage().AvailableBytes(W16("c:"), &bytes), 0u);
  EXPECT_GT(bytes, 41943040u);  // the host's free space, above the reserve

  bytes = 12345;
  EXPECT_NE(Storage().AvailableBytes(W16("q:"), &bytes), 0u);

  // A volume that cannot be asked has no room: segments of 0 KB.
  ExpectRoom(W16("q:"), W16("q:\\show.mpg"), 0);
}

// What GetDiskFreeSpaceExW reports in place of kernel32, as a volume with
// quotas does: the bytes this caller may write, the volume's size and its
// free bytes, all different.
struct CSpaceStub {
  static constexpr std::uint64_t kCaller = 41943040 + 5 * 1024 + 100;  // 5 KB above the reserve
  static constexpr std::uint64_t kTotal = 1ull << 40;
  static constexpr std::uint64_t kFree = 41943040 + 900 * 1024 * 1024;
  static inline std::wstring asked;

  static BOOL WINAPI Report(LPCWSTR volume, PULARGE_INTEGER caller, PULARGE_INTEGER total,
                            PULARGE_INTEGER free) {
    asked = volume != nullptr ? volume : L"<null>";
    if (caller != nullptr) caller->QuadPart = kCaller;
    if (total != nullptr) total->QuadPart = kTotal;
    if (free != nullptr) free->QuadPart = kFree;
    return TRUE;
  }

  // The test program's own import, which the kernel32 storage linked into it
  // calls; put back at the end of the test.
  CSpaceStub()
      : original(test::PatchImport(GetModuleHandleW(nullptr), "kernel32.dll", "GetDiskFreeSpaceExW",
                                   reinterpret_cast<void*>(&Report))) {}
  ~CSpaceStub() {
    if (original != nullptr) {
      test::PatchImport(GetModuleHandleW(nullptr), "kernel32.dll", "GetDiskFreeSpaceExW", original);
    }
  }
  void* const original;
};

TEST(Win32Space, TheReserveIsMeasuredOnWhatTheCallerMayWrite) {
  CSpaceStub stub;
  ASSERT_NE(stub.original, nullptr) << "no import of GetDiskFreeSpaceExW to stand in for";
  std::uint64_t bytes = 0;
  EXPECT_EQ(Storage().AvailableBytes(W16("c:"), &bytes), 0u);
  EXPECT_EQ(bytes, CSpaceStub::kCaller);
  EXPECT_EQ(CSpaceStub::asked, L"c:");
  ExpectRoom(W16("c:"), W16("c:\\show.mpg"), 5);
}

class Win32Names : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override { RemoveTree(folder); }
  const std::wstring folder = ScratchFolder();
};

TEST_F(Win32Names, ExistsForFileAndDirectoryOnly) {
  ASSERT_TRUE(WriteAll(folder + L"\\show_1.mpg", "x"));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\show(1)_1.mpg").c_str(), nullptr));
  ASSERT_TRUE(WriteAll(folder + L"\\empty.mpg", ""));

  const struct {
    std::wstring path;
    bool exists;
  } cases[] = {
      {folder + L"\\show_1.mpg", true},
      {folder + L"\\SHOW_1.MPG", true},  // names are compared without case
      {folder + L"\\show(1)_1.mpg", true},
      {folder + L"\\empty.mpg", true},
      {folder, true},
      {folder + L"\\show_2.mpg", false},
      {folder + L"\\missing\\show_1.mpg", false},
      {L"q:\\show_1.mpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(Storage().NameExists(c.path.c_str()), c.exists);
  }
}

// Made full against the current directory; a result that does not fit with
// its terminator is refused as too long, never cut.
TEST_F(Win32Names, FullPathAgainstTheCurrentDirectory) {
  WCHAR previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  const struct {
    std::wstring given, full;
  } cases[] = {
      {L"x.ts", folder + L"\\x.ts"},
      {L"rec/x.ts", folder + L"\\rec\\x.ts"},
      {L"..\\x.ts", L"c:\\x.ts"},
      {L"\\rec\\x.ts", L"c:\\rec\\x.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.given));
    WCHAR full[261];
    ASSERT_EQ(Storage().FullPath(c.given.c_str(), full, 261), 0u);
    EXPECT_EQ(std::wstring(full), c.full);
  }
  const std::size_t length = folder.size() + 5;  // folder\x.ts
  WCHAR exact[300];
  EXPECT_EQ(Storage().FullPath(L"x.ts", exact, length + 1), 0u);
  EXPECT_EQ(std::wstring(exact).size(), length);
  EXPECT_EQ(Storage().FullPath(L"x.ts", exact, length), 206u);  // ERROR_FILENAME_EXCED_RANGE
  // Wine fails an empty path without setting an error; what is reported is
  // neither 0 nor an earlier call's error.
  SetLastError(ERROR_NO_MORE_FILES);
  EXPECT_EQ(Storage().FullPath(L"", exact, 261), 123u);  // ERROR_INVALID_NAME
  EXPECT_TRUE(SetCurrentDirectoryW(previous));
}

// What an opened name is, as the engine asks before it writes: a file on a
// disk, or a device or pipe that a name reached, the device names among them
// in any directory.
TEST_F(Win32Names, FileKindOfWhatANameOpens) {
  const std::wstring pipe = L"\\\\.\\pipe\\tams-kind-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                   1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const struct {
    std::wstring path;
    DWORD kind;  // FILE_TYPE_DISK 1, FILE_TYPE_CHAR 2, FILE_TYPE_PIPE 3
  } cases[] = {
      {folder + L"\\show.ts", 1},
      {folder + L"\\nul_1.ts", 1},
      {L"NUL", 2},
      {folder + L"\\nul.ts", 2},
      {folder + L"\\NUL", 2},
      {L"\\\\.\\nul", 2},
      {pipe, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    FileHandle file = INVALID_HANDLE_VALUE;
    const DWORD error = Storage().OpenForWrite(c.path.c_str(), CreateMode::kReplace,
                                               FileSharing::kExclusive, &file);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << error;
    EXPECT_EQ(Storage().FileKind(file), c.kind);
    EXPECT_EQ(Storage().CloseFile(file), 0u);
  }
  CloseHandle(server);
}

}  // namespace
}  // namespace tams::wine
