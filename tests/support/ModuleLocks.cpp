/*
 * Wraps the module's lock imports so that a test can see which threads wait and how many locks its
 * own thread holds. WatchModuleLocks must run first: it swaps both imports and keeps the real
 * functions for the wrappers. WatchedEnter posts a waiting thread's id in a slot table that
 * IsWaitingForModuleLock reads from other threads, while the held count stays per thread.
 */
#include "tests/support/ModuleLocks.h"

#include <atomic>

#include "tests/support/GraphHelpers.h"
#include "tests/support/ImportPatch.h"

namespace tams::test {

namespace {

using LockProc = void(WINAPI*)(LPCRITICAL_SECTION);
std::atomic<LockProc> g_enter{nullptr};
std::atomic<LockProc> g_leave{nullptr};
thread_local long t_held = 0;

// The threads waiting now, 0 in a free slot.
constexpr int kSlots = 64;
std::atomic<DWORD> g_waiting[kSlots];

void WINAPI WatchedEnter(LPCRITICAL_SECTION lock) {
  ++t_held;
  if (TryEnterCriticalSection(lock)) return;
  const DWORD self = GetCurrentThreadId();
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    // A failed exchange overwrites `free` with the slot's owner, so it starts from 0 again for
    // each slot.
    DWORD free = 0;
    if (g_waiting[i].compare_exchange_strong(free, self)) slot = i;
  }
  g_enter.load()(lock);
  // With 64 threads waiting already, slot is still -1: this one got its lock, but its wait went
  // unmarked.
  if (slot >= 0) g_waiting[slot].store(0);
}

void WINAPI WatchedLeave(LPCRITICAL_SECTION lock) {
  --t_held;
  g_leave.load()(lock);
}

}  // namespace

bool WatchModuleLocks() {
  static const bool installed = [] {
    HMODULE module = CModule::Get().handle;
    if (module == nullptr) return false;
    // The leave first: an entry counted needs its leave counted.
    void* leave = PatchImport(module, "kernel32.dll", "LeaveCriticalSection",
                              reinterpret_cast<void*>(&WatchedLeave));
    if (leave == nullptr) return false;
    g_leave.store(reinterpret_cast<LockProc>(leave));
    void* enter = PatchImport(module, "kernel32.dll", "EnterCriticalSection",
                              reinterpret_cast<void*>(&WatchedEnter));
    if (enter == nullptr) return false;
    g_enter.store(reinterpret_cast<LockProc>(enter));
    return true;
  }();
  return installed;
}

bool IsWaitingForModuleLock(DWORD threadId) {
  if (threadId == 0) return false;
  for (const std::atomic<DWORD>& slot : g_waiting) {
    if (slot.load() == threadId) return true;
  }
  return false;
}

long ModuleLocksHeldHere() { return t_held; }

}  // namespace tams::test
