// The module handle, recorded when the module is loaded.
#pragma once

#include <windows.h>

namespace tams::base {

extern HINSTANCE g_hInst;

// Called by the module's DllMain with its arguments.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

}  // namespace tams::base
