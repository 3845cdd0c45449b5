/*
 * Writes or removes the registry keys and filter mapper entries of the classes in g_Templates.
 * AMovieDllRegisterServer2 drives it: RegisterServer and UnregisterServer handle one template's
 * keys, while UpdateMapper walks the templates again for the mapper, through IFilterMapper2 or,
 * failing that, IFilterMapper. The first failure ends the run, and what earlier steps wrote or
 * removed stays that way.
 */
#include "base/Registration.h"

#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include "base/ClassFactory.h"
#include "base/ComPtr.h"
#include "base/DllEntry.h"
#include "base/Handles.h"
#include "platform/Result.h"

namespace tams::base {

namespace {

// What the mapper reports for a filter it does not know.
constexpr HRESULT kMapperNotRegistered = static_cast<HRESULT>(0x80070002);  // ERROR_FILE_NOT_FOUND

// "CLSID\{...}" of a class.
void ClassKeyName(const CLSID& clsid, WCHAR (&name)[48]) {
  // A GUID's text is 38 characters, 39 with its terminator; the six of the prefix make 45, within
  // the caller's 48.
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  lstrcpyW(name, L"CLSID\\");
  lstrcatW(name, text);
}

// The size is in bytes and counts the terminator: "Both" gives (4 + 1) * 2 = 10. A null valueName
// sets the key's default value.
LSTATUS SetString(HKEY key, const WCHAR* valueName, const WCHAR* value) {
  return RegSetValueExW(key, valueName, /*reserved=*/0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR)));
}

// Opens the key when it already exists, so registering again overwrites the values in place.
LSTATUS CreateKey(HKEY parent, const WCHAR* name, CRegKey* key) {
  return RegCreateKeyExW(parent, name, /*reserved=*/0, /*class=*/nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_SET_VALUE | KEY_CREATE_SUB_KEY, /*security=*/nullptr, key->put(),
                         /*disposition=*/nullptr);
}

HRESULT RegisterServer(const CFactoryTemplate& entry, const WCHAR* modulePath) {
  WCHAR name[48];
  ClassKeyName(*entry.m_ClsID, name);
  CRegKey classKey, serverKey;
  TAMS_RETURN_IF_WIN32_ERROR(CreateKey(HKEY_CLASSES_ROOT, name, &classKey));
  TAMS_RETURN_IF_WIN32_ERROR(SetString(classKey.get(), nullptr, entry.m_Name));
  TAMS_RETURN_IF_WIN32_ERROR(CreateKey(classKey.get(), L"InprocServer32", &serverKey));
  TAMS_RETURN_IF_WIN32_ERROR(SetString(serverKey.get(), nullptr, modulePath));
  TAMS_RETURN_IF_WIN32_ERROR(SetString(serverKey.get(), L"ThreadingModel", L"Both"));
  return S_OK;
}

HRESULT UnregisterServer(const CFactoryTemplate& entry) {
  WCHAR name[48];
  ClassKeyName(*entry.m_ClsID, name);
  // The tree delete takes InprocServer32 along with the class key. A missing key counts as
  // success, so unregistering can be repeated.
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, name);
  return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT UpdateMapper2(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& setup, BOOL bRegister) {
  // The old entry goes first in both directions, so registering replaces it; not finding one is no
  // failure.
  HRESULT hr = mapper->UnregisterFilter(/*category=*/nullptr, /*instance=*/nullptr, *setup.clsID);
  if (hr == kMapperNotRegistered) hr = S_OK;
  if (FAILED(hr) || !bRegister) return hr;
  REGFILTER2 record = {};
  // Version 1 selects the cPins and rgPins members of the record's union.
  record.dwVersion = 1;
  record.dwMerit = setup.dwMerit;
  record.cPins = setup.nPins;
  record.rgPins = setup.lpPin;
  return mapper->RegisterFilter(*setup.clsID, setup.strName, /*moniker=*/nullptr,
                                /*category=*/nullptr, /*instance=*/nullptr, &record);
}

HRESULT UpdateMapper1(IFilterMapper* mapper, const AMOVIESETUP_FILTER& setup, BOOL bRegister) {
  HRESULT hr = mapper->UnregisterFilter(*setup.clsID);
  if (hr == kMapperNotRegistered) hr = S_OK;
  if (FAILED(hr) || !bRegister) return hr;
  hr = mapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit);
  // This interface takes the filter, its pins and their types in separate calls, each parent
  // before its children. Two pins with one type each make 1 + 2 + 2 = 5 calls; a failure stops
  // both loops.
  for (UINT p = 0; SUCCEEDED(hr) && p < setup.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup.lpPin[p];
    hr = mapper->RegisterPin(
        *setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
        pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL, pin.strConnectsToPin);
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
      hr = mapper->RegisterPinType(*setup.clsID, pin.strName,
                                   type.clsMajorType ? *type.clsMajorType : CLSID_NULL,
                                   type.clsMinorType ? *type.clsMinorType : CLSID_NULL);
    }
  }
  return hr;
}

// Tells the filter mapper about every template with a filter setup record.
HRESULT UpdateMapper(BOOL bRegister) {
  // Fails when the thread already uses another concurrency model; COM is usable then, so work goes
  // on, but only a successful call, S_FALSE included, is balanced below.
  const HRESULT init = CoInitialize(nullptr);
  HRESULT hr = S_OK;
  {  // the mappers go before COM does
    ComPtr<IFilterMapper2> mapper2;
    ComPtr<IFilterMapper> mapper1;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          mapper2.put_void());
    // If this fallback fails too, hr keeps the loop from running with no mapper.
    if (FAILED(hr)) {
      hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                            mapper1.put_void());
    }
    for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
      const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
      if (setup == nullptr) continue;
      hr = mapper2 ? UpdateMapper2(mapper2.get(), *setup, bRegister)
                   : UpdateMapper1(mapper1.get(), *setup, bRegister);
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  WCHAR modulePath[MAX_PATH];
  const DWORD length = GetModuleFileNameW(g_hInst, modulePath, MAX_PATH);
  // A path cut to the buffer would register a module that does not exist.
  if (length == 0 || length >= MAX_PATH) {
    // The last error may be zero after a truncation, and converting that would report S_OK.
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_INSUFFICIENT_BUFFER);
  }

  if (bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
      TAMS_RETURN_IF_FAILED(RegisterServer(g_Templates[i], modulePath));
    }
  }
  // When unregistering fails here, the server keys are left in place.
  const HRESULT hr = UpdateMapper(bRegister);
  if (FAILED(hr) || bRegister) return hr;
  for (int i = 0; i < g_cTemplates; ++i) TAMS_RETURN_IF_FAILED(UnregisterServer(g_Templates[i]));
  return S_OK;
}

}  // namespace tams::base
