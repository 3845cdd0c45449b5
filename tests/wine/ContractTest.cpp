// The published contract, checked from outside as a host written from the
// documentation would see it: every expected value below is typed in from
// the documented tables, and nothing of the product's own sources is
// included (tests/support/DocumentedHost.h holds what such a host declares).
// The module is loaded by path and also registered for real.
//
// Arguments: MODULE [--version=NAME]. NAME is the version record the prefix
// gives this program (a copy of it runs under each name; prefix.sh sets the
// AppDefaults), and selects the row of the ceiling table expected.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>
#include <strmif.h>
#include <uuids.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Bytes.h"
#include "tests/support/DocumentedHost.h"
#include "tests/support/FilterMapper.h"
#include "tests/support/WinFiles.h"

namespace {

using tams::documented::CreateFromModule;
using tams::documented::DocumentedEvent;
using tams::documented::FromText;
using tams::documented::IDocumentedControl;
using tams::documented::IDocumentedControl5;
using tams::documented::kControl5Text;
using tams::documented::kControlInterfaceTexts;
using tams::documented::kFilterClassText;
using tams::documented::kPageClassText;
using tams::documented::Module;
using tams::documented::Ref;
using tams::test::DriveMarker;
using tams::test::FileHolds;
using tams::test::FindInMapper;
using tams::test::MapperRecord;
using tams::test::Narrow;
using tams::test::Pattern;
using tams::test::RemoveTree;

// The ceiling test looks this name up in its table of versions. main sets it before the tests run,
// so no test may change it.
std::string g_versionName;  // from --version=, or "default"

// Overload for creation without an outer object. The four-argument call inside resolves by its
// argument count to the imported function, so this does not call itself.
HRESULT CreateFromModule(const wchar_t* classText, REFIID riid, void** ppv) {
  return CreateFromModule(classText, nullptr, riid, ppv);
}

// Returns void because the ASSERT macros end the function with a plain return. A failure therefore
// ends only this helper and not the caller, which must test the pointer itself before using it.
void CreateControl(Ref<IDocumentedControl>* control) {
  ASSERT_EQ(CreateFromModule(kFilterClassText, FromText(kControlInterfaceTexts[3]), control->Put()),
            S_OK);
}

// ---- Files ----

const wchar_t* const kScratch = L"c:\\tamscontract";

// Bytes the calling user may still write on the drive. A failed query reads as 0, which FillTo
// then reports as too little room whenever its target is above 0.
std::uint64_t Available(const wchar_t* drive) {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(drive, &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

// ---- Samples: Wine's own allocator, delivered straight to the pin ----

class CSampleFeed {
 public:
  // Nothing is connected here: no peer pin, no media type and no run state. The pin's IMemInputPin
  // is taken directly, so Deliver exercises Receive alone. Start calls this again for each
  // recording, which gives each one a new allocator.
  void Open(IBaseFilter* filter) {
    Ref<IPin> pin;
    // Put is also handed uncast to calls that take a void**, so FindPin, which wants an IPin**,
    // needs the cast.
    ASSERT_EQ(filter->FindPin(L"Input", reinterpret_cast<IPin**>(pin.Put())), S_OK);
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, m_input.Put()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, m_allocator.Put()),
              S_OK);
    // One buffer of 65536 bytes, alignment 1, no prefix. The properties have to be set before
    // Commit, since Commit is what allocates the buffers.
    ALLOCATOR_PROPERTIES wanted = {1, 65536, 1, 0}, got = {};
    ASSERT_EQ(m_allocator->SetProperties(&wanted, &got), S_OK);
    ASSERT_EQ(m_allocator->Commit(), S_OK);
  }
  ~CSampleFeed() {
    // The allocator is empty when the test never called Open, for instance when it only sets flags
    // or was skipped.
    if (m_allocator) m_allocator->Decommit();
  }
  // Copies the bytes into a sample and returns what the pin's Receive answers. The bytes must fit
  // the single 65536-byte buffer, as no check is made here; the largest sample the tests send is
  // 2000 bytes.
  HRESULT Deliver(const std::string& bytes) {
    IMediaSample* sample = nullptr;
    // Waits until the one buffer is free. Each call releases its sample before it returns, so the
    // next call gets the buffer at once unless the receiver kept a reference to it.
    HRESULT hr = m_allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    // Without this the receiver would see the sample's previous or default length and not the
    // number of bytes copied.
    sample->SetActualDataLength(static_cast<long>(bytes.size()));
    hr = m_input->Receive(sample);
    sample->Release();
    return hr;
  }

 private:
  Ref<IMemInputPin> m_input;
  Ref<IMemAllocator> m_allocator;
};

// The texts the object announces, with the context they came with.
struct Announcements {
  // Static because the callback receives only a DWORD of context, too small to carry a pointer on
  // every platform. The two vectors grow together, so entry i of each belongs to the same call.
  static std::vector<std::wstring> texts;
  static std::vector<DWORD> contexts;
  static void CALLBACK Record(const WCHAR* text, DWORD context) {
    // The text is copied into a string, so the check can run after the announcing call has
    // returned.
    texts.push_back(text);
    contexts.push_back(context);
  }
  // Static vectors outlive a test, so the fixture clears them before each one. A test that starts
  // a second scenario clears them again itself.
  static void Clear() {
    texts.clear();
    contexts.clear();
  }
};
std::vector<std::wstring> Announcements::texts;
std::vector<DWORD> Announcements::contexts;

// ---- Identity ----

TEST(ContractIdentity, EveryDocumentedIdentifierReachesTheLiveObject) {
  Ref<IUnknown> object;
  ASSERT_EQ(CreateFromModule(kFilterClassText, IID_IUnknown, object.Put()), S_OK);

  // The four control-interface identifiers give one and the same pointer.
  void* first = nullptr;
  for (const wchar_t* text : kControlInterfaceTexts) {
    SCOPED_TRACE(Narrow(text));
    Ref<IUnknown> control;
    ASSERT_EQ(object->QueryInterface(FromText(text), control.Put()), S_OK);
    // Kept only for comparison and never dereferenced. Its own reference goes at the end of the
    // pass, while object keeps the instance alive.
    if (first == nullptr) first = control.Get();
    EXPECT_EQ(control.Get(), first);
  }

  Ref<IPersist> persist;
  ASSERT_EQ(object->QueryInterface(IID_IPersist, persist.Put()), S_OK);
  CLSID reported = {};
  ASSERT_EQ(persist->GetClassID(&reported), S_OK);
  EXPECT_TRUE(IsEqualCLSID(reported, FromText(kFilterClassText)));

  Ref<ISpecifyPropertyPages> specify;
  ASSERT_EQ(object->QueryInterface(IID_ISpecifyPropertyPages, specify.Put()), S_OK);
  CAUUID pages = {};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(pages.pElems[0], FromText(kPageClassText)));
  // GetPages hands over an array from the COM task allocator, and the caller has to free it.
  CoTaskMemFree(pages.pElems);

