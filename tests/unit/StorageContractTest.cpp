// What the engine relies on from every storage, run against each one: the
// simulated volumes, and under Wine kernel32 itself; each also through the
// fault injector with no fault set, which must pass everything on as it is.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/FaultStorage.h"
#include "tests/support/SimStorage.h"
#if defined(_WIN32)
#include "platform/Win32Storage.h"
#include "tests/support/WinFiles.h"
#endif

namespace tams::test {
namespace {

// A storage with a scratch folder of its own on c:, and the test's own way
// to put files there and read them back, beside the storage.
class CVolume {
 public:
  virtual ~CVolume() = default;
  // Borrowed: the pointer is not to be deleted, and it is used only while the volume lives.
  virtual CStorage* Storage() = 0;
  virtual WString Folder() = 0;  // as the storage names it, without a closing separator
  virtual std::string Read(const WString& path) = 0;
  virtual void Put(const WString& path, const std::string& content) = 0;
};

class CSimVolume : public CVolume {
 public:
  CSimVolume() {
    // Only c: is added, which leaves q: free to serve as the missing drive in the Volumes test.
    m_sim.AddDrive('c');
    std::filesystem::create_directories(m_sim.HostPath("c:\\contract"));
  }
  CStorage* Storage() override { return &m_sim; }
  WString Folder() override { return Wide("c:\\contract"); }
  std::string Read(const WString& path) override { return m_sim.ReadFile(Narrow(path)); }
  void Put(const WString& path, const std::string& content) override {
    m_sim.CreateFileWith(Narrow(path), content);
  }

 private:
  // Declared before m_sim, whose initializer asks it for its path. Destruction runs the other way
  // round, so the simulated storage is gone before the directory beneath it.
  CTempDir m_temp;
  CSimStorage m_sim{m_temp.Path()};
};

#if defined(_WIN32)
class CKernel32Volume : public CVolume {
 public:
  CKernel32Volume() {
    // Clears what an interrupted run may have left. Leftover files would make kCreateNew and
    // MakeDirectory report names as taken.
    RemoveTree(m_folder);
    CreateDirectoryW(m_folder.c_str(), /*security=*/nullptr);
  }
  ~CKernel32Volume() override { RemoveTree(m_folder); }
  CStorage* Storage() override { return &CWin32Storage::Instance(); }
  WString Folder() override { return m_folder; }
  std::string Read(const WString& path) override { return Content(path); }
  void Put(const WString& path, const std::string& content) override { WriteAll(path, content); }

 private:
  const std::wstring m_folder = ScratchFolder() + L"-contract";
};
#endif

// The same volume, every call through the fault injector.
class CForwardedVolume : public CVolume {
 public:
  explicit CForwardedVolume(std::unique_ptr<CVolume> below) : m_below(std::move(below)) {}
  CStorage* Storage() override { return &m_faults; }
  WString Folder() override { return m_below->Folder(); }
  // Read and Put go to the volume below and bypass the injector. Content that the injector changed
  // on its way would then differ from what is read back here.
  std::string Read(const WString& path) override { return m_below->Read(path); }
  void Put(const WString& path, const std::string& content) override {
    m_below->Put(path, content);
  }

 private:
  // Must stay ahead of m_faults, which is initialized from m_below->Storage(). It is also
  // destroyed after it, so the injector never outlives the storage it forwards to.
  std::unique_ptr<CVolume> m_below;
  CFaultStorage m_faults{m_below->Storage(), W16("c:")};
};

struct StorageKind {
  const char* name;
  // A factory rather than a volume, so every test gets a fresh one and nothing is created on disk
  // while the table itself is set up.
  std::function<std::unique_ptr<CVolume>()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StorageKind. Failure messages then show the name instead of the raw bytes of the object.
void PrintTo(const StorageKind& kind, std::ostream* os) { *os << kind.name; }

// The names become suffixes of the test names, so they must be unique and consist of letters,
// digits and underscores.
const StorageKind kKinds[] = {
    {"simulated", [] { return std::unique_ptr<CVolume>(new CSimVolume); }},
    {"simulated_forwarded",
     [] { return std::unique_ptr<CVolume>(new CForwardedVolume(std::make_unique<CSimVolume>())); }},
#if defined(_WIN32)
    {"kernel32", [] { return std::unique_ptr<CVolume>(new CKernel32Volume); }},
    {"kernel32_forwarded",
     [] {
       return std::unique_ptr<CVolume>(new CForwardedVolume(std::make_unique<CKernel32Volume>()));
     }},
#endif
};

class StorageContract : public ::testing::TestWithParam<StorageKind> {
 protected:
  StorageContract() : volume(GetParam().make()), storage(volume->Storage()) {}
  WString In(const char* name) { return volume->Folder() + Wide("\\") + Wide(name); }
  // Opens `path`, checking the result, or fails the test.
  FileHandle Open(const WString& path, CreateMode mode) {
    FileHandle file = nullptr;
    // Neither check is fatal: after a failed opening the test runs on with whatever handle came
    // back.
    EXPECT_EQ(storage->OpenForWrite(path.c_str(), mode, FileSharing::kExclusive, &file), 0u);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    return file;
  }
  bool Write(FileHandle file, const std::string& data) {
    DWORD written = 0;
    // A short write counts as a failure too, even if the storage reports success.
    return storage->WriteData(file, data.data(), static_cast<DWORD>(data.size()), &written) != 0 &&
           written == data.size();
  }

