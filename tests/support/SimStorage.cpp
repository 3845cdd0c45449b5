/*
 * Simulates Windows drives and network shares with folders below one host directory, so that file
 * code can be tested without real volumes. Resolve turns a Windows path into a host path and its
 * volume; opening, writing, removing and the rest then act on real files while charging the
 * volume's limits. Tests arm failures by count, and Take uses them up call by call. One mutex
 * guards this state: Resolve, Find and Take do not lock, so their callers must hold it. Many calls
 * are also logged or counted, even when they fail, for tests to inspect.
 */
#include "tests/support/SimStorage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "engine/PathSplit.h"

namespace tams::test {

namespace fs = std::filesystem;

#if !defined(_WIN32)
// Under Windows WString is std::wstring, and tests/support/WinFiles.cpp has
// these two.
WString Wide(const std::string& ascii) { return WString(ascii.begin(), ascii.end()); }

// Units beyond ASCII become "?", so the result is for comparing and printing, not for opening
// files.
std::string Narrow(const WString& text) {
  std::string out;
  for (WCHAR c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}
#endif

namespace {

char Lower(WCHAR c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// A text shorter than the prefix does not match. Case is folded for ASCII letters only.
bool StartsWith(const WString& text, const char* prefix, bool anyCase = false) {
  std::size_t i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= text.size()) return false;
    const WCHAR c = text[i];
    if (anyCase ? Lower(c) != Lower(static_cast<WCHAR>(prefix[i])) : c != prefix[i]) return false;
  }
  return true;
}

// "\\?\c:\x" reads as "c:\x", "\\?\UNC\server\share\x" as "\\server\share\x".
WString WithoutLongPrefix(const WString& path) {
  if (!StartsWith(path, "\\\\?\\")) return path;
  WString rest = path.substr(4);
  if (StartsWith(rest, "UNC\\", /*anyCase=*/true)) return Wide("\\\\") + rest.substr(4);
  return rest;
}

// For a path that begins with two separators: the share's key, \\server\share
// in lower case, and where its root ends (at the separator after the share, or
// the end). An empty key when the server or the share is missing.
std::string ShareKey(const WString& path, std::size_t* end) {
  // Starts behind the two leading separators. "\\NAS\Rec\a.ts" gives the key "\\nas\rec" and an
  // end of 9, the separator before "a.ts".
  std::size_t i = 2;
  std::string server, share;
  while (i < path.size() && !IsSeparator(path[i])) server.push_back(Lower(path[i++]));
  // Steps over one separator only, so a doubled one leaves the share empty and the key with it.
  if (i < path.size()) ++i;
  while (i < path.size() && !IsSeparator(path[i])) share.push_back(Lower(path[i++]));
  *end = i;
  if (server.empty() || share.empty()) return {};
  return "\\\\" + server + "\\" + share;
}

bool IsShareForm(const WString& path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

}  // namespace

// What a FileHandle points to, from OpenForWrite until CloseFile deletes it.
struct CSimStorage::File {
  std::FILE* stream = nullptr;
  // Null for a device, which no volume limit applies to.
  SimDrive* volume = nullptr;
  // True until the first write is tried; Write tells a marker by it.
  bool fresh = true;
  DWORD kind = FILE_TYPE_DISK;
  std::filesystem::path host;  // empty for a device
};

CSimStorage::CSimStorage(const fs::path& root) : m_root(root) {}

CSimStorage::~CSimStorage() = default;

// Give the letter in lower case: lookups fold theirs, but this one is stored as it is. Adding a
// letter again replaces its settings and keeps the files in its folder.
SimDrive& CSimStorage::AddDrive(char letter, SimDrive drive) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  fs::create_directories(m_root / std::string(1, letter));
  return m_drives[letter] = drive;
}

// Throws std::out_of_range for a letter that was not added.
SimDrive& CSimStorage::Drive(char letter) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_drives.at(letter);
}

SimDrive& CSimStorage::AddShare(const std::string& root, SimDrive share) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::size_t end = 0;
  const std::string key = ShareKey(Wide(root), &end);
  if (key.empty()) throw std::invalid_argument("not a share root: " + root);
  // Inserted before the size is read, so the first share's folder is "share1". Such names cannot
  // collide with the one-letter folders of the drives.
  SimShare& mapped = m_shares[key];
  mapped.folder = m_root / ("share" + std::to_string(m_shares.size()));
  fs::create_directories(mapped.folder);
  return mapped.volume = share;
}

SimDrive& CSimStorage::Share(const std::string& root) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::size_t end = 0;
  return m_shares.at(ShareKey(Wide(root), &end)).volume;
}