  // A neighbouring identifier is no control interface.
  IID neighbour = FromText(kControlInterfaceTexts[3]);
  // Flips two bits of one byte, so the identifier differs from the fourth one as little as a
  // mistyped digit would. An implementation that compared only part of the GUID would answer it.
  neighbour.Data4[1] ^= 0x06;
  Ref<IUnknown> none;
  EXPECT_EQ(object->QueryInterface(neighbour, none.Put()), E_NOINTERFACE);
}

// The platform's interfaces a host saves a graph and sets a sink's mode
// through, by their documented identifiers, and the values they speak.
TEST(ContractIdentity, PersistStreamAndFileSinkTwoWithTheirDocumentedValues) {
  // Typed in as text and not taken from the headers' IID constants, so the test also holds if a
  // header should differ from the documentation.
  const wchar_t* const persistStreamText = L"{00000109-0000-0000-C000-000000000046}";
  const wchar_t* const fileSinkText = L"{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}";
  const wchar_t* const fileSink2Text = L"{00855B90-CE1B-11D0-BD4F-00A0C911CE86}";
  Ref<IUnknown> object;
  ASSERT_EQ(CreateFromModule(kFilterClassText, IID_IUnknown, object.Put()), S_OK);

  Ref<IPersistStream> persist;
  ASSERT_EQ(object->QueryInterface(FromText(persistStreamText), persist.Put()), S_OK);
  CLSID reported = {};
  ASSERT_EQ(persist->GetClassID(&reported), S_OK);
  EXPECT_TRUE(IsEqualCLSID(reported, FromText(kFilterClassText)));

  Ref<IFileSinkFilter> sink;
  Ref<IFileSinkFilter2> sink2;
  ASSERT_EQ(object->QueryInterface(FromText(fileSinkText), sink.Put()), S_OK);
  ASSERT_EQ(object->QueryInterface(FromText(fileSink2Text), sink2.Put()), S_OK);
  // Starts at 0 so that the expected 1 must come from the object. It is read before any SetMode
  // call and therefore shows the default mode.
  DWORD mode = 0;
  ASSERT_EQ(sink2->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, 1u);                                             // AM_FILE_OVERWRITE
  // The literal is unsigned while HRESULT is signed, hence the cast, here and at the other
  // typed-in codes.
  EXPECT_EQ(sink2->SetMode(2), static_cast<HRESULT>(0x80070057));  // E_INVALIDARG
  ASSERT_EQ(sink2->SetMode(0), S_OK);

  // Mode 0 keeps a named file that exists: 0x80070050, ERROR_FILE_EXISTS.
  RemoveTree(kScratch);
  ASSERT_TRUE(CreateDirectoryW(kScratch, nullptr));
  const std::wstring path = std::wstring(kScratch) + L"\\kept.ts";
  ASSERT_TRUE(tams::test::WriteAll(path, "kept"));
  Ref<IDocumentedControl> control;
  ASSERT_EQ(object->QueryInterface(FromText(kControlInterfaceTexts[3]), control.Put()), S_OK);
  // Naming an existing file succeeds even in mode 0, because SetFileName does not open it. The
  // refusal comes from RestartWriting, which is where the file would be created. The mode was set
  // through sink2 and takes effect through control, since both belong to the same object.
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  EXPECT_EQ(control->RestartWriting(), static_cast<HRESULT>(0x80070050));
  ASSERT_EQ(control->StopWriting(), S_OK);
  // Had the file been opened for writing after all, its four bytes would have been replaced by the
  // marker or cut off.
  EXPECT_TRUE(FileHolds(path, "kept"));
  RemoveTree(kScratch);
}

// A malloc spy that makes the next task-memory allocation fail.
class CFailingSpy : public IMallocSpy {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
      *ppv = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the spy lives on the test's stack: no Release may delete it,
  // and the test ends its use with CoRevokeMallocSpy.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T request) override { return request; }
  STDMETHODIMP_(void*) PostAlloc(void* actual) override {
    // The exchange reads and clears the flag in one step, so exactly one allocation fails per
    // arming, even if another thread allocates at the same moment. Later allocations pass through
    // unchanged.
    if (InterlockedExchange(&armed, 0) != 0) return nullptr;  // the block is left behind
    return actual;
  }
  STDMETHODIMP_(void*) PreFree(void* request, BOOL) override { return request; }
  STDMETHODIMP_(void) PostFree(BOOL) override {}
  // A spy has to hand back the block to work on through actual as well as the size. Both go
  // through unchanged here, as in the other hooks.
  STDMETHODIMP_(SIZE_T) PreRealloc(void* request, SIZE_T bytes, void** actual, BOOL) override {
    *actual = request;
    return bytes;
  }
  STDMETHODIMP_(void*) PostRealloc(void* actual, BOOL) override { return actual; }
  STDMETHODIMP_(void*) PreGetSize(void* request, BOOL) override { return request; }
  STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  STDMETHODIMP_(void*) PreDidAlloc(void* request, BOOL) override { return request; }
  STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  STDMETHODIMP_(void) PreHeapMinimize() override {}
  STDMETHODIMP_(void) PostHeapMinimize() override {}
  // Set to 1 to make the next allocation fail; PostAlloc sets it back to 0.
  LONG armed = 0;
};

