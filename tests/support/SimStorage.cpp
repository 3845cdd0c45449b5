#include "tests/support/SimStorage.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tams::test {

namespace fs = std::filesystem;

WString Wide(const std::string& ascii) { return WString(ascii.begin(), ascii.end()); }

std::string Narrow(const WString& text) {
  std::string out;
  for (WCHAR c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

struct CSimStorage::File {
  std::FILE* stream = nullptr;
  char drive = 0;
  bool fresh = true;
};

CSimStorage::CSimStorage(const fs::path& root) : m_root(root) {}

CSimStorage::~CSimStorage() = default;

SimDrive& CSimStorage::AddDrive(char letter, SimDrive drive) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  fs::create_directories(m_root / std::string(1, letter));
  return m_drives[letter] = drive;
}

SimDrive& CSimStorage::Drive(char letter) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_drives.at(letter);
}

fs::path CSimStorage::HostPath(const WString& path) const {
  if (path.size() < 2 || path[1] != ':') return {};
  char letter = static_cast<char>(path[0]);
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  fs::path host = m_root / std::string(1, letter);
  std::string component;
  for (std::size_t i = 2; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (!component.empty()) host /= component;
      component.clear();
    } else {
      component.push_back(static_cast<char>(path[i]));
    }
  }
  return host;
}

std::string CSimStorage::ReadFile(const std::string& path) const {
  std::ifstream in(HostPath(path), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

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

int CSimStorage::openHandles() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_open;
}

bool CSimStorage::Take(int* counter) {
  if (*counter <= 0) return false;
  --*counter;
  return true;
}

SimDrive* CSimStorage::Find(const WCHAR* drive) {
  if (drive == nullptr || drive[0] == 0 || drive[1] != ':') return nullptr;
  char letter = static_cast<char>(drive[0]);
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  auto found = m_drives.find(letter);
  return found == m_drives.end() ? nullptr : &found->second;
}

FileHandle CSimStorage::OpenForWrite(const WCHAR* path, CreateMode mode, DWORD* error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  creates.push_back({path, mode});
  if (Take(&m_createFailures)) {
    *error = m_createError;
    return INVALID_HANDLE_VALUE;
  }
  SimDrive* drive = Find(path);
  const fs::path host = HostPath(path);
  if (drive == nullptr || host.empty() || !fs::is_directory(host.parent_path())) {
    *error = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  if (fs::is_directory(host)) {
    *error = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  if (mode == CreateMode::kCreateNew && fs::exists(host)) {
    *error = ERROR_FILE_EXISTS;
    return INVALID_HANDLE_VALUE;
  }
#if defined(_WIN32)
  std::FILE* stream = _wfopen(host.wstring().c_str(), L"wb");
#else
  std::FILE* stream = std::fopen(host.string().c_str(), "wb");
#endif
  if (stream == nullptr) {
    *error = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);  // tests read files while they are open
  ++m_open;
  return new File{stream, static_cast<char>(host.parent_path().empty() ? 0 : path[0] | 0x20)};
}

bool CSimStorage::WriteData(FileHandle handle, const void* data, std::uint32_t length,
                            std::uint32_t* written, DWORD* error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  *written = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  File* file = static_cast<File*>(handle);
  const bool marker = file->fresh && length == 9;
  file->fresh = false;
  if ((marker && Take(&m_markerFailures)) || (!marker && Take(&m_writeFailures))) {
    *error = marker ? ERROR_DISK_FULL : m_writeError;
    return false;
  }
  auto found = m_drives.find(file->drive);
  SimDrive* drive = found == m_drives.end() ? nullptr : &found->second;
  std::uint32_t fits = length;
  if (drive != nullptr && drive->writable >= 0 &&
      static_cast<std::uint64_t>(drive->writable) < length) {
    fits = static_cast<std::uint32_t>(drive->writable);
    if (fits == 0) {
      *error = ERROR_DISK_FULL;
      return false;
    }
  }
  const bool keep = drive == nullptr || !drive->discardData;
  if (fits > 0 && keep && std::fwrite(data, 1, fits, file->stream) != fits) {
    *error = ERROR_WRITE_FAULT;
    return false;
  }
  if (drive != nullptr) {
    if (drive->writable >= 0) drive->writable -= fits;
    if (drive->shrinks) drive->available -= std::min<std::uint64_t>(drive->available, fits);
  }
  *written = fits;  // short, as a real volume reports when it fills mid-write
  return true;
}

void CSimStorage::Rewind(FileHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ++rewinds;
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
    std::fseek(static_cast<File*>(handle)->stream, 0, SEEK_SET);
  }
}

bool CSimStorage::CutBack(FileHandle handle, std::uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  File* file = static_cast<File*>(handle);
  if (!cutBackWorks || std::fseek(file->stream, -static_cast<long>(bytes), SEEK_CUR) != 0) {
    return false;
  }
  const long end = std::ftell(file->stream);
#if defined(_WIN32)
  if (_chsize_s(_fileno(file->stream), end) != 0) return false;
#else
  if (ftruncate(fileno(file->stream), end) != 0) return false;
#endif
  auto found = m_drives.find(file->drive);
  if (found != m_drives.end()) {
    if (found->second.writable >= 0) found->second.writable += bytes;
    if (found->second.shrinks) found->second.available += bytes;
  }
  return true;
}

void CSimStorage::FlushData(FileHandle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ++flushes;
}

bool CSimStorage::CloseFile(FileHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (Take(&m_closeFailures)) return false;
  File* file = static_cast<File*>(handle);
  std::fclose(file->stream);
  delete file;
  --m_open;
  ++closes;
  return true;
}

void CSimStorage::MakeDirectory(const WCHAR* path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  directoriesMade.push_back(path);
  const fs::path host = HostPath(path);
  if (Find(path) == nullptr || host.empty()) return;
  std::error_code ignored;
  fs::create_directory(host, ignored);
}

bool CSimStorage::AvailableBytes(const WCHAR* drive, std::uint64_t* bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  SimDrive* found = Find(drive);
  if (found == nullptr || found->failFreeQuery) return false;
  *bytes = found->available;
  return true;
}

DWORD CSimStorage::DriveKind(const WCHAR* drive) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  SimDrive* found = Find(drive);
  return found == nullptr ? DRIVE_NO_ROOT_DIR : found->type;
}

void CSimStorage::FileSystemName(const WCHAR* root, WCHAR* name, std::size_t capacity) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  name[0] = 0;
  SimDrive* found = Find(root);
  if (found == nullptr || found->failVolumeQuery) return;
  std::size_t i = 0;
  for (; i + 1 < capacity && i < found->fileSystem.size(); ++i) name[i] = found->fileSystem[i];
  name[i] = 0;
}

bool CSimStorage::NameExists(const WCHAR* path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const fs::path host = HostPath(path);
  std::error_code ignored;
  return Find(path) != nullptr && !host.empty() && fs::exists(host, ignored);
}

CTempDir::CTempDir() {
  static std::atomic<int> counter{0};
  std::random_device seed;
  m_path = fs::temp_directory_path() /
           ("tams-" + std::to_string(seed()) + "-" + std::to_string(counter++));
  fs::create_directories(m_path);
}

CTempDir::~CTempDir() {
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
}

}  // namespace tams::test
