// The module: its factory table, the filter's setup records and the exported
// entry points.
#include <windows.h>
#include <strmif.h>
#include <uuids.h>

#include "base/ClassFactory.h"
#include "base/DllEntry.h"
#include "base/Registration.h"
#include "control/Dump.h"
#include "include/TamsFileWrite.h"
#include "page/TamsProperty.h"

namespace {

using tams::base::AMOVIESETUP_FILTER;
using tams::base::AMOVIESETUP_MEDIATYPE;
using tams::base::AMOVIESETUP_PIN;

WCHAR g_szInputPin[] = L"Input";

const AMOVIESETUP_MEDIATYPE g_InputTypes[] = {
    {&MEDIATYPE_NULL,      // major type: any
     &MEDIASUBTYPE_NULL},  // subtype: any
};

const AMOVIESETUP_PIN g_Pins[] = {
    {g_szInputPin,  // name
     FALSE,         // rendered: the record only feeds the mapper
     FALSE,         // output
     FALSE,         // zero instances allowed
     FALSE,         // many instances allowed
     &CLSID_NULL,   // connects to filter
     L"Output",     // connects to pin
     1,             // number of media types
     g_InputTypes},
};

const AMOVIESETUP_FILTER g_Filter = {
    &CLSID_TamsFileWrite,    // class
    L"Tamsolite FileWrite",  // name
    MERIT_DO_NOT_USE,        // keeps automatic graph building from choosing it
    1,                       // number of pins
    g_Pins,
};

}  // namespace

const tams::base::CFactoryTemplate g_Templates[] = {
    // name           class                        create                    setup
    {L"TamsDump", &CLSID_TamsFileWrite, tams::CreateDump, &g_Filter},
    {L"TamsDumpPage", &CLSID_TamsFileWriteProperty, tams::CreatePropertyPage, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" {

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return tams::base::DllEntryPoint(hInstance, dwReason, pv);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return tams::base::GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return tams::base::CanUnloadNow(); }

STDAPI DllRegisterServer() { return tams::base::AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return tams::base::AMovieDllRegisterServer2(FALSE); }

}  // extern "C"
