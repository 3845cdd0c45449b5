// Points one import of a loaded module at a function of the test's own, the
// way the tests watch or stand in for a system call the product makes.
// Platform headers only.
#pragma once

#include <windows.h>

namespace tams::test {

// Points `module`'s import `dll`!`name` at `replacement`; returns what it
// pointed at, or null when the module does not import it by name.
void* PatchImport(HMODULE module, const char* dll, const char* name, void* replacement);

}  // namespace tams::test