TEST(ContractIdentity, GetPagesWithoutMemoryLeavesNoCountAndNoArray) {
  Ref<ISpecifyPropertyPages> specify;
  // The object is created before the spy is registered, so the forced failure can only hit an
  // allocation made later.
  ASSERT_EQ(CreateFromModule(kFilterClassText, IID_ISpecifyPropertyPages, specify.Put()), S_OK);
  CFailingSpy spy;
  ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
  // Starts with a false count and a false pointer, so the test sees whether GetPages clears both
  // on failure. A structure of zeros would pass even if GetPages never touched it.
  CAUUID pages = {7, reinterpret_cast<GUID*>(1)};
  spy.armed = 1;
  const HRESULT hr = specify->GetPages(&pages);
  // Disarmed at once, in case GetPages made no allocation. Otherwise the failure would hit
  // whatever allocates next. The result is kept in hr so that the checks, which may allocate
  // themselves, run after the spy is revoked.
  spy.armed = 0;
  CoRevokeMallocSpy();
  EXPECT_EQ(hr, static_cast<HRESULT>(0x8007000E));  // E_OUTOFMEMORY
  EXPECT_EQ(pages.cElems, 0u);
  EXPECT_EQ(pages.pElems, nullptr);
}

TEST(ContractIdentity, ClassFactoriesOfBothClasses) {
  struct Case {
    const wchar_t* classText;
    REFIID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {kFilterClassText, IID_IClassFactory, S_OK},
      {kFilterClassText, IID_IUnknown, S_OK},
      {kPageClassText, IID_IClassFactory, S_OK},
      {kFilterClassText, IID_IPersist, static_cast<HRESULT>(0x80004002)},  // E_NOINTERFACE
      {L"{0F5C4D1E-2B3A-4C5D-8E9F-A0B1C2D3E4F5}", IID_IClassFactory,
       static_cast<HRESULT>(0x80040111)},  // CLASS_E_CLASSNOTAVAILABLE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.classText));
    // A non-null start value shows that the failing cases really write a null pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(Module().getClassObject(FromText(c.classText), c.iid, &p), c.expected);
    if (c.expected == S_OK) {
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
}

// Both classes can be aggregated, and an aggregator may ask only for the
// inner object's own IUnknown: any other interface is E_NOINTERFACE with a
// null pointer, never CLASS_E_NOAGGREGATION, which would say that the class
// cannot be aggregated at all.
TEST(ContractIdentity, AggregatedCreationAsksForIUnknownOnly) {
  const IID fourth = FromText(kControlInterfaceTexts[3]);
  const IID sink = FromText(L"{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");  // IFileSinkFilter
  struct Case {
    const wchar_t* classText;
    // A pointer, since two of the identifiers are local variables. They are declared before the
    // table and so outlive it.
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {kFilterClassText, &IID_IUnknown, S_OK},
      {kFilterClassText, &fourth, static_cast<HRESULT>(0x80004002)},  // E_NOINTERFACE
      {kFilterClassText, &IID_IBaseFilter, static_cast<HRESULT>(0x80004002)},
      {kFilterClassText, &IID_IPersist, static_cast<HRESULT>(0x80004002)},
      {kFilterClassText, &sink, static_cast<HRESULT>(0x80004002)},
      {kFilterClassText, &IID_IPropertyPage, static_cast<HRESULT>(0x80004002)},
      {kPageClassText, &IID_IUnknown, S_OK},
      {kPageClassText, &IID_IPropertyPage, static_cast<HRESULT>(0x80004002)},
      {kPageClassText, &IID_IBaseFilter, static_cast<HRESULT>(0x80004002)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << Narrow(c.classText) << " " << (c.expected == S_OK ? "IUnknown" : "another"));
    // A new outer object for each case, so its count starts afresh. An aggregated object must not
    // hold a reference on its outer object, as the two would then keep each other alive; the count
    // therefore has to be 1 after creation.
    tams::documented::COuter outer;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateFromModule(c.classText, &outer, *c.iid, &p), c.expected);
    EXPECT_EQ(outer.count, 1) << "the outer object was not counted";
    if (c.expected != S_OK) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    outer.inner = static_cast<IUnknown*>(p);
    // Creation returned the inner object's own IUnknown with one reference. A result of 0 shows
    // that this pointer has a count of its own and does not pass Release on to the outer object.
    EXPECT_EQ(outer.inner->Release(), 0u);
  }
}

TEST(ContractIdentity, PageConnectsThroughTheFourthIdentifierAndNamesItsTitle) {
  Ref<IUnknown> object;
  ASSERT_EQ(CreateFromModule(kFilterClassText, IID_IUnknown, object.Put()), S_OK);
  Ref<IPropertyPage> page;
  ASSERT_EQ(CreateFromModule(kPageClassText, IID_IPropertyPage, page.Put()), S_OK);
  // The page is given only the IUnknown, so it has to query for the control interface itself. S_OK
  // therefore stands for a successful connection.
  IUnknown* objects[] = {object.Get()};
  EXPECT_EQ(page->SetObjects(1, objects), S_OK);
  PROPPAGEINFO info = {};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Tamsolite FileWrite Filter");
  // The caller owns the three strings. CoTaskMemFree accepts null, so texts the page does not
  // supply need no test.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  // A count of 0 tells the page to let go of the object it was given.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}

// ---- The filter and its pin ----

TEST(ContractFilter, OneInputPinNamedInput) {
  Ref<IBaseFilter> filter;
  ASSERT_EQ(CreateFromModule(kFilterClassText, IID_IBaseFilter, filter.Put()), S_OK);
  Ref<IPin> pin;
  ASSERT_EQ(filter->FindPin(L"Input", reinterpret_cast<IPin**>(pin.Put())), S_OK);
  PIN_INFO info = {};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Input");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo returns the filter pointer with a reference added, which the caller has to
  // release.
  if (info.pFilter != nullptr) info.pFilter->Release();
  Ref<IPin> other;
  // Differs from the real name only in its first letter, so this shows that pin names are compared
  // with regard to case.
  EXPECT_EQ(filter->FindPin(L"input", reinterpret_cast<IPin**>(other.Put())),
            static_cast<HRESULT>(0x80040216));  // VFW_E_NOT_FOUND

  Ref<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.Put())), S_OK);
  IPin* each[2] = {};
  ULONG fetched = 0;
  // Asks for two pins where there is one. S_FALSE means fewer were delivered than asked for, and
  // fetched then says how many entries of each are valid and need a Release.
  EXPECT_EQ(pins->Next(2, each, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  for (ULONG i = 0; i < fetched; ++i) each[i]->Release();
}

// ---- Registration ----

std::wstring RegText(const std::wstring& key, const wchar_t* value) {
  WCHAR data[600];
  DWORD bytes = sizeof(data);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &bytes) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  return data;
}