// "C:\Rec\a.ts" becomes c/Rec/a.ts below the root: the letter is folded, the rest keeps its case.
// An unknown drive still gets a host path but no volume, while an unknown share gets neither, so
// callers check both.
CSimStorage::Resolved CSimStorage::Resolve(const WString& given) {
  const WString path = WithoutLongPrefix(given);
  Resolved resolved;
  std::size_t from = 0;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = Lower(path[0]);
    resolved.host = m_root / std::string(1, letter);
    auto found = m_drives.find(letter);
    if (found != m_drives.end()) resolved.volume = &found->second;
    from = 2;
  } else if (IsShareForm(path)) {
    auto found = m_shares.find(ShareKey(path, &from));
    if (found == m_shares.end()) return {};
    resolved.host = found->second.folder;
    resolved.volume = &found->second.volume;
  } else {
    return {};  // relative or rooted: kernel32 would resolve it, the engine must have
  }
  std::string component;
  // Runs one step past the end so that the last component is added too. Empty components are
  // skipped, which makes doubled separators count as one.
  for (std::size_t i = from; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!component.empty()) resolved.host /= component;
      component.clear();
    } else {
      component.push_back(static_cast<char>(path[i]));
    }
  }
  return resolved;
}

fs::path CSimStorage::HostPath(const WString& path) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Resolve is not const because it hands out a volume that can be changed; here just the host
  // path is used.
  return const_cast<CSimStorage*>(this)->Resolve(path).host;
}

// A file that cannot be opened reads as empty.
std::string CSimStorage::ReadFile(const std::string& path) const {
  std::ifstream in(HostPath(path), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Goes round the simulation: missing parent folders are made, no limit is charged and no armed
// failure is used up.
void CSimStorage::CreateFileWith(const std::string& path, const std::string& content) {
  const fs::path host = HostPath(path);
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << content;
}

void CSimStorage::FailCreate(DWORD error, int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_createError = error;
  m_createFailures = times;
}

void CSimStorage::FailWrite(DWORD error, int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_writeError = error;
  m_writeFailures = times;
}

void CSimStorage::FailMarkerWrite(int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_markerFailures = times;
}

void CSimStorage::FailClose(int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_closeFailures = times;
}

void CSimStorage::FailFullPath(DWORD error, int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_fullPathError = error;
  m_fullPathFailures = times;
}

// The next `times` opens give a sink of this kind whatever their path, which is not even resolved.
void CSimStorage::OpenDevice(DWORD fileKind, int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_deviceKind = fileKind;
  m_deviceOpens = times;
}

// Counts devices as well as disk files, and handles whose close was made to fail.
int CSimStorage::openHandles() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_open;
}

// Uses up one armed failure or device open. After FailCreate(error, 2) two opens fail and the
// third goes ahead; a counter at zero or below changes nothing.
bool CSimStorage::Take(int* counter) {
  if (*counter <= 0) return false;
  --*counter;
  return true;
}

// Null when the volume is unknown. For a drive the first two characters decide; whatever follows
// the colon is not looked at.
SimDrive* CSimStorage::Find(const WCHAR* volume) {
  if (volume == nullptr || volume[0] == 0) return nullptr;
  if (volume[1] == ':') {
    auto found = m_drives.find(Lower(volume[0]));
    return found == m_drives.end() ? nullptr : &found->second;
  }
  // A share is asked about by its root and that root's separator alone.
  const WString root = WithoutLongPrefix(volume);
  std::size_t end = 0;
  if (!IsShareForm(root)) return nullptr;
  const std::string key = ShareKey(root, &end);
  // "\\nas\rec\" has 10 characters and its key ends at 9, so it passes. Without the last
  // separator, or with a folder after it, the sizes differ and the root is refused.
  if (end + 1 != root.size() || !IsSeparator(root[end])) return nullptr;
  auto found = m_shares.find(key);
  return found == m_shares.end() ? nullptr : &found->second.volume;
}

DWORD CSimStorage::OpenForWrite(const WCHAR* path, CreateMode mode, FileSharing sharing,
                                FileHandle* file) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  creates.push_back({path, mode, sharing});
  *file = INVALID_HANDLE_VALUE;
  // Comes before the device check: with both armed, the failures are used up first.
  if (Take(&m_createFailures)) return m_createError;
  if (Take(&m_deviceOpens)) {
#if defined(_WIN32)
    std::FILE* sink = _wfopen(L"NUL", L"wb");
#else
    std::FILE* sink = std::fopen("/dev/null", "wb");
#endif
    if (sink == nullptr) return ERROR_ACCESS_DENIED;
    ++m_open;
    *file = new File{sink, nullptr, true, m_deviceKind, {}};
    return ERROR_SUCCESS;
  }
  const Resolved resolved = Resolve(path);
  const fs::path& host = resolved.host;
  // The host's own limits (a name past 255 bytes) answer as a failure here,
  // never as an exception.
  std::error_code ignored;
  // Parent folders are not made here; the caller must have made them with MakeDirectory.
  if (resolved.volume == nullptr || host.empty() ||
      !fs::is_directory(host.parent_path(), ignored)) {
    return ERROR_PATH_NOT_FOUND;
  }
  // A name taken by a directory is taken for creating anew, as kernel32 says.
  if (mode == CreateMode::kCreateNew && fs::exists(host, ignored)) return ERROR_FILE_EXISTS;
  if (fs::is_directory(host, ignored)) return ERROR_ACCESS_DENIED;
#if defined(_WIN32)
  // "wb" empties a file that exists; for kCreateNew that case has already returned.
  std::FILE* stream = _wfopen(host.wstring().c_str(), L"wb");
#else
  std::FILE* stream = std::fopen(host.string().c_str(), "wb");
#endif
  if (stream == nullptr) return ERROR_ACCESS_DENIED;
  std::setvbuf(stream, nullptr, _IONBF, 0);  // tests read files while they are open
  ++m_open;
  *file = new File{stream, resolved.volume, true, FILE_TYPE_DISK, host};
  // Disk files only: RemoveFile compares host paths, and a device has none.
  m_openFiles.insert(static_cast<File*>(*file));
  return ERROR_SUCCESS;
}

