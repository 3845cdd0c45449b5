/*
 * Asks the system's filter mapper for the filters at or above a merit and folds the matches into
 * one record. Each moniker's property bag is read for its friendly name, and a match's packed
 * FilterData is then read as DWORDs. With several matches the count covers all of them, while the
 * other fields keep the values of the last readable one. COM must already be initialised on the
 * calling thread.
 */
#include "tests/support/FilterMapper.h"

#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>
#include <uuids.h>

namespace tams::test {

MapperRecord FindInMapper(DWORD merit) {
  MapperRecord record;
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)))) {
    record.listed = -1;
    return record;
  }
  IEnumMoniker* monikers = nullptr;
  const HRESULT hr =
      mapper->EnumMatchingFilters(&monikers, 0, FALSE, merit, FALSE, 0, nullptr, nullptr, nullptr,
                                  FALSE, FALSE, 0, nullptr, nullptr, nullptr);
  mapper->Release();
  // S_FALSE would pass a SUCCEEDED test too, so the comparison is with S_OK; any other result ends
  // here as -2.
  if (hr != S_OK) {
    if (monikers != nullptr) monikers->Release();
    record.listed = -2;
    return record;
  }
  IMoniker* moniker = nullptr;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                         reinterpret_cast<void**>(&bag)))) {
      VARIANT name, data;
      VariantInit(&name);
      VariantInit(&data);
      if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
          lstrcmpW(name.bstrVal, L"Tamsolite FileWrite") == 0) {
        ++record.listed;
        // Version, merit, pin count, reserved; then per pin a signature,
        // flags, instances, media types, mediums, category.
        if (SUCCEEDED(bag->Read(L"FilterData", &data, nullptr)) && data.vt == (VT_ARRAY | VT_UI1) &&
            data.parray->rgsabound[0].cElements >= 40) {
          // The 40 bytes checked above are ten DWORDs, four of header and six of the first pin, so
          // words[7] at bytes 28 to 31 is inside.
          DWORD* words = nullptr;
          SafeArrayAccessData(data.parray, reinterpret_cast<void**>(&words));
          record.merit = words[1];
          record.pins = words[2];
          record.pinFlags = words[5];
          record.pinTypes = words[7];
          SafeArrayUnaccessData(data.parray);
        }
      }
      VariantClear(&name);
      VariantClear(&data);
      bag->Release();
    }
    moniker->Release();
  }
  monikers->Release();
  return record;
}

}  // namespace tams::test
