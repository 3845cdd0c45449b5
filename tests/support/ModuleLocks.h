// Which threads wait for a lock inside the module under test. The module's
// import of EnterCriticalSection is pointed at a wrapper that first tries
// the lock and, when another thread holds it, marks the caller as waiting
// until it has it; the lock itself is the real one. A callback that holds
// the engine's locks learns so that a state change on another thread has
// reached the filter and waits for it. Its import of LeaveCriticalSection
// is wrapped too, so that a thread can count what it holds.
#pragma once

#include <windows.h>

namespace tams::test {

// Installs the wrapper in the module that CModule::Get loaded, once; false
// when the module or its import is not found.
bool WatchModuleLocks();

// True while `threadId` waits for a lock of the module that another thread
// holds.
bool IsWaitingForModuleLock(DWORD threadId);

// The module's entries into its locks on this thread less its leaves, since
// the wrappers were installed: what a call into the module left held (more
// than before it), or released that it never took (less).
long ModuleLocksHeldHere();

}  // namespace tams::test