bool KeyExists(const std::wstring& key) {
  HKEY h = nullptr;
  // Any failure to open the key counts as absent, including refused access.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// Other tests of the run rely on the registration: it is restored.
class ContractRegistration : public testing::Test {
 protected:
  void SetUp() override { wasRegistered = KeyExists(filterKey); }
  void TearDown() override {
    // gtest runs this after a failed ASSERT too, so a test that stops between registering and
    // unregistering still leaves the state SetUp found.
    wasRegistered ? Module().registerServer() : Module().unregisterServer();
  }
  const std::wstring filterKey = std::wstring(L"CLSID\\") + kFilterClassText;
  const std::wstring pageKey = std::wstring(L"CLSID\\") + kPageClassText;
  bool wasRegistered = false;
};

TEST_F(ContractRegistration, WritesTheDocumentedEntriesAndRemovesThem) {
  ASSERT_EQ(Module().registerServer(), S_OK);
  const struct {
    std::wstring key;
    const wchar_t* value;
    std::wstring expected;
  } entries[] = {
      {filterKey, nullptr, L"TamsDump"},
      {filterKey + L"\\InprocServer32", L"ThreadingModel", L"Both"},
      {pageKey, nullptr, L"TamsDumpPage"},
      {pageKey + L"\\InprocServer32", L"ThreadingModel", L"Both"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(Narrow(e.key));
    EXPECT_EQ(RegText(e.key, e.value), e.expected);
  }
  for (const std::wstring& key : {filterKey, pageKey}) {
    const std::wstring server = RegText(key + L"\\InprocServer32", nullptr);
    // Windows paths do not distinguish case, so the registered path and the loaded one are
    // compared without it.
    EXPECT_EQ(lstrcmpiW(server.c_str(), Module().path.c_str()), 0) << Narrow(server);
  }

  const MapperRecord record = FindInMapper(0x00200000);
  EXPECT_EQ(record.listed, 1);
  EXPECT_EQ(record.merit, 0x00200000u);  // MERIT_DO_NOT_USE
  EXPECT_EQ(record.pins, 1u);
  EXPECT_EQ(record.pinFlags, 0u);  // not rendered, not output, no zero or many instances
  EXPECT_EQ(record.pinTypes, 1u);
  // The same query with a limit one higher finds nothing, which shows the number passed is a lower
  // bound on merit and that the filter lies exactly on 0x00200000.
  EXPECT_EQ(FindInMapper(0x00200001).listed, 0);

  // COM creates the filter by its documented class through the registration.
  Ref<IUnknown> created;
  EXPECT_EQ(CoCreateInstance(FromText(kFilterClassText), nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, created.Put()),
            S_OK);
  // The object goes before its class is unregistered, so nothing created through the registration
  // is left when the entries are removed.
  created.Reset();

  ASSERT_EQ(Module().unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(filterKey));
  EXPECT_FALSE(KeyExists(pageKey));
  EXPECT_EQ(FindInMapper(0x00200000).listed, 0);
  EXPECT_EQ(Module().unregisterServer(), S_OK);  // nothing registered: still success
}

// ---- The page's dialog and strings ----

// Reads a classic dialog template: header, then DWORD-aligned items.
class CTemplateReader {
 public:
  // Keeps the start of the template as well as the read position, because alignment is counted
  // from the start. Each read moves the position on, so the fields must be read once each and in
  // their stored order.
  explicit CTemplateReader(const BYTE* data) : m_p(data), m_start(data) {}
  DWORD Dword() {
    DWORD v;
    // Copied byte by byte and not read through a DWORD pointer, since the position may not be a
    // multiple of 4.
    std::memcpy(&v, m_p, 4);
    m_p += 4;
    return v;
  }
  WORD Word() {
    WORD v;
    std::memcpy(&v, m_p, 2);
    m_p += 2;
    return v;
  }
  short Short() { return static_cast<short>(Word()); }
  std::wstring Text() {
    std::wstring text;
    // The terminating zero is consumed but not stored, so the position afterwards is at the next
    // field. An empty text takes exactly one word.
    for (WORD c = Word(); c != 0; c = Word()) text.push_back(static_cast<wchar_t>(c));
    return text;
  }
  // A name or an ordinal: 0xFFFF followed by the number.
  std::wstring NameOrOrdinal() {
    WORD first;
    // Looks at the first word without moving on. For 0xFFFF both that word and the number are
    // consumed, giving for example "#129". Anything else is read again as the start of a text, and
    // a zero word becomes the empty string, which is how an absent menu or class appears.
    std::memcpy(&first, m_p, 2);
    if (first == 0xFFFF) {
      Word();
      return L"#" + std::to_wstring(Word());
    }
    return Text();
  }
  void AlignDword() {
    while ((m_p - m_start) % 4 != 0) ++m_p;
  }
  void Skip(std::size_t bytes) { m_p += bytes; }

 private:
  const BYTE* m_p;
  const BYTE* m_start;
};

TEST(ContractPage, DialogTemplateAndTitleString) {
  HRSRC found =
      FindResourceW(Module().handle, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(5));  // RT_DIALOG
  ASSERT_NE(found, nullptr);
  // The resource is part of the loaded module's image, so the pointer stays valid while the module
  // is loaded and needs no freeing.
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(Module().handle, found)));
  ASSERT_NE(data, nullptr);
  CTemplateReader t(data);
  EXPECT_EQ(t.Dword(), 0x40000040u);  // WS_CHILD | DS_SETFONT, classic form
  EXPECT_EQ(t.Dword(), 0u);
  const WORD count = t.Word();
  // Fatal, unlike the checks around it: the loop below reads 17 items, and with another count it
  // would run past the template or leave items unread.
  ASSERT_EQ(count, 17);
  EXPECT_EQ(t.Short(), 0);
  EXPECT_EQ(t.Short(), 0);
  EXPECT_EQ(t.Short(), 206);
  EXPECT_EQ(t.Short(), 181);
  EXPECT_EQ(t.NameOrOrdinal(), L"");  // no menu
  EXPECT_EQ(t.NameOrOrdinal(), L"");  // default class
  EXPECT_EQ(t.Text(), L"");           // empty caption
  // Point size and typeface follow the caption only because DS_SETFONT is among the style bits
  // checked above. Without that bit the items would begin here.
  EXPECT_EQ(t.Word(), 10);
  EXPECT_EQ(t.Text(), L"System");

  // The predefined control classes, named or by their atoms.
  const std::wstring button = L"BUTTON", edit = L"EDIT", label = L"STATIC", list = L"LISTBOX";
  // Reads the next class field and brings both allowed spellings to one form: "#129" becomes
  // "EDIT", and a written name is put in upper case. A resource compiler may store either, so the
  // table below holds only names.
  auto windowClass = [&t]() {
    std::wstring name = t.NameOrOrdinal();
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    const struct {
      const wchar_t* atom;
      const wchar_t* name;
    } atoms[] = {
        {L"#128", L"BUTTON"}, {L"#129", L"EDIT"}, {L"#130", L"STATIC"}, {L"#131", L"LISTBOX"}};
    for (const auto& a : atoms) {
      if (name == a.atom) return std::wstring(a.name);
    }
    return name;
  };
  const struct {
    WORD id;
    std::wstring windowClass;
    std::wstring caption;
    DWORD style;
    short x, y, cx, cy;
  } controls[17] = {
      {1000, edit, L"", 0x50810080, 59, 10, 111, 12},
      {1001, button, L"...", 0x50010000, 173, 10, 18, 11},
      {1003, edit, L"", 0x50810082, 60, 28, 79, 12},
      {1002, list, L"", 0x50A10101, 19, 117, 168, 27},
      {65535, label, L"File Name:", 0x50020000, 18, 11, 37, 8},
      {65535, button, L"", 0x50000007, 8, 99, 189, 77},
      {65535, label, L"File List:", 0x50020000, 22, 107, 64, 8},
      {65535, label, L"KB", 0x50020000, 143, 30, 17, 9},
      {65535, label, L"Seg length:", 0x50020000, 18, 28, 40, 9},
      {65535, button, L"", 0x50000007, 8, 2, 190, 69},
      {1005, button, L"Auto change disk", 0x50010003, 18, 57, 69, 12},
      {1006, button, L"Divide into segments", 0x50010003, 18, 46, 89, 10},
      {1008, button, L"PAUSE", 0x50010000, 152, 80, 41, 12},
      {1009, button, L"flush cache to disk file immediately", 0x50010003, 18, 80, 133, 12},
      {65535, button, L"", 0x50000007, 8, 71, 189, 26},
      {1010, button, L"StopWritting", 0x50010000, 27, 157, 46, 10},
      {1011, button, L"RestartWritting", 0x50010000, 81, 156, 53, 12},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.id);
    // The number alone does not tell the items apart, as the labels and the untitled frames share
    // 65535, which is -1 as a WORD. The caption is therefore traced too.
    SCOPED_TRACE(Narrow(c.caption));
    // Every item starts on a DWORD boundary, while the texts before it end on any word. From
    // offset 50, for example, reading moves on to 52.
    t.AlignDword();
    EXPECT_EQ(t.Dword(), c.style);
    EXPECT_EQ(t.Dword(), 0u);
    EXPECT_EQ(t.Short(), c.x);
    EXPECT_EQ(t.Short(), c.y);
    EXPECT_EQ(t.Short(), c.cx);
    EXPECT_EQ(t.Short(), c.cy);
    EXPECT_EQ(t.Word(), c.id);
    EXPECT_EQ(windowClass(), c.windowClass);
    EXPECT_EQ(t.NameOrOrdinal(), c.caption);
    t.Skip(t.Word());  // creation data
  }

  WCHAR title[64] = {};
  EXPECT_GT(LoadStringW(Module().handle, 1, title, 64), 0);
  EXPECT_STREQ(title, L"Tamsolite FileWrite Filter");
}

