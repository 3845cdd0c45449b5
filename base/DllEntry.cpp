/*
 * Keeps the module handle at process attach; every other notification just returns TRUE.
 */
#include "base/DllEntry.h"

namespace tams::base {

HINSTANCE g_hInst = nullptr;

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  if (ulReason == DLL_PROCESS_ATTACH) g_hInst = hInstance;
  return TRUE;
}

}  // namespace tams::base
