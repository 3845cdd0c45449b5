/*
 * Builds each test an engine on simulated storage, routes its notifications through a static
 * pointer into the test's own log, and can make one chosen allocation fail by counting down.
 */
#include "tests/unit/EngineFixture.h"

#include <atomic>
#include <filesystem>

namespace tams::test {

NotifyLog* NotifyLog::current = nullptr;

void CALLBACK NotifyLog::Simple(const WCHAR* text) {
  current->texts.push_back(Narrow(text));
  current->contexts.push_back(0);
}

void CALLBACK NotifyLog::Extended(const WCHAR* text, DWORD context) {
  current->texts.push_back(Narrow(text));
  current->contexts.push_back(context);
}

namespace {
std::atomic<int> g_allocationsLeft{0};
// True just for the call that takes the count from 1 to 0: with k = 2 the first call sees 2 and
// passes, the second sees 1 and fails.
bool CountedGate() { return g_allocationsLeft.fetch_sub(1) == 1; }
}  // namespace

void FailAllocation(int k) {
  g_allocationsLeft.store(k);
  SetAllocationGate(k > 0 ? &CountedGate : nullptr);
}

EngineTest::EngineTest() {
  NotifyLog::current = &notes;
  storage.AddDrive('c');
  Recreate();
}

EngineTest::~EngineTest() {
  FailAllocation(0);
  // Destroyed here because notes, declared after engine, would otherwise go first.
  engine.reset();
  NotifyLog::current = nullptr;
}

void EngineTest::Recreate() {
  // Without this the old engine would live on, its file still open, while the new one is
  // constructed.
  engine.reset();
  engine = std::make_unique<CDumpEngine>(&storage);
  engine->Initialise();
}

std::string EngineTest::FileName() const {
  const WCHAR* name = Internals().FileName();
  return name == nullptr ? std::string("<none>") : Narrow(name);
}

bool EngineTest::Exists(const std::string& path) const {
  return std::filesystem::exists(storage.HostPath(path));
}

}  // namespace tams::test