// ---- Recording: marker, flag bits, status texts ----

class ContractRecording : public testing::Test {
 protected:
  void SetUp() override {
    RemoveTree(kScratch);
    Announcements::Clear();
    CreateControl(&control);
    // A fatal failure inside CreateControl returns only from that helper, so the pointer has to be
    // checked here before it is used.
    ASSERT_TRUE(control);
    ASSERT_EQ(control->QueryInterface(IID_IBaseFilter, filter.Put()), S_OK);
    // The context is any recognisable number. The object has to hand it back with each text, which
    // a test below compares.
    ASSERT_EQ(control->SetNotifyCallbackEx(&Announcements::Record, 0xC0FFEE), S_OK);
  }
  void TearDown() override {
    control.Reset();
    filter.Reset();
    RemoveTree(kScratch);
  }
  // Sets the destination and starts a recording into it, as a host does
  // while the graph keeps running.
  void Start(const std::wstring& path) {
    ASSERT_EQ(control->SetFileName(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(control->RestartWriting(), S_OK);
    feed.Open(filter.Get());
  }

  Ref<IDocumentedControl> control;
  Ref<IBaseFilter> filter;
  CSampleFeed feed;
};

TEST_F(ContractRecording, NewFileHoldsTheNineByteMarkerUntilDataOverwritesIt) {
  // The files are read once the object has let them go: it opens them
  // unshared.
  const std::wstring path = std::wstring(kScratch) + L"\\sub\\marker.ts";
  // SetUp removed the whole scratch tree, so neither the directory nor its subdirectory exists.
  // Starting the recording has to create both.
  Start(path);
  ULONGLONG inFile = 0, total = 0;
  control->GetByteCounts(&inFile, &total);
  // The marker counts as bytes in the file but not in the total, which counts delivered data only.
  EXPECT_EQ(inFile, 9u);
  EXPECT_EQ(total, 0u);
  ASSERT_EQ(control->StopWriting(), S_OK);
  EXPECT_TRUE(FileHolds(path, std::string("tamsolite", 9)));

  Start(path);
  const std::string data = Pattern(1000, 'm');
  EXPECT_EQ(feed.Deliver(data), S_OK);
  control->GetByteCounts(&inFile, &total);
  // The figure keeps the marker's 9 bytes although the data is written over them: 9 + 1000 = 1009.
  // The closed file holds only the 1000 bytes of data.
  EXPECT_EQ(inFile, 1009u);
  EXPECT_EQ(total, 1000u);
  ASSERT_EQ(control->StopWriting(), S_OK);
  EXPECT_TRUE(FileHolds(path, data));
}

TEST_F(ContractRecording, WithoutTheSegmentBitTheLimitFinishesWithF) {
  const std::wstring path = std::wstring(kScratch) + L"\\finish.ts";
  ASSERT_EQ(control->SetWriteFlags(0, nullptr), S_OK);
  Start(path);
  ULONGLONG effective = 0;
  // Set after Start on purpose: without bit 1, SetFileName replaces a requested length, so a value
  // set earlier would be lost.
  ASSERT_EQ(control->SetSegmentLength(1, &effective), S_OK);
  EXPECT_EQ(effective, 1u);
  const std::string first = Pattern(1000, 'f');
  EXPECT_EQ(feed.Deliver(first), S_OK);
  EXPECT_EQ(feed.Deliver(Pattern(100, 'g')), S_OK);  // 1100 bytes reach 1 KB
  EXPECT_EQ(feed.Deliver(Pattern(100, 'h')), S_OK);  // raised once
  EXPECT_EQ(Announcements::texts, std::vector<std::wstring>{L"F"});
  EXPECT_EQ(Announcements::contexts, std::vector<DWORD>{0xC0FFEE});
  ASSERT_EQ(control->StopWriting(), S_OK);
  // The first 1000 bytes stay below 1024 and are written. The second sample would reach the limit,
  // so it and the third are accepted with S_OK but not stored.
  EXPECT_TRUE(FileHolds(path, first));
}

TEST_F(ContractRecording, BitOneDividesIntoNumberedSegments) {
  // With bit 1 the request survives SetFileName; without it, it does not.
  ASSERT_EQ(control->SetWriteFlags(0, nullptr), S_OK);
  ASSERT_EQ(control->SetSegmentLength(12345, nullptr), S_OK);
  ASSERT_EQ(control->SetFileName((std::wstring(kScratch) + L"\\a.ts").c_str(), nullptr), S_OK);
  ULONGLONG kb = 0;
  ASSERT_EQ(control->GetSegmentLength(&kb), S_OK);
  // Without bit 1, SetFileName puts the length it works out from the volume in place of the
  // request, so 12345 must be gone.
  EXPECT_NE(kb, 12345u);

  ASSERT_EQ(control->SetWriteFlags(1, nullptr), S_OK);
  ASSERT_EQ(control->SetSegmentLength(1, nullptr), S_OK);
  const std::wstring path = std::wstring(kScratch) + L"\\seg.ts";
  Start(path);
  ASSERT_EQ(control->GetSegmentLength(&kb), S_OK);
  EXPECT_EQ(kb, 1u);

  const std::string a = Pattern(1000, 'a'), b = Pattern(1000, 'b'), c = Pattern(1000, 'c');
  // Each file takes one sample: 1000 bytes fit below 1024, while 1000 more would pass it. So b
  // opens the first numbered segment and c the second, and the sample that triggers the change
  // goes whole into the new file.
  for (const std::string* data : {&a, &b, &c}) EXPECT_EQ(feed.Deliver(*data), S_OK);
  // Only the numbered segments are announced, each with its full path. The first file keeps the
  // name the host gave it and causes no text.
  EXPECT_EQ(Announcements::texts, (std::vector<std::wstring>{L"c:\\tamscontract\\seg_1.ts",
                                                             L"c:\\tamscontract\\seg_2.ts"}));
  ASSERT_EQ(control->StopWriting(), S_OK);
  EXPECT_TRUE(FileHolds(path, a));
  EXPECT_TRUE(FileHolds(std::wstring(kScratch) + L"\\seg_1.ts", b));
  EXPECT_TRUE(FileHolds(std::wstring(kScratch) + L"\\seg_2.ts", c));
}

TEST_F(ContractRecording, UndefinedBitsAreStoredAndChangeNothing) {
  ASSERT_EQ(control->SetWriteFlags(16 | 0x80000000u, nullptr), S_OK);
  DWORD flags = 0;
  ASSERT_EQ(control->GetWriteFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0x80000010u);
  ASSERT_EQ(control->SetSegmentLength(12345, nullptr), S_OK);
  ASSERT_EQ(control->SetFileName((std::wstring(kScratch) + L"\\b.ts").c_str(), nullptr), S_OK);
  ULONGLONG kb = 0;
  ASSERT_EQ(control->GetSegmentLength(&kb), S_OK);
  EXPECT_NE(kb, 12345u) << "no segment bit among them";
  ASSERT_EQ(control->SetWriteFlagsA(4, "any text"), S_OK);
  ASSERT_EQ(control->GetWriteFlags(&flags), S_OK);
  // The flags are replaced and not combined: nothing of 0x80000010 remains after setting 4.
  EXPECT_EQ(flags, 4u);
}

// Bit 8 lets readers that allow write sharing open every file while it is
// written; writers stay refused with a sharing violation (32), as every
// reader is without the bit.
TEST_F(ContractRecording, BitEightLetsReadersInAndKeepsWritersOut) {
  const std::wstring path = std::wstring(kScratch) + L"\\shared.ts";
  // Tries to open the file while the recording holds it and returns whether that worked. It allows
  // read and write sharing itself, because a reader that refused write sharing would conflict with
  // the writer already there whatever the object permits. The error is read before CloseHandle,
  // which could change it.
  const auto open = [&](DWORD access, DWORD* error) {
    SetLastError(0);
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    *error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return h != INVALID_HANDLE_VALUE;
  };
  for (DWORD flags : {DWORD{0}, DWORD{8}}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(control->SetWriteFlags(flags, nullptr), S_OK);
    DWORD reported = 0;
    ASSERT_EQ(control->GetWriteFlags(&reported), S_OK);
    EXPECT_EQ(reported, flags);
    // The second pass records into the same path again. The default mode overwrites, so the file
    // left by the first pass is no obstacle.
    Start(path);
    DWORD error = 0;
    EXPECT_EQ(open(GENERIC_READ, &error), flags == 8);
    if (flags == 0) {
      EXPECT_EQ(error, 32u);  // ERROR_SHARING_VIOLATION
    }
    EXPECT_FALSE(open(GENERIC_WRITE, &error));
    EXPECT_EQ(error, 32u);
    ASSERT_EQ(control->StopWriting(), S_OK);
  }
}

// ---- The reserve, on a real small volume ----

// f: is a 48 MiB tmpfs that prefix.sh mounts as root. A filler file brings
// the bytes available there to an exact figure.
class ContractFullVolume : public ContractRecording {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp before the base class has created anything. gtest still calls TearDown
    // afterwards, which therefore tests the same marker first.
    if (!DriveMarker("f.tmpfs")) GTEST_SKIP() << "f: needs root to be a 48 MiB tmpfs";
    RemoveTree(L"f:\\contract");
    ContractRecording::SetUp();
  }
  void TearDown() override {
    if (!DriveMarker("f.tmpfs")) return;
    ContractRecording::TearDown();
    RemoveTree(L"f:\\contract");
  }
  // Leaves exactly `target` bytes available on f:, or fails.
  ::testing::AssertionResult FillTo(std::uint64_t target) {
    CreateDirectoryW(L"f:\\contract", nullptr);
    // The old filler goes first, so the reading below shows the room without it. Files a recording
    // has left or still holds open do count, and the new filler becomes smaller by their blocks.
    DeleteFileW(L"f:\\contract\\filler");
    const std::uint64_t now = Available(L"f:");
    // Comes before the subtraction below, which is unsigned and would wrap to a huge size.
    if (now < target) return testing::AssertionFailure() << "f: has only " << now;
    HANDLE file =
        CreateFileW(L"f:\\contract\\filler", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return testing::AssertionFailure() << "no filler";
    std::string chunk(1 << 20, 'x');
    // Writes the surplus in pieces of up to 1 MiB. With all 48 MiB free and a target of 41947136,
    // the surplus is 8384512 bytes: seven full pieces and one of 1044480.
    for (std::uint64_t left = now - target; left > 0;) {
      const DWORD part = static_cast<DWORD>(left < chunk.size() ? left : chunk.size());
      DWORD done = 0;
      // A failed or empty write only ends the loop. Whether the target was met is decided by the
      // new reading below, which also catches targets that are not a whole number of the volume's
      // blocks.
      if (!WriteFile(file, chunk.data(), part, &done, nullptr) || done == 0) break;
      left -= done;
    }
    CloseHandle(file);
    const std::uint64_t after = Available(L"f:");
    if (after != target) return testing::AssertionFailure() << "f: has " << after;
    return testing::AssertionSuccess();
  }
};

TEST_F(ContractFullVolume, SegmentLengthIsTheKilobytesAboveFortyMebibytes) {
  // The length is (available - 41943040) / 1024: 1048576 bytes above the reserve give 1024 KB and
  // 4096 give 4. At the reserve and below it the answer is 0 and must not wrap around.
  const struct {
    std::uint64_t available;
    ULONGLONG kb;
  } cases[] = {
      {41943040 + 1048576, 1024},
      {41943040 + 4096, 4},
      {41943040, 0},
      {41943040 - 4096, 0},
  };
  ASSERT_EQ(control->SetWriteFlags(0, nullptr), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    ASSERT_TRUE(FillTo(c.available));
    // The volume has to be filled before this call, since this is where the length is worked out.
    // No recording starts, so no file takes room away between the cases.
    ASSERT_EQ(control->SetFileName(L"f:\\contract\\free.ts", nullptr), S_OK);
    // A value none of the cases expects, so a call that leaves it untouched is noticed.
    ULONGLONG kb = 99;
    ASSERT_EQ(control->GetSegmentLength(&kb), S_OK);
    EXPECT_EQ(kb, c.kb);
  }
}

// What a host hears from the fifth version's events, kind and file.
struct HeardEvents {
  // One entry per event in each of the three vectors, in the order the events arrive.
  std::vector<std::pair<DWORD, std::wstring>> events;
  std::vector<HRESULT> results;
  std::vector<ULONGLONG> fileBytes;
  static void CALLBACK Record(const DocumentedEvent* event, void* context) {
    // This callback carries a pointer as its context, so each test can keep its own record on the
    // stack and needs no statics. The record must live until Unadvise.
    auto* heard = static_cast<HeardEvents*>(context);
    heard->events.emplace_back(event->kind, event->path);
    heard->results.push_back(event->hr);
    heard->fileBytes.push_back(event->fileBytes);
  }
};

TEST_F(ContractFullVolume, NoRoomWithoutBitTwoIsCAndWithItTheNextDrive) {
  Ref<IDocumentedControl5> fifth;
  ASSERT_EQ(control->QueryInterface(FromText(kControl5Text), fifth.Put()), S_OK);
  // The fifth interface extends the others in the same object, so it must be the very same address
  // and not merely the same object.
  EXPECT_EQ(static_cast<void*>(fifth.Get()), static_cast<void*>(control.Get()));
  HeardEvents heard;
  DWORD cookie = 0;
  ASSERT_EQ(fifth->Advise(&HeardEvents::Record, &heard, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // 1 MiB above the reserve, so that the recording can begin with room to spare before the volume
  // is filled further.
  ASSERT_TRUE(FillTo(41943040 + 1024 * 1024));
  ASSERT_EQ(control->SetWriteFlags(1, nullptr), S_OK);
  ASSERT_EQ(control->SetSegmentLength(1, nullptr), S_OK);
  Start(L"f:\\contract\\full.ts");
  ASSERT_TRUE(FillTo(41943040));  // the volume fills while recording

  // Room test: 0 KB above the reserve, and no move allowed.
  EXPECT_EQ(feed.Deliver(Pattern(2000, 'c')), S_OK);
  EXPECT_EQ(feed.Deliver(Pattern(100, 'd')), S_OK);
  EXPECT_EQ(Announcements::texts, std::vector<std::wstring>{L"C"});
  ASSERT_EQ(control->StopWriting(), S_OK);
  EXPECT_TRUE(FileHolds(L"f:\\contract\\full.ts", std::string("tamsolite", 9)));
  // The same as events: the file, the "C" where it is sent, the close.
  const std::vector<std::pair<DWORD, std::wstring>> expected = {
      {tams::documented::kEventOpened, L"f:\\contract\\full.ts"},
      {tams::documented::kEventNoRoom, L"f:\\contract\\full.ts"},
      {tams::documented::kEventClosed, L"f:\\contract\\full.ts"},
  };
  EXPECT_EQ(heard.events, expected);
  // All three events report 9 bytes, the marker alone, because no sample reached the file.
  EXPECT_EQ(heard.fileBytes, (std::vector<ULONGLONG>{9, 9, 9}));
  EXPECT_EQ(heard.results, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
  ASSERT_EQ(fifth->Unadvise(cookie), S_OK);
  // The cookie is spent after the first Unadvise, so using it again has to be refused.
  EXPECT_EQ(fifth->Unadvise(cookie), tams::documented::kNoConnection);

  // Bit 2 lets the next segment go to the first drive with room, c:, into
  // its root directory.
  DeleteFileW(L"c:\\moved_1.ts");
  Announcements::Clear();
  ASSERT_EQ(control->SetWriteFlags(1 | 2, nullptr), S_OK);
  // The length of 1 KB set earlier still applies, since bit 1 was set then and is set now. That is
  // why one sample of 2000 bytes is enough to ask for the next segment.
  ASSERT_EQ(control->SetFileName(L"f:\\contract\\moved.ts", nullptr), S_OK);
  ASSERT_EQ(control->RestartWriting(), S_OK);
  const std::string data = Pattern(2000, 'e');
  EXPECT_EQ(feed.Deliver(data), S_OK);
  EXPECT_EQ(Announcements::texts, std::vector<std::wstring>{L"c:\\moved_1.ts"});
  ASSERT_EQ(control->StopWriting(), S_OK);
  EXPECT_TRUE(FileHolds(L"c:\\moved_1.ts", data));
  DeleteFileW(L"c:\\moved_1.ts");
}

// ---- The per-file ceiling, by version record and file system ----

struct VersionRow {
  const char* name;
  DWORD major, minor, platform;
  // Ceiling in KB for the file systems: other, FAT, FAT32, NTFS.
  ULONGLONG ceiling[4];
};

// In KB: 2097152 is 2 GiB and 4194304 is 4 GiB. The last, 2 to the power 42, is far above the room
// on these volumes, so the room decides there.
constexpr ULONGLONG k2G = 2097152, k4G = 4194304, kNone = 4398046511104ull;
const VersionRow kVersions[] = {
    {"win98", 4, 10, 1, {k4G, k2G, k4G, k4G}},           // code 4
    {"nt40", 4, 0, 2, {k4G, k2G, k4G, k4G}},             // code 5
    {"win2k", 5, 0, 2, {k4G, k2G, k4G, kNone}},          // code 7
    {"winxp", 5, 1, 2, {k4G, k2G, k4G, kNone}},          // code 8
    {"winxp64", 5, 2, 2, {k4G, k2G, k4G, kNone}},        // code 9
    {"default", 6, 1, 2, {kNone, kNone, kNone, kNone}},  // code 10
};

TEST(ContractCeiling, SegmentLengthWithoutSegmentsIsTheCeilingOrTheRoom) {
  const VersionRow* row = nullptr;
  for (const VersionRow& r : kVersions) {
    if (g_versionName == r.name) row = &r;
  }
  // A name without a row in the table fails here and is not silently treated as the default.
  ASSERT_NE(row, nullptr) << g_versionName;
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_TRUE(GetVersionExW(&version));
  // A precondition of the test: if the prefix did not give this program the expected version, a
  // wrong ceiling below would say nothing about the module.
  ASSERT_EQ(version.dwMajorVersion, row->major) << "the prefix's version record for this program";
  ASSERT_EQ(version.dwMinorVersion, row->minor);
  ASSERT_EQ(version.dwPlatformId, row->platform);

  const struct {
    const wchar_t* drive;
    int kind;  // 0 other, 1 FAT, 2 FAT32, 3 NTFS
    const char* marker;
  } volumes[] = {
      {L"c:", 3, nullptr},  // NTFS
      {L"d:", 0, nullptr},  // CDFS
      {L"w:", 1, "w.fat"},  // FAT image
      {L"x:", 2, "x.fat"},  // FAT32 image
  };
  Ref<IDocumentedControl> control;
  CreateControl(&control);
  ASSERT_TRUE(control);
  ASSERT_EQ(control->SetWriteFlags(0, nullptr), S_OK);
  for (const auto& v : volumes) {
    SCOPED_TRACE(Narrow(v.drive));
    if (v.marker != nullptr && !DriveMarker(v.marker)) continue;  // needs root and loop devices
    const std::wstring path = std::wstring(v.drive) + L"\\ceiling.ts";
    // The room may change meanwhile (other programs write to the host's
    // disk): the length lies between the figures before and after.
    const std::uint64_t before = Available(v.drive);
    ASSERT_EQ(control->SetFileName(path.c_str(), nullptr), S_OK);
    const std::uint64_t after = Available(v.drive);
    ULONGLONG kb = 0;
    ASSERT_EQ(control->GetSegmentLength(&kb), S_OK);
    auto roomKB = [](std::uint64_t bytes) -> ULONGLONG {
      // Unsigned arithmetic, so anything below the reserve has to be turned into 0 before the
      // subtraction.
      return bytes < 41943040 ? 0 : (bytes - 41943040) / 1024;
    };
    // Where the room decides, others writing to the host's disk may move it
    // by a little more than between the two readings; a ceiling below the
    // room is met exactly.
    const ULONGLONG slackKB = 65536;
    const ULONGLONG ceiling = row->ceiling[v.kind];
    const ULONGLONG least = std::min(roomKB(before), roomKB(after));
    // Example with a ceiling of 2097152: a room of 10000000 KB puts both bounds at 2097152, so the
    // ceiling must be met exactly. A room of 1000000 KB at both readings allows 934464 to 1065536.
    // A room within the slack makes the lower bound 0 and does not wrap.
    const ULONGLONG low = std::min(ceiling, least > slackKB ? least - slackKB : 0);
    const ULONGLONG high = std::min(ceiling, std::max(roomKB(before), roomKB(after)) + slackKB);
    EXPECT_GE(kb, low);
    EXPECT_LE(kb, high);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Removes gtest's own options from argv, so the module path is argv[1] wherever those options
  // stood. It therefore comes before the argument count is checked.
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [--version=NAME] [gtest options]\n", argv[0]);
    // 2 marks a run that never started, as opposed to the 1 that RUN_ALL_TESTS returns for failed
    // tests.
    return 2;
  }
  g_versionName = "default";
  for (int i = 2; i < argc; ++i) {
    // The 10 is the length of "--version=", both for the comparison and for the start of the name.
    // Given twice, the last one counts; other arguments are ignored.
    if (std::strncmp(argv[i], "--version=", 10) == 0) g_versionName = argv[i] + 10;
  }
  // Has to succeed before any test runs, since the tests reach the module's entry points, handle
  // and path through Module().
  if (!Module().Load(argv[1])) return 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The result is kept so that COM is closed afterwards. The tests hold their references in locals
  // and fixture members, which are gone by then.
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