namespace {
thread_local DWORD t_lastError = 0;  // as the platform's, per thread
}  // namespace

// Reports like WriteFile: the reason is left for LastError on the same thread, and a success does
// not clear an older one.
BOOL CSimStorage::WriteData(FileHandle handle, const void* data, DWORD length, DWORD* written) {
  DWORD error = 0;
  if (Write(handle, data, length, written, &error)) return TRUE;
  t_lastError = error;
  return FALSE;
}

DWORD CSimStorage::LastError() { return t_lastError; }

bool CSimStorage::Write(FileHandle handle, const void* data, DWORD length, DWORD* written,
                        DWORD* error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  *written = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  File* file = static_cast<File*>(handle);
  if (file->kind != FILE_TYPE_DISK) ++deviceWrites;
  // A marker is a file's first write when it is exactly 9 bytes long. The flag drops even if that
  // write fails, so a second try counts as ordinary data and draws on the other failure counter.
  const bool marker = file->fresh && length == 9;
  file->fresh = false;
  if ((marker && Take(&m_markerFailures)) || (!marker && Take(&m_writeFailures))) {
    *error = marker ? ERROR_DISK_FULL : m_writeError;
    return false;
  }
  SimDrive* drive = file->volume;
  // The part of the data the limits allow. With 5 bytes writable, a write of 10 succeeds with 5
  // written, and the next fails with ERROR_DISK_FULL. A negative limit means none.
  DWORD fits = length;
  if (drive != nullptr && drive->writable >= 0 &&
      static_cast<std::uint64_t>(drive->writable) < length) {
    fits = static_cast<DWORD>(drive->writable);
    if (fits == 0) {
      *error = ERROR_DISK_FULL;
      return false;
    }
  }
  if (drive != nullptr && drive->fileLimit >= 0) {
    const long at = std::ftell(file->stream);
    // Room from the current position to the limit: at 95 with a limit of 100, 5 bytes fit. The max
    // covers a position already beyond it.
    const std::int64_t room = std::max<std::int64_t>(drive->fileLimit - at, 0);
    if (room == 0) {
      *error = ERROR_FILE_TOO_LARGE;
      return false;
    }
    fits = static_cast<DWORD>(std::min<std::int64_t>(fits, room));
  }
  // Discarded data still counts as written and is charged to the volume; it just takes no space on
  // the host.
  const bool keep = drive == nullptr || !drive->discardData;
  if (fits > 0 && keep && std::fwrite(data, 1, fits, file->stream) != fits) {
    *error = ERROR_WRITE_FAULT;
    return false;
  }
  if (drive != nullptr) {
    // Two separate figures: `writable` caps what can be written, `available` is what
    // AvailableBytes reports. The latter is unsigned, so the min stops it at 0 instead of
    // wrapping.
    if (drive->writable >= 0) drive->writable -= fits;
    if (drive->shrinks) drive->available -= std::min<std::uint64_t>(drive->available, fits);
  }
  *written = fits;  // short, as a real volume reports when it fills mid-write
  return true;
}

