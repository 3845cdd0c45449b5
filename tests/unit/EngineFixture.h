// An engine on simulated volumes: "c:" is a fixed NTFS drive with plenty of
// room unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/DumpEngine.h"
#include "engine/PathSplit.h"
#include "tests/support/DumpEngineTestAccess.h"
#include "tests/support/Bytes.h"
#include "tests/support/SimStorage.h"

namespace tams::test {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// The bytes kept free on every volume, typed in here rather than taken from
// the engine, so that a wrong reserve fails the tests.
constexpr std::uint64_t kReserve = 41943040;

// Records every notification the engine raises.
struct NotifyLog {
  std::vector<std::string> texts;
  std::vector<DWORD> contexts;
  static NotifyLog* current;
  static void CALLBACK Simple(const WCHAR* text);
  static void CALLBACK Extended(const WCHAR* text, DWORD context);
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest();
  ~EngineTest() override;

  // A fresh engine, constructed as the COM object does.
  void Recreate();
  HRESULT Set(const std::string& path) { return engine->SetFileName(Wide(path).c_str()); }
  HRESULT WriteBuffer(const std::string& data) {
    return Internals().WriteSample(data.data(), static_cast<std::uint32_t>(data.size()));
  }
  std::string FileName() const;
  std::string Read(const std::string& path) const { return storage.ReadFile(path); }
  bool Exists(const std::string& path) const;
  void ListenSimple() { engine->SetNotifyCallback(&NotifyLog::Simple); }
  void ListenExtended(DWORD context) { engine->SetNotifyCallbackEx(&NotifyLog::Extended, context); }
  // The engine's steps and state beyond what its hosts call.
  CDumpEngineTestAccess Internals() const { return CDumpEngineTestAccess(*engine); }

  CTempDir temp;
  CSimStorage storage{temp.Path()};
  std::unique_ptr<CDumpEngine> engine;
  NotifyLog notes;
};

// Makes the k-th allocation from now fail (1-based); 0 lets all through.
void FailAllocation(int k);

}  // namespace tams::test
