// Feeds arbitrary UTF-16 paths to the path splitter and to SetFileName, then
// opens and rolls over, checking the invariants that callers rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/DumpEngine.h"
#include "engine/PathSplit.h"
#include "tests/support/DumpEngineTestAccess.h"
#include "tests/support/SimStorage.h"

using namespace tams;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::size_t Length(const WCHAR* s) { return StringLength(s); }

// The published path limit, typed in: a wrong limit in the engine fails here.
constexpr std::size_t kPathLimit = 260;

test::CTempDir& Scratch() {
  static test::CTempDir dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as code units; the ASCII seeds read as their characters.
  std::vector<WCHAR> path;
  for (std::size_t i = 0; i < size; ++i) path.push_back(static_cast<WCHAR>(data[i]));
  path.push_back(0);

  PathParts parts;
  SplitPath(path.data(), &parts);
  Check(Length(parts.drive) <= 2);
  Check(Length(parts.directory) < kPartCapacity);
  Check(Length(parts.baseName) < kPartCapacity);
  Check(Length(parts.extension) < kPartCapacity);
  for (std::size_t i = 0; parts.baseName[i] != 0; ++i) {
    Check(parts.baseName[i] != '\\' && parts.baseName[i] != '/');
  }

  test::CSimStorage storage(Scratch().Path());
  storage.AddDrive('c');
  CDumpEngine engine(&storage);
  engine.Initialise();
  engine.SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK);
  const HRESULT hr = engine.SetFileName(path.data());
  if (Length(path.data()) > kPathLimit) Check(FAILED(hr));
  WCHAR name[kPathLimit + 1];
  if (SUCCEEDED(engine.GetFileName(name))) Check(Length(name) <= kPathLimit);
  engine.OpenForGraph();
  const char buffer[16] = "0123456789abcde";
  engine.SetSegmentLength(0, nullptr);
  tams::CDumpEngineTestAccess(engine).WriteSample(buffer,
                                                  sizeof buffer);  // at the limit: a rollover
  if (SUCCEEDED(engine.GetFileName(name))) Check(Length(name) <= kPathLimit);
  engine.StopWriting();
  std::error_code ignored;
  std::filesystem::remove_all(Scratch().Path() / "c", ignored);
  return 0;
}