// Moves the position and leaves the content, so later writes overwrite from the start.
DWORD CSimStorage::Rewind(FileHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ++rewinds;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ERROR_INVALID_HANDLE;
  std::fseek(static_cast<File*>(handle)->stream, 0, SEEK_SET);
  return ERROR_SUCCESS;
}

// Cuts off the bytes just before the current position: at 1000, a cut of 188 ends the file at 812.
// The handle must be a valid one, as it is not checked here.
DWORD CSimStorage::TruncateBy(FileHandle handle, std::uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ++truncates;
  File* file = static_cast<File*>(handle);
  // With cutBackWorks off the seek is skipped and the position stays. Seeking to before the start
  // fails in the same way.
  if (!cutBackWorks || std::fseek(file->stream, -static_cast<long>(bytes), SEEK_CUR) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  const long end = std::ftell(file->stream);
#if defined(_WIN32)
  if (_chsize_s(_fileno(file->stream), end) != 0) return ERROR_WRITE_FAULT;
#else
  if (ftruncate(fileno(file->stream), end) != 0) return ERROR_WRITE_FAULT;
#endif
  if (SimDrive* drive = file->volume) {
    // The bytes cut off can be written again, which undoes the charge made in Write.
    if (drive->writable >= 0) drive->writable += bytes;
    if (drive->shrinks) drive->available += bytes;
  }
  return ERROR_SUCCESS;
}

// Just counted: the disk streams are unbuffered, so nothing waits in them.
DWORD CSimStorage::FlushData(FileHandle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ++flushes;
  return ERROR_SUCCESS;
}

DWORD CSimStorage::FileKind(FileHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<File*>(handle)->kind;
}

DWORD CSimStorage::CloseFile(FileHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Returns before the file is touched, so the handle stays open and a later call can still close
  // it.
  if (Take(&m_closeFailures)) return ERROR_INVALID_HANDLE;
  File* file = static_cast<File*>(handle);
  std::fclose(file->stream);
  m_openFiles.erase(file);
  delete file;
  --m_open;
  ++closes;
  return ERROR_SUCCESS;
}

// Makes one level only: a missing parent is an error. A name already taken by a file or a folder
// gives ERROR_ALREADY_EXISTS.
DWORD CSimStorage::MakeDirectory(const WCHAR* path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  directoriesMade.push_back(path);
  const Resolved resolved = Resolve(path);
  std::error_code ignored;
  if (resolved.volume == nullptr || resolved.host.empty() ||
      !fs::is_directory(resolved.host.parent_path(), ignored)) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (fs::exists(resolved.host, ignored)) return ERROR_ALREADY_EXISTS;
  return fs::create_directory(resolved.host, ignored) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD CSimStorage::AvailableBytes(const WCHAR* volume, std::uint64_t* bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  freeSpaceQueries.push_back(volume);
  SimDrive* found = Find(volume);
  if (found == nullptr) return ERROR_PATH_NOT_FOUND;
  // The caller's figure is left as it was when the query fails.
  if (found->failFreeQuery) return ERROR_NOT_READY;
  *bytes = found->available;
  return ERROR_SUCCESS;
}

DWORD CSimStorage::DriveKind(const WCHAR* drive) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  SimDrive* found = Find(drive);
  return found == nullptr ? DRIVE_NO_ROOT_DIR : found->type;
}

DWORD CSimStorage::FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  volumeQueries.push_back(root);
  // Emptied first so that a failed query leaves an empty string. `capacity` must be at least 1.
  name[0] = 0;
  SimDrive* found = Find(root);
  if (found == nullptr) return ERROR_PATH_NOT_FOUND;
  if (found->failVolumeQuery) return ERROR_NOT_READY;
  std::size_t i = 0;
  // A longer name is cut to capacity - 1 characters, which keeps room for the terminator.
  for (; i + 1 < capacity && i < found->fileSystem.size(); ++i) name[i] = found->fileSystem[i];
  name[i] = 0;
  return ERROR_SUCCESS;
}

bool CSimStorage::NameExists(const WCHAR* path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const Resolved resolved = Resolve(path);
  std::error_code ignored;
  return resolved.volume != nullptr && !resolved.host.empty() && fs::exists(resolved.host, ignored);
}

