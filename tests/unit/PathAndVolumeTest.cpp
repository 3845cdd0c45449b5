// Splitting rules, volume kinds, operating-system codes, ceilings and the
// free-space reserve.
#include "engine/PathSplit.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

struct SplitCase {
  std::string path, drive, directory, baseName, extension;
};

// The directory keeps its closing separator, the extension starts at the last dot after it, and a
// "\\?\" prefix before a drive is left out of the parts. Directory, base name and extension may
// each have 255 characters, the extension's dot included. One part over that empties all four, so
// "c:\x." with 255 letters after the dot yields nothing.
TEST(SplitPath, Parts) {
  const std::string longDir = "\\" + std::string(254, 'd') + "\\";  // 256 characters
  const std::string okDir = "\\" + std::string(253, 'd') + "\\";    // 255 characters
  const SplitCase cases[] = {
      {"c:\\rec\\show.mpg", "c:", "\\rec\\", "show", ".mpg"},
      {"d:\\a.b\\clip", "d:", "\\a.b\\", "clip", ""},
      {"c:\\x\\archive.tar.mpg", "c:", "\\x\\", "archive.tar", ".mpg"},
      {"c:show.mpg", "c:", "", "show", ".mpg"},
      {"c:\\dir/sub\\f.ts", "c:", "\\dir/sub\\", "f", ".ts"},
      {"\\\\?\\e:\\long\\x.ts", "e:", "\\long\\", "x", ".ts"},
      {"relative\\name.ts", "", "relative\\", "name", ".ts"},
      {"\\\\server\\share\\f", "", "\\\\server\\share\\", "f", ""},
      {"c:\\dir\\.hidden", "c:", "\\dir\\", "", ".hidden"},
      {"c:\\dir\\", "c:", "\\dir\\", "", ""},
      {"", "", "", "", ""},
      {"c", "", "", "c", ""},
      {"c:" + longDir + "f.ts", "", "", "", ""},
      {"c:" + okDir + "f.ts", "c:", okDir, "f", ".ts"},
      {"c:\\" + std::string(256, 'b'), "", "", "", ""},
      {"c:\\" + std::string(255, 'b'), "c:", "\\", std::string(255, 'b'), ""},
      {"c:\\x." + std::string(255, 'e'), "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    PathParts parts;
    SplitPath(Wide(c.path).c_str(), &parts);
    // Cut to 40 characters because some of the paths run to more than 250.
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(Narrow(parts.drive), c.drive);
    EXPECT_EQ(Narrow(parts.directory), c.directory);
    EXPECT_EQ(Narrow(parts.baseName), c.baseName);
    EXPECT_EQ(Narrow(parts.extension), c.extension);
  }
}

// The whole name must match, whatever its case: "FAT12" and "NTFS2" begin like known names and
// still give 0.
TEST(Volume, FileSystemKinds) {
  // 3 NTFS, 2 FAT32, 1 FAT, 0 any other name.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"NTFS", 3},  {"ntfs", 3}, {"FAT32", 2}, {"fat32", 2}, {"FAT", 1},   {"FAT12", 0},
      {"exFAT", 0}, {"UDF", 0},  {"CDFS", 0},  {"", 0},      {"NTFS2", 0},
  };
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(FileSystemKindFromName(Wide(name).c_str()), kind) << name;
  }
}

// For versions 5.1 and 5.2 the numbers decide, while 4.x depends on the platform: 4.10 on Windows
// is 4, 4.0 on NT is 5. What matches no row gets 10, be it the newer 6.1 or Win32s.
TEST(Volume, OperatingSystemCodes) {
  struct Case {
    VersionRecord version;
    std::int32_t code;
  };
  const Case cases[] = {
      {{5, 1, VER_PLATFORM_WIN32_NT}, 8},       {{5, 2, VER_PLATFORM_WIN32_NT}, 9},
      {{4, 10, VER_PLATFORM_WIN32_WINDOWS}, 4}, {{4, 0, VER_PLATFORM_WIN32_NT}, 5},
      {{3, 51, VER_PLATFORM_WIN32_NT}, 5},      {{5, 0, VER_PLATFORM_WIN32_NT}, 7},
      {{6, 1, VER_PLATFORM_WIN32_NT}, 10},      {{10, 0, VER_PLATFORM_WIN32_NT}, 10},
      {{5, 1, VER_PLATFORM_WIN32_WINDOWS}, 8},  // the version rows come first
      {{4, 0, VER_PLATFORM_WIN32s}, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OsCodeFromVersion(c.version), c.code)
        << c.version.major << "." << c.version.minor << " platform " << c.version.platformId;
  }
}

