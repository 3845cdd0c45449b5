/*
 * Loads the module under test by path, keeps its three entry points in one shared record, and
 * makes objects through its class factory. Load must have succeeded before CreateFromModule, which
 * calls the stored entry point unchecked.
 */
#include "tests/support/DocumentedHost.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace tams::documented {

GUID FromText(const wchar_t* text) {
  GUID guid = {};
  EXPECT_EQ(IIDFromString(text, &guid), S_OK) << "not an identifier";
  return guid;
}

bool CModuleByPath::Load(const char* unixPath) {
  path.clear();
  for (const char* c = unixPath; *c != 0; ++c) {
    // Wine maps Z: to the unix root, so /tmp/a.dll becomes Z:\tmp\a.dll; a relative path gets no
    // drive.
    if (c == unixPath && *c == '/') path = L"Z:";
    path.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
  }
  handle = LoadLibraryW(path.c_str());
  if (handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: %lu\n", unixPath, GetLastError());
    return false;
  }
  getClassObject = reinterpret_cast<decltype(getClassObject)>(
      reinterpret_cast<void*>(GetProcAddress(handle, "DllGetClassObject")));
  registerServer = reinterpret_cast<decltype(registerServer)>(
      reinterpret_cast<void*>(GetProcAddress(handle, "DllRegisterServer")));
  unregisterServer = reinterpret_cast<decltype(unregisterServer)>(
      reinterpret_cast<void*>(GetProcAddress(handle, "DllUnregisterServer")));
  // The module stays loaded after this failure, with whichever entries were found.
  if (getClassObject == nullptr || registerServer == nullptr || unregisterServer == nullptr) {
    std::fprintf(stderr, "%s lacks an entry point\n", unixPath);
    return false;
  }
  return true;
}

CModuleByPath& Module() {
  static CModuleByPath module;
  return module;
}

HRESULT CreateFromModule(const wchar_t* classText, IUnknown* outer, REFIID riid, void** ppv) {
  *ppv = nullptr;
  CLSID clsid = {};
  if (CLSIDFromString(classText, &clsid) != S_OK) return E_UNEXPECTED;
  Ref<IClassFactory> factory;
  // The factory reference is dropped on every return; the object made holds its own.
  const HRESULT hr = Module().getClassObject(clsid, IID_IClassFactory, factory.Put());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

}  // namespace tams::documented