DWORD CSimStorage::RemoveFile(const WCHAR* path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  removals.push_back(path);
  const Resolved resolved = Resolve(path);
  std::error_code ignored;
  if (resolved.volume == nullptr || resolved.host.empty() ||
      !fs::is_directory(resolved.host.parent_path(), ignored)) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (fs::is_directory(resolved.host, ignored)) return ERROR_ACCESS_DENIED;
  if (!fs::exists(resolved.host, ignored)) return ERROR_FILE_NOT_FOUND;
  // Files are opened without delete sharing, as kernel32 opens the engine's.
  for (const File* open : m_openFiles) {
    // Compares the files themselves, not their spelling, so another path to the same file is
    // caught too.
    if (fs::equivalent(open->host, resolved.host, ignored)) return ERROR_SHARING_VIOLATION;
  }
  // Must be read while the file still exists. A failure gives -1, and then no room is credited.
  const std::uintmax_t size = fs::file_size(resolved.host, ignored);
  if (!fs::remove(resolved.host, ignored)) return ERROR_ACCESS_DENIED;
  // The volume gets the file's room back.
  SimDrive* drive = resolved.volume;
  if (size != static_cast<std::uintmax_t>(-1)) {
    if (drive->writable >= 0) drive->writable += static_cast<std::int64_t>(size);
    if (drive->shrinks) drive->available += size;
  }
  return ERROR_SUCCESS;
}

std::uint64_t CSimStorage::MonotonicTime() {
  // Steady, so changes of the system clock do not move it. In units of 100 ns: one second is
  // 10,000,000.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

// With "c:\rec" as current directory, "..\a.ts" is joined to "c:\rec\..\a.ts" and comes out as
// "c:\a.ts". Nothing is looked up on disk, so the path need not exist.
DWORD CSimStorage::FullPath(const WCHAR* path, WCHAR* full, std::size_t capacity) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  fullPathQueries.push_back(path);
  if (Take(&m_fullPathFailures)) return m_fullPathError;
  WString given = path;
  if (given.empty()) return ERROR_INVALID_NAME;
  WString current = currentDirectory;
  for (WCHAR& c : given) c = c == '/' ? '\\' : c;
  for (WCHAR& c : current) c = c == '/' ? '\\' : c;
  // The root of a full path: "c:" or "\\server\share", without its separator.
  auto rootLength = [](const WString& p) {
    std::size_t end = 2;
    if (IsShareForm(p)) ShareKey(p, &end);
    // The min covers a current directory shorter than two characters.
    return std::min(end, p.size());
  };
  WString combined;
  if (IsShareForm(given)) {
    combined = given;
  } else if (given.size() >= 2 && given[1] == ':') {
    // "d:x" becomes "d:\x". For "d:\x" this doubles the separator, and the loop below drops the
    // empty component.
    combined = given.substr(0, 2) + Wide("\\") + given.substr(2);  // from that drive's root
  } else if (IsSeparator(given[0])) {
    // "\a.ts" keeps the current drive or share: from "\\nas\rec\sub" it gives "\\nas\rec\a.ts".
    combined = current.substr(0, rootLength(current)) + given;
  } else {
    combined = current + Wide("\\") + given;
  }
  // "." and ".." are taken out, and doubled separators, as kernel32 does.
  const std::size_t root = rootLength(combined);
  std::vector<WString> components;
  WString component;
  for (std::size_t i = root; i <= combined.size(); ++i) {
    if (i < combined.size() && !IsSeparator(combined[i])) {
      component.push_back(combined[i]);
      continue;
    }
    if (component == Wide("..")) {
      // At the root ".." has nothing to take away and is ignored, so a path cannot climb out of
      // its drive or share.
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != Wide(".")) {
      components.push_back(component);
    }
    component.clear();
  }
  WString result = combined.substr(0, root);
  for (const WString& c : components) result += Wide("\\") + c;
  // A bare root needs its separator, "c:\" rather than "c:", and one that ended the given path is
  // kept.
  if (components.empty() || IsSeparator(combined.back())) result += Wide("\\");
  // The extra 1 is the terminating null. `full` is not touched when the path does not fit.
  if (result.size() + 1 > capacity) return ERROR_FILENAME_EXCED_RANGE;
  std::copy(result.begin(), result.end(), full);
  full[result.size()] = 0;
  return ERROR_SUCCESS;
}

CTempDir::CTempDir() {
  static std::atomic<int> counter{0};
  std::random_device seed;
  // The random number keeps apart test processes that run at once, the counter the directories of
  // one process.
  m_path = fs::temp_directory_path() /
           ("tams-" + std::to_string(seed()) + "-" + std::to_string(counter++));
  fs::create_directories(m_path);
}

CTempDir::~CTempDir() {
  // Errors are dropped because a destructor must not throw; a file still in use may then leave the
  // directory behind.
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

}  // namespace tams::test