TEST(Volume, Ceilings) {
  // In KB: 2 GiB, 4 GiB, and 2 to the power 42, which stands for no practical ceiling.
  constexpr std::uint64_t k2G = 2097152, k4G = 4194304, kNone = 4398046511104ull;
  struct Case {
    std::int32_t os, fs;  // file systems by their number: 0 other, 1 FAT, 2 FAT32, 3 NTFS
    std::uint64_t kb;
  };
  // NTFS lifts the ceiling for codes 7 and 8 but not for 4 or 6, and FAT lowers it to 2 GiB for 5
  // and 8 but not for 1. Codes 0, 10 and 11 have no ceiling even on FAT.
  const Case cases[] = {
      {8, 3, kNone}, {8, 1, k2G},    {8, 0, k4G},    {8, 2, k4G},    {4, 3, k4G},
      {5, 1, k2G},   {10, 1, kNone}, {10, 0, kNone}, {7, 3, kNone},  {9, 2, k4G},
      {6, 3, k4G},   {1, 1, k4G},    {0, 1, kNone},  {11, 1, kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(MaxFileKB(c.os, c.fs), c.kb) << c.os << "/" << c.fs;
}

// The reserve is taken off first and the rest rounded down to whole KB, so 1023 bytes above it are
// still 0. Below the reserve the result must stop at 0, since an unsigned difference would wrap to
// a huge amount of room.
TEST_F(EngineTest, FreeSpaceAboveTheReserve) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},
      {kReserve - 1, 0},
      {kReserve, 0},
      {kReserve + 1023, 0},
      {kReserve + 1024, 1},
      {kReserve + 1073741824, 1048576},
  };
  for (const auto& [available, kb] : cases) {
    storage.Drive('c').available = available;
    EXPECT_EQ(Internals().FreeSpaceKB(W16("c:")), kb) << available;
  }
  // A failed query looks the same as a full volume: 0 KB.
  storage.Drive('c').failFreeQuery = true;
  EXPECT_EQ(Internals().FreeSpaceKB(W16("c:")), 0u);
  EXPECT_EQ(Internals().FreeSpaceKB(W16("q:")), 0u);  // no such drive
}

TEST_F(EngineTest, CeilingFollowsVolumeAndVersion) {
  storage.AddDrive('e', {.fileSystem = Wide("FAT")});
  // With the volume query failing, the file system counts as "other", which on version 5.1 means
  // the 4 GiB ceiling.
  storage.AddDrive('f', {.failVolumeQuery = true});
  struct Case {
    VersionRecord version;
    const char* path;
    std::int32_t kind;  // 0 other, 1 FAT, 3 NTFS
    std::uint64_t ceiling;
  };
  const Case cases[] = {
      {{5, 1, VER_PLATFORM_WIN32_NT}, "c:\\a.mpg", 3, 4398046511104ull},
      {{5, 1, VER_PLATFORM_WIN32_NT}, "e:\\a.mpg", 1, 2097152},
      {{5, 1, VER_PLATFORM_WIN32_NT}, "f:\\a.mpg", 0, 4194304},
      {{4, 0, VER_PLATFORM_WIN32_NT}, "c:\\a.mpg", 3, 4194304},
      {{6, 1, VER_PLATFORM_WIN32_NT}, "e:\\a.mpg", 1, 4398046511104ull},
  };
  for (const Case& c : cases) {
    // Set before the engine is made, so it holds at whatever point the new engine asks for the
    // version.
    storage.SetVersion(c.version);
    Recreate();
    ASSERT_EQ(Set(c.path), S_OK);
    // The version weighs as much as the volume: NT 4.0 is code 5 and caps even NTFS at 4194304 KB,
    // while 6.1 is code 10 and lifts the cap from FAT.
    EXPECT_EQ(Internals().FileSystem(), c.kind) << c.path;
    EXPECT_EQ(Internals().MaxFileKBValue(), c.ceiling) << c.path;
  }
}

}  // namespace
}  // namespace tams::test
