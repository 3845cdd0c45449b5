#include "base/DllEntry.h"

#include "base/ClassFactory.h"

namespace tams::base {

HINSTANCE g_hInst = nullptr;

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  if (ulReason == DLL_PROCESS_ATTACH) {
    g_hInst = hInstance;
    for (int i = 0; i < g_cTemplates; ++i) {
      if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
    }
  } else if (ulReason == DLL_PROCESS_DETACH) {
    for (int i = 0; i < g_cTemplates; ++i) {
      if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
    }
  }
  return TRUE;
}

}  // namespace tams::base
