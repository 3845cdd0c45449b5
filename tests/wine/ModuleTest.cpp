// The module: its factories, DllCanUnloadNow, its version record, and
// registration for real with Wine's regsvr32, registry and filter mapper.
#include <windows.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>

#include <string>

#include <gtest/gtest.h>

#include "base/Handles.h"
#include "tests/support/FilterMapper.h"
#include "tests/support/GraphHelpers.h"

namespace tams::test {
namespace {

// {0F5C4D1E-2B3A-4C5D-8E9F-A0B1C2D3E4F5}: no class of the module.
const CLSID kUnknownClass = {
    0x0f5c4d1e, 0x2b3a, 0x4c5d, {0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};

// The classes' registry keys, spelled out.
const WCHAR kFilterKey[] = L"CLSID\\{836335D0-EDB4-4577-92BB-35A93AECF575}";
// Both keys are relative to HKEY_CLASSES_ROOT, the root that RegText and KeyExists use.
const WCHAR kPageKey[] = L"CLSID\\{1EF6A6E5-09C0-487B-9A47-1212F968D4FF}";

TEST(ModuleFactory, ClassesAndInterfaces) {
  CModule& module = CModule::Get();
  ASSERT_NE(module.getClassObject, nullptr) << Narrow(ModulePath());
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {&Published().filter, &IID_IClassFactory, S_OK},
      {&Published().filter, &IID_IUnknown, S_OK},
      {&Published().page, &IID_IClassFactory, S_OK},
      {&kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&Published().filter, &IID_IBaseFilter, E_NOINTERFACE},
      {&Published().page, &IID_IPersist, E_NOINTERFACE},
      {&kUnknownClass, &IID_IPersist, E_NOINTERFACE},  // the interface is tested first
  };
  for (const Case& c : cases) {
    // Starts as a non-null value, so the null check below proves that a refused request clears the
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(module.getClassObject(*c.clsid, *c.iid, &p), c.expected);
    if (c.expected == S_OK) {
      // A factory left unreleased would keep the module in use and upset the canUnloadNow checks
      // of the next test.
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(module.getClassObject(Published().filter, IID_IClassFactory, factory.put_void()), S_OK);
  ComPtr<ITamsFileWrite4> dump;
  ASSERT_EQ(factory->CreateInstance(nullptr, Published().control[3], dump.put_void()), S_OK);
  EXPECT_TRUE(dump);
  ComPtr<IUnknown> none;
  // The class is right but the object has no such interface, so the creation itself fails and
  // hands back no pointer.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPin, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);

  // The page is part of the module: its factory makes a property page.
  ComPtr<IClassFactory> pageFactory;
  ASSERT_EQ(module.getClassObject(Published().page, IID_IClassFactory, pageFactory.put_void()),
            S_OK);
  ComPtr<IUnknown> page;
  ASSERT_EQ(pageFactory->CreateInstance(nullptr, IID_IUnknown, page.put_void()), S_OK);
  ASSERT_TRUE(page);
  ComPtr<IPropertyPage> asPage;
  EXPECT_EQ(page->QueryInterface(IID_IPropertyPage, asPage.put_void()), S_OK);
  EXPECT_TRUE(asPage);
}

// Adds and removes one holder at a time, so that each S_FALSE has a single possible cause. The
// first check needs a module with no live objects, so whatever earlier tests created must have
// been released.
TEST(ModuleFactory, CanUnloadFollowsObjectsAndLocks) {
  CModule& module = CModule::Get();
  ASSERT_NE(module.canUnloadNow, nullptr);
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(module.getClassObject(Published().filter, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // a factory lives
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // With the factory gone, the lock is all that can still hold the module.
  factory.reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // a server lock
  ComPtr<IClassFactory> again;
  ASSERT_EQ(module.getClassObject(Published().filter, IID_IClassFactory, again.put_void()), S_OK);
  // The lock was taken through the first factory and is undone through another, so the count has
  // to belong to the module and not to one factory.
  ASSERT_EQ(again->LockServer(FALSE), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(again->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
  // Leaves the filter as the only holder.
  again.reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // the filter lives
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  filter.reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // the enumerator holds the object
  // Drops the last reference, and with it the filter that the enumerator kept alive.
  pins.reset();
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

TEST(ModuleVersion, VersionRecordNamesTheProduct) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(ModulePath().c_str(), &handle);
  ASSERT_GT(size, 0u);
  // VerQueryValueW returns pointers into this block, so it must outlive text and fixed.
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(ModulePath().c_str(), 0, size, block.data()));
  WCHAR* text = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileDescription",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, L"Tamsolite FileWrite");
  VS_FIXEDFILEINFO* fixed = nullptr;
  // The path of a single backslash selects the fixed part of the record instead of a string.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

// ---- Registration ----

// The text of a value, or "<none>" when the key or value is missing.
std::wstring RegText(const std::wstring& key, const WCHAR* value) {
  WCHAR data[600];
  DWORD bytes = sizeof(data);
  const LSTATUS status =
      RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &bytes);
  return status == ERROR_SUCCESS ? std::wstring(data) : L"<none>";
}

// False on every failure to open the key, not only when it is missing.
bool KeyExists(const std::wstring& key) {
  tams::base::CRegKey h;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, h.put()) == ERROR_SUCCESS;
}

// Returns the exit code of regsvr32, 0 for success. Failures of the launch itself give large
// non-zero values, so a comparison with 0 catches them too.
DWORD RunRegsvr32(const std::wstring& arguments) {
  WCHAR system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // Both paths are quoted so that spaces do not split them. With "/u" the line reads "<system
  // directory>\regsvr32.exe" /s /u "<module>"; /s keeps message boxes from blocking the run.
  std::wstring command = std::wstring(L"\"") + system + L"\\regsvr32.exe\" /s " + arguments +
                         L" \"" + ModulePath() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may modify the command line, hence the writable buffer of the string and not
  // c_str().
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 0xFFFFFFFF;
  }
  const tams::base::CKernelHandle processHandle(process.hProcess);
  const tams::base::CKernelHandle thread(process.hThread);  // closed first
  // After 60 seconds the wait ends regardless. The exit code is then STILL_ACTIVE (259), which the
  // callers see as a failure.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0xFFFFFFFE;
  GetExitCodeProcess(process.hProcess, &code);
  return code;
}

// Other tests of the run may rely on the module being registered: whatever
// the registration was before, it is again afterwards.
class Registration : public testing::Test {
 protected:
  // Only the expected default text counts as registered; a missing key or another text leads to
  // unregistering afterwards.
  void SetUp() override { wasRegistered = RegText(kFilterKey, nullptr) == L"TamsDump"; }
  // Runs even when an ASSERT ends the test early, so a half-finished round does not leave its
  // state behind.
  void TearDown() override { RunRegsvr32(wasRegistered ? L"" : L"/u"); }
  bool wasRegistered = false;
};

TEST_F(Registration, Regsvr32RegistersOneSetAndUnregistersIt) {
  const std::wstring filterKey = kFilterKey;
  const std::wstring pageKey = kPageKey;
  // Unregistering what is not registered succeeds.
  ASSERT_EQ(RunRegsvr32(L"/u"), 0u);
  // The first call may have removed an earlier registration; this one is certain to find nothing.
  ASSERT_EQ(RunRegsvr32(L"/u"), 0u);
  EXPECT_FALSE(KeyExists(filterKey));

  for (int round = 0; round < 2; ++round) {  // twice leaves one set
    SCOPED_TRACE(round);
    ASSERT_EQ(RunRegsvr32(L""), 0u);
    EXPECT_EQ(RegText(filterKey, nullptr), L"TamsDump");
    EXPECT_EQ(RegText(pageKey, nullptr), L"TamsDumpPage");
    for (const std::wstring& key : {filterKey, pageKey}) {
      EXPECT_EQ(RegText(key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
      EXPECT_EQ(
          lstrcmpiW(RegText(key + L"\\InprocServer32", nullptr).c_str(), ModulePath().c_str()), 0)
          << Narrow(RegText(key + L"\\InprocServer32", nullptr));
    }
    const MapperRecord entry = FindInMapper(MERIT_DO_NOT_USE);
    // Exactly 1 in the second round as well shows that registering again replaces the mapper's
    // entry and does not add another.
    EXPECT_EQ(entry.listed, 1);
    EXPECT_EQ(entry.merit, 0x00200000u);
    // One pin, an input pin with no flag, one media type. The mapper's
    // record keeps no pin names.
    EXPECT_EQ(entry.pins, 1u);
    EXPECT_EQ(entry.pinFlags, 0u);
    EXPECT_EQ(entry.pinTypes, 1u);
    // The argument acts as a lowest merit: the filter sits exactly at MERIT_DO_NOT_USE, so asking
    // for one more no longer lists it.
    EXPECT_EQ(FindInMapper(MERIT_DO_NOT_USE + 1).listed, 0);
  }

  // Created through the registration, by COM.
  ComPtr<ITamsFileWrite4> dump;
  ASSERT_EQ(CoCreateInstance(Published().filter, nullptr, CLSCTX_INPROC_SERVER,
                             Published().control[3], dump.put_void()),
            S_OK);
  // Lets go of the object before its class is unregistered, and leaves the pointer empty for the
  // last creation below.
  dump.reset();

  ASSERT_EQ(RunRegsvr32(L"/u"), 0u);
  EXPECT_FALSE(KeyExists(filterKey));
  EXPECT_FALSE(KeyExists(pageKey));
  EXPECT_EQ(FindInMapper(MERIT_DO_NOT_USE).listed, 0);
  // COM finds the class through the registry, so the creation that worked above must now fail.
  EXPECT_EQ(CoCreateInstance(Published().filter, nullptr, CLSCTX_INPROC_SERVER,
                             Published().control[3], dump.put_void()),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace tams::test