  // Declared before storage, which is initialized from it and points to something it provides.
  std::unique_ptr<CVolume> volume;
  CStorage* storage;
};

TEST_P(StorageContract, ReplaceEmptiesAndCreateNewRefuses) {
  const WString path = In("show.ts");
  volume->Put(path, "old content");

  FileHandle file = INVALID_HANDLE_VALUE;
  // 80 is ERROR_FILE_EXISTS. The refusal must also leave the existing content alone.
  EXPECT_EQ(
      storage->OpenForWrite(path.c_str(), CreateMode::kCreateNew, FileSharing::kExclusive, &file),
      80u);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(volume->Read(path), "old content");

  // Replacing has to empty the file: if it only overwrote, the two bytes would leave "abd
  // content".
  file = Open(path, CreateMode::kReplace);
  EXPECT_TRUE(Write(file, "ab"));
  EXPECT_EQ(storage->CloseFile(file), 0u);
  EXPECT_EQ(volume->Read(path), "ab");

  file = Open(In("fresh.ts"), CreateMode::kCreateNew);
  EXPECT_EQ(storage->CloseFile(file), 0u);
  EXPECT_EQ(volume->Read(In("fresh.ts")), "");
}

TEST_P(StorageContract, OpeningFailures) {
  const struct {
    const char* name;
    WString path;
    DWORD error;
  } cases[] = {
      {"missing_directory", In("missing\\show.ts"), 3},  // ERROR_PATH_NOT_FOUND
      {"a_directory", volume->Folder(), 5},              // ERROR_ACCESS_DENIED
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as null, so that INVALID_HANDLE_VALUE afterwards can only have been written by the
    // failing call.
    FileHandle file = nullptr;
    EXPECT_EQ(
        storage->OpenForWrite(c.path.c_str(), CreateMode::kReplace, FileSharing::kExclusive, &file),
        c.error);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  }
  // Only creating anew tells a name taken by a directory from other
  // failures: it is taken, as a file's would be.
  FileHandle file = nullptr;
  EXPECT_EQ(storage->OpenForWrite(volume->Folder().c_str(), CreateMode::kCreateNew,
                                  FileSharing::kExclusive, &file),
            80u);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  // A missing parent directory is still reported as 3 in this mode, which keeps it apart from a
  // taken name.
  EXPECT_EQ(storage->OpenForWrite(In("missing\\show.ts").c_str(), CreateMode::kCreateNew,
                                  FileSharing::kExclusive, &file),
            3u);
}

// Read back once closed: kernel32 holds the file unshared while it is open.
TEST_P(StorageContract, RewindTruncateFlushAndClose) {
  // "abcd" and "hello world" overwrite "tamsolite" from the start and make 15 bytes. Cutting 6
  // leaves "abcdhello", and "!" must land at offset 9. So TruncateBy has to move the write
  // position back as well; left at 15, it would put a gap before the "!".
  const WString path = In("marker.ts");
  FileHandle file = Open(path, CreateMode::kReplace);
  EXPECT_TRUE(Write(file, "tamsolite"));
  EXPECT_EQ(storage->Rewind(file), 0u);
  EXPECT_TRUE(Write(file, "abcd"));
  EXPECT_TRUE(Write(file, "hello world"));
  EXPECT_EQ(storage->TruncateBy(file, 6), 0u);
  EXPECT_TRUE(Write(file, "!"));
  EXPECT_EQ(storage->FlushData(file), 0u);
  EXPECT_EQ(storage->CloseFile(file), 0u);
  EXPECT_EQ(volume->Read(path), "abcdhello!");
}

// Taking back nothing ends the file at the position: what lay past it goes.
TEST_P(StorageContract, TruncateByNothingEndsTheFileAtThePosition) {
  const WString path = In("cut.ts");
  FileHandle file = Open(path, CreateMode::kReplace);
  EXPECT_TRUE(Write(file, "tamsolite"));
  EXPECT_EQ(storage->Rewind(file), 0u);
  EXPECT_TRUE(Write(file, "abcd"));
  EXPECT_EQ(storage->TruncateBy(file, 0), 0u);
  EXPECT_TRUE(Write(file, "ef"));
  EXPECT_EQ(storage->CloseFile(file), 0u);
  EXPECT_EQ(volume->Read(path), "abcdef");
}

TEST_P(StorageContract, FailedWriteLeavesItsErrorForLastError) {
  // Starts at 7 to show that a failed write sets the count to 0 and does not just leave it.
  DWORD written = 7;
  EXPECT_EQ(storage->WriteData(INVALID_HANDLE_VALUE, "x", 1, &written), 0);
  EXPECT_EQ(storage->LastError(), 6u);  // ERROR_INVALID_HANDLE
  EXPECT_EQ(written, 0u);
}

TEST_P(StorageContract, Directories) {
  EXPECT_EQ(storage->MakeDirectory(In("rec").c_str()), 0u);
  EXPECT_EQ(storage->MakeDirectory(In("rec").c_str()), 183u);  // ERROR_ALREADY_EXISTS
  EXPECT_EQ(storage->MakeDirectory(In("none\\rec").c_str()), 3u);
  EXPECT_TRUE(storage->NameExists(In("rec").c_str()));
  // Also shows that the failed call for "none\rec" did not create the missing parent on the way.
  EXPECT_FALSE(storage->NameExists(In("none").c_str()));
  FileHandle file = Open(In("rec\\show.ts"), CreateMode::kCreateNew);
  EXPECT_EQ(storage->CloseFile(file), 0u);
  EXPECT_TRUE(storage->NameExists(In("rec\\show.ts").c_str()));
}

TEST_P(StorageContract, Volumes) {
  std::uint64_t bytes = 0;
  EXPECT_EQ(storage->AvailableBytes(W16("c:"), &bytes), 0u);
  EXPECT_GT(bytes, 41943040u);
  bytes = 12345;
  // Expects that no drive q: exists, which for the kernel32 kinds depends on the machine running
  // the tests.
  EXPECT_NE(storage->AvailableBytes(W16("q:"), &bytes), 0u);
  EXPECT_EQ(bytes, 12345u) << "nothing written on failure";

  WCHAR name[64] = {'?', 0};
  EXPECT_EQ(storage->FileSystemName(W16("c:\\"), name, 64), 0u);
  EXPECT_EQ(Narrow(name), "NTFS");
  // Reset so that the empty string below must come from the failing call. This differs from
  // AvailableBytes, which leaves its output untouched on failure.
  name[0] = '?';
  EXPECT_NE(storage->FileSystemName(W16("q:\\"), name, 64), 0u);
  EXPECT_EQ(Narrow(name), "");

  EXPECT_EQ(storage->DriveKind(W16("c:")), 3u);  // DRIVE_FIXED
  EXPECT_EQ(storage->DriveKind(W16("q:")), 1u);  // DRIVE_NO_ROOT_DIR
}

TEST_P(StorageContract, FullPathLimits) {
  WCHAR full[300];
  const WString given = In("x.ts");
  // The capacity counts the terminating null. The simulated path "c:\contract\x.ts" has 16
  // characters, so 17 is enough and 16 is refused with 206, ERROR_FILENAME_EXCED_RANGE. An empty
  // path gives 123, ERROR_INVALID_NAME, however large the buffer.
  EXPECT_EQ(storage->FullPath(given.c_str(), full, given.size() + 1), 0u);
  EXPECT_EQ(Narrow(full), Narrow(given));
  EXPECT_EQ(storage->FullPath(given.c_str(), full, given.size()), 206u);
  EXPECT_EQ(storage->FullPath(W16(""), full, 300), 123u);
}

// Every file the engine writes is open without delete sharing, so it cannot
// be removed while it is written.
TEST_P(StorageContract, RemoveFile) {
  const WString open = In("open.ts");
  FileHandle file = Open(open, CreateMode::kReplace);
  EXPECT_EQ(storage->RemoveFile(open.c_str()), 32u);  // ERROR_SHARING_VIOLATION
  EXPECT_EQ(storage->CloseFile(file), 0u);
  EXPECT_EQ(storage->RemoveFile(open.c_str()), 0u);
  EXPECT_FALSE(storage->NameExists(open.c_str()));
  EXPECT_EQ(storage->RemoveFile(open.c_str()), 2u);              // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(storage->RemoveFile(In("none\\x.ts").c_str()), 3u);  // ERROR_PATH_NOT_FOUND
  EXPECT_EQ(storage->MakeDirectory(In("rec").c_str()), 0u);
  EXPECT_EQ(storage->RemoveFile(In("rec").c_str()), 5u);  // ERROR_ACCESS_DENIED
  EXPECT_TRUE(storage->NameExists(In("rec").c_str()));
  volume->Put(In("kept.ts"), "kept");
  EXPECT_EQ(storage->RemoveFile(In("kept.ts").c_str()), 0u);
  EXPECT_FALSE(storage->NameExists(In("kept.ts").c_str()));
}

// Measured against the standard library's steady clock over a stretch that
// the test waits out by polling both, under a bound of its own.
TEST_P(StorageContract, MonotonicTimeCountsHundredsOfNanoseconds) {
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  const std::uint64_t first = storage->MonotonicTime();
  std::uint64_t last = first;
  while (Clock::now() - begin < std::chrono::milliseconds(200)) {
    const std::uint64_t now = storage->MonotonicTime();
    ASSERT_GE(now, last) << "never backwards";
    last = now;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin);
  const double expected = static_cast<double>(elapsed.count()) / 100;
  EXPECT_GT(static_cast<double>(last - first), expected * 0.8);
  EXPECT_LT(static_cast<double>(last - first), expected * 1.2);
}

INSTANTIATE_TEST_SUITE_P(Each, StorageContract, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tams::test
