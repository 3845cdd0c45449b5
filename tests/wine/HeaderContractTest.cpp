// What a host compiling the public header gets: its identifiers, flag values
// and declarations equal the documented ones, typed in here as text, with
// this build's widths and calling conventions. The C form of the header is
// checked by a C translation unit beside this one, which also steers the
// real object, loaded from the module named by the first argument.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <initguid.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "include/TamsFileWrite.h"
#include "tests/support/Bytes.h"
#include "tests/support/WinFiles.h"
#include "tests/wine/HeaderContractC.h"

namespace {

using tams::test::Content;
using tams::test::Pattern;

GUID FromText(const wchar_t* text) {
  GUID guid = {};
  EXPECT_EQ(IIDFromString(text, &guid), S_OK);
  return guid;
}

TEST(HeaderContract, IdentifiersAreTheDocumentedOnes) {
  const struct {
    const GUID* declared;
    const wchar_t* documented;
  } cases[] = {
      {&CLSID_TamsFileWrite, L"{836335D0-EDB4-4577-92BB-35A93AECF575}"},
      {&CLSID_TamsFileWriteProperty, L"{1EF6A6E5-09C0-487B-9A47-1212F968D4FF}"},
      {&IID_ITamsFileWrite, L"{329F2EA7-3932-49F3-AE02-C380258925BC}"},
      {&IID_ITamsFileWrite2, L"{78304F7B-07C0-46F7-A07C-E803AAFEC650}"},
      {&IID_ITamsFileWrite3, L"{CF4BF9AD-5FA9-486E-ADEF-7D2AC70864F6}"},
      {&IID_ITamsFileWrite4, L"{89BD076C-41E9-473B-A01A-6EB574144A13}"},
      {&IID_ITamsFileWrite5, L"{2FCE89EB-BB6D-41C5-A384-AF8868D619AB}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.documented)));
    EXPECT_TRUE(IsEqualGUID(*c.declared, FromText(c.documented)));
  }
}

TEST(HeaderContract, FlagValues) {
  EXPECT_EQ(FW_FLAG_SEGMENT, 1u);
  EXPECT_EQ(FW_FLAG_AUTO_CHANGE_DISK, 2u);
  EXPECT_EQ(FW_FLAG_FLUSH, 4u);
  EXPECT_EQ(FW_FLAG_SHARE_READ, 8u);
  EXPECT_EQ(FW_FLAG_COALESCE, 0x10u);
  EXPECT_EQ(TAMS_RETAIN_FREE_SPACE, 1u);
  EXPECT_EQ(TAMS_CUT_AT_SYNC_POINT, 1u);
}

// The callback forms: a text, and a text with a 32-bit context.
void CALLBACK Simple(const WCHAR*) {}
void CALLBACK Extended(const WCHAR*, DWORD) {}

TEST(HeaderContract, CallbackFormsAndWidths) {
  FileWriteNotifyProc simple = &Simple;
  FileWriteNotifyExProc extended = &Extended;
  EXPECT_NE(simple, nullptr);
  EXPECT_NE(extended, nullptr);
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(ULONGLONG), 8u);
  EXPECT_EQ(sizeof(BOOL), 4u);
}

// This build's widths, from the platform's documentation: pointers of 4
// bytes in a 32-bit program, 8 in a 64-bit one; the image's machine; and
// whether the process runs under WoW64 (a 32-bit one in the 64-bit prefix).
struct CBuild {
  std::size_t pointer;
  std::size_t table;  // 21 slots
  WORD machine;
  BOOL wow64;
  bool oneConvention;  // x86-64 has one calling convention: __stdcall and __cdecl name it
};
#if defined(_WIN64)
constexpr CBuild kBuild = {8, 168, 0x8664, FALSE, true};
#else
constexpr CBuild kBuild = {4, 84, 0x014C, TRUE, false};
#endif

TEST(HeaderContract, ThisProgramIsTheBuildItExpects) {
  const BYTE* image = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, kBuild.machine);
  EXPECT_EQ(sizeof(void*), kBuild.pointer);
  BOOL wow64 = 2;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_EQ(wow64, kBuild.wow64);
}

TEST(HeaderContract, CSlotsFollowTheDocumentedOrder) {
  // QueryInterface, AddRef, Release, then the 18 methods in slot order 3..20:
  // each slot one pointer further.
  std::size_t offsets[32] = {};
  const int count = TamsHeaderCSlotOffsets(offsets, 32);
  ASSERT_EQ(count, 21);
  for (int slot = 0; slot < count; ++slot) {
    EXPECT_EQ(offsets[slot], slot * kBuild.pointer) << "slot " << slot;
  }
  TamsHeaderCFacts facts = {};
  TamsHeaderCGetFacts(&facts);
  EXPECT_EQ(facts.tableBytes, kBuild.table);
  EXPECT_EQ(facts.objectBytes, kBuild.pointer);  // the table pointer alone
  EXPECT_EQ(facts.callbackBytes, kBuild.pointer);
  EXPECT_EQ(facts.callbackExBytes, kBuild.pointer);
}

// The event and its kinds as documented, and the fifth version's seven slots
// after the 21 of the first four, in C++ and in C.
struct CEventLayout {
  std::size_t size, path, fileBytes, totalBytes;
};
#if defined(_WIN64)
constexpr CEventLayout kEventLayout = {40, 16, 24, 32};
#else
constexpr CEventLayout kEventLayout = {32, 12, 16, 24};
#endif

TEST(HeaderContract, EventsAndTheFifthVersion) {
  const unsigned kinds[] = {
      TAMS_EVENT_FILE_OPENED,  TAMS_EVENT_FILE_CLOSED,  TAMS_EVENT_OPEN_FAILED,
      TAMS_EVENT_WRITE_FAILED, TAMS_EVENT_FINISHED,     TAMS_EVENT_NO_ROOM,
      TAMS_EVENT_NO_DRIVE,     TAMS_EVENT_FILE_DELETED, TAMS_EVENT_DELETE_FAILED};
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(kinds[i], i + 1);
  EXPECT_EQ(sizeof(TAMS_FILEWRITE_EVENT), kEventLayout.size);
  EXPECT_EQ(offsetof(TAMS_FILEWRITE_EVENT, cbSize), 0u);
  EXPECT_EQ(offsetof(TAMS_FILEWRITE_EVENT, dwKind), 4u);
  EXPECT_EQ(offsetof(TAMS_FILEWRITE_EVENT, hr), 8u);
  EXPECT_EQ(offsetof(TAMS_FILEWRITE_EVENT, pszPath), kEventLayout.path);
  EXPECT_EQ(offsetof(TAMS_FILEWRITE_EVENT, ullFileBytes), kEventLayout.fileBytes);
  EXPECT_EQ(offsetof(TAMS_FILEWRITE_EVENT, ullTotalBytes), kEventLayout.totalBytes);
  EXPECT_TRUE((std::is_same_v<TamsFileWriteEventProc,
                              void(__stdcall*)(const TAMS_FILEWRITE_EVENT*, void*)>));
  EXPECT_TRUE((std::is_base_of_v<ITamsFileWrite4, ITamsFileWrite5>));
  EXPECT_TRUE((std::is_same_v<decltype(&ITamsFileWrite5::Advise),
                              HRESULT (__stdcall ITamsFileWrite5::*)(TamsFileWriteEventProc, void*,
                                                                     DWORD*)>));
  EXPECT_TRUE((std::is_same_v<decltype(&ITamsFileWrite5::SetRetention),
                              HRESULT (__stdcall ITamsFileWrite5::*)(DWORD, ULONGLONG, DWORD)>));
  EXPECT_TRUE((std::is_same_v<decltype(&ITamsFileWrite5::GetSegmentDuration),
                              HRESULT (__stdcall ITamsFileWrite5::*)(LONGLONG*, DWORD*)>));

  TamsHeaderCEventFacts c = {};
  TamsHeaderCGetEventFacts(&c);
  EXPECT_EQ(c.firstSlots, 20 * kBuild.pointer);
  EXPECT_EQ(c.advise, 21 * kBuild.pointer);
  EXPECT_EQ(c.unadvise, 22 * kBuild.pointer);
  EXPECT_EQ(c.switchFile, 23 * kBuild.pointer);
  EXPECT_EQ(c.setRetention, 24 * kBuild.pointer);
  EXPECT_EQ(c.getRetention, 25 * kBuild.pointer);
  EXPECT_EQ(c.setDuration, 26 * kBuild.pointer);
  EXPECT_EQ(c.getDuration, 27 * kBuild.pointer);
  EXPECT_EQ(c.tableBytes, 28 * kBuild.pointer);
  EXPECT_EQ(c.slotsStdcall, 3);
  EXPECT_EQ(c.ringSlotsStdcall, 4);
  EXPECT_EQ(c.retainFreeSpace, 1u);
  EXPECT_EQ(c.cutAtSyncPoint, 1u);
  EXPECT_EQ(c.procStdcall, 1);
  EXPECT_EQ(c.eventBytes, kEventLayout.size);
  EXPECT_EQ(c.cbSize, 0u);
  EXPECT_EQ(c.dwKind, 4u);
  EXPECT_EQ(c.hr, 8u);
  EXPECT_EQ(c.pszPath, kEventLayout.path);
  EXPECT_EQ(c.ullFileBytes, kEventLayout.fileBytes);
  EXPECT_EQ(c.ullTotalBytes, kEventLayout.totalBytes);
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(c.kinds[i], i + 1);
}

TEST(HeaderContract, CallbacksAndMethodsAreStdcall) {
  // C++: the callbacks and some methods whose arguments differ in width.
  EXPECT_TRUE((std::is_same_v<FileWriteNotifyProc, void(__stdcall*)(const WCHAR*)>));
  EXPECT_TRUE((std::is_same_v<FileWriteNotifyExProc, void(__stdcall*)(const WCHAR*, DWORD)>));
  EXPECT_EQ((std::is_same_v<FileWriteNotifyProc, void(__cdecl*)(const WCHAR*)>),
            kBuild.oneConvention);
  EXPECT_EQ((std::is_same_v<FileWriteNotifyExProc, void(__cdecl*)(const WCHAR*, DWORD)>),
            kBuild.oneConvention);
  EXPECT_TRUE((std::is_same_v<decltype(&ITamsFileWrite::SetSegmentLength),
                              HRESULT (__stdcall ITamsFileWrite::*)(ULONGLONG, ULONGLONG*)>));
  EXPECT_TRUE(
      (std::is_same_v<decltype(&ITamsFileWrite3::SetNotifyCallbackEx),
                      HRESULT (__stdcall ITamsFileWrite3::*)(FileWriteNotifyExProc, DWORD)>));
  EXPECT_TRUE((std::is_same_v<decltype(&ITamsFileWrite4::GetFileName),
                              HRESULT (__stdcall ITamsFileWrite4::*)(LPWSTR, AM_MEDIA_TYPE*)>));

  // C: every one of the 21 members, and the callbacks.
  TamsHeaderCFacts facts = {};
  TamsHeaderCGetFacts(&facts);
  EXPECT_EQ(facts.callbackStdcall, 1);
  EXPECT_EQ(facts.callbackExStdcall, 1);
  EXPECT_EQ(facts.slotsStdcall, 21);
  EXPECT_EQ(facts.callbackCdecl, kBuild.oneConvention ? 1 : 0);
  EXPECT_EQ(facts.callbackExCdecl, kBuild.oneConvention ? 1 : 0);
  EXPECT_EQ(facts.slotsCdecl, kBuild.oneConvention ? 21 : 0);
}

// ---- The real object, steered by a host written in C ----

std::wstring g_modulePath;  // as Windows sees it

IUnknown* CreateFilter() {
  HMODULE module = LoadLibraryW(g_modulePath.c_str());
  if (module == nullptr) return nullptr;
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) return nullptr;
  IClassFactory* factory = nullptr;
  if (FAILED(getClassObject(FromText(L"{836335D0-EDB4-4577-92BB-35A93AECF575}"), IID_IClassFactory,
                            reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  IUnknown* object = nullptr;
  factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
  factory->Release();
  return object;
}

// Samples from Wine's allocator handed straight to the filter's pin.
HRESULT Deliver(IBaseFilter* filter, const std::string& bytes) {
  IPin* pin = nullptr;
  IMemInputPin* input = nullptr;
  IMemAllocator* allocator = nullptr;
  IMediaSample* sample = nullptr;
  HRESULT hr = filter->FindPin(L"Input", &pin);
  if (SUCCEEDED(hr)) hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(&allocator));
  }
  ALLOCATOR_PROPERTIES wanted = {1, 65536, 1, 0}, got = {};
  if (SUCCEEDED(hr)) hr = allocator->SetProperties(&wanted, &got);
  if (SUCCEEDED(hr)) hr = allocator->Commit();
  if (SUCCEEDED(hr)) hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  if (SUCCEEDED(hr)) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<long>(bytes.size()));
    hr = input->Receive(sample);
    sample->Release();
  }
  if (allocator != nullptr) {
    allocator->Decommit();
    allocator->Release();
  }
  if (input != nullptr) input->Release();
  if (pin != nullptr) pin->Release();
  return hr;
}

class HeaderContractHost : public testing::Test {
 protected:
  void SetUp() override {
    object = CreateFilter();
    ASSERT_NE(object, nullptr) << "no filter from the module given";
    ASSERT_EQ(object->QueryInterface(FromText(L"{89BD076C-41E9-473B-A01A-6EB574144A13}"), &control),
              S_OK);
    ASSERT_EQ(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  }
  void TearDown() override {
    if (filter != nullptr) filter->Release();
    if (control != nullptr) static_cast<IUnknown*>(control)->Release();
    if (object != nullptr) object->Release();
    DeleteFileW(kPath);
    RemoveDirectoryW(L"c:\\tamsheader");
  }
  static constexpr const wchar_t* kPath = L"c:\\tamsheader\\c.ts";
  IUnknown* object = nullptr;
  void* control = nullptr;
  IBaseFilter* filter = nullptr;
};

TEST_F(HeaderContractHost, ItsCallsAndValuesArriveWhole) {
  TamsHeaderCTrip trip;
  TamsHeaderCStart(control, kPath, &trip);
  for (HRESULT hr : {trip.setFlags, trip.getFlags, trip.setNameA, trip.getNameA, trip.setName,
                     trip.getName, trip.setLongLength, trip.getLongLength, trip.setLength,
                     trip.setCallback, trip.setCallbackEx, trip.restart, trip.countsAtStart}) {
    EXPECT_EQ(hr, S_OK);
  }
  EXPECT_EQ(trip.flags, 0x80000000u);
  EXPECT_STREQ(trip.nameA, "c:\\tamsheader\\narrow.ts");
  EXPECT_STREQ(trip.name, kPath);
  EXPECT_EQ(trip.longRequestKB, 0x0000000500000003ull);  // both halves of the 64-bit value
  EXPECT_GT(trip.longEffectiveKB, 0u);
  EXPECT_LT(trip.longEffectiveKB, 0x0000000500000003ull);  // the ceiling and the free space
  EXPECT_EQ(trip.effectiveKB, 1u);
  EXPECT_EQ(trip.fileBytesAtStart, 9u);  // the head marker
  EXPECT_EQ(trip.totalBytesAtStart, 0u);

  const std::string first = Pattern(1000, 1);
  EXPECT_EQ(Deliver(filter, first), S_OK);
  EXPECT_EQ(Deliver(filter, std::string(100, 'x')), S_OK);  // 1100 bytes reach 1 KB: "F"

  TamsHeaderCFinish(control, &trip);
  EXPECT_EQ(trip.countsAtEnd, S_OK);
  EXPECT_EQ(trip.fileBytesAtEnd, 1009u);
  EXPECT_EQ(trip.totalBytesAtEnd, 1000u);
  EXPECT_EQ(trip.stop, S_OK);
  EXPECT_EQ(trip.stopState, S_OK);
  EXPECT_EQ(trip.stopped, TRUE);
  // Only the extended callback, with the full 32-bit context.
  EXPECT_EQ(trip.simpleCalls, 0);
  EXPECT_EQ(trip.extendedCalls, 1);
  EXPECT_STREQ(trip.lastText, L"F");
  EXPECT_EQ(trip.lastContext, 0xFFFFFFFFu);
  EXPECT_EQ(TAMS_HEADER_C_CONTEXT, 0xFFFFFFFFu);
  EXPECT_TRUE(Content(kPath) == first) << Content(kPath).size() << " bytes";
}

#if defined(__i386__)
// Stand-ins with a known convention: they show what the probe reports.
HRESULT __stdcall TakesTwoStdcall(void*, ULONG_PTR, ULONG_PTR) { return S_OK; }
HRESULT __cdecl TakesTwoCdecl(void*, ULONG_PTR, ULONG_PTR) { return S_OK; }
#endif

TEST_F(HeaderContractHost, MethodsRemoveTheirOwnArguments) {
#if defined(__i386__)
  void* table[2] = {reinterpret_cast<void*>(&TakesTwoStdcall),
                    reinterpret_cast<void*>(&TakesTwoCdecl)};
  void* fake = table;
  EXPECT_EQ(TamsHeaderCStackMovedByCall(&fake, 0, 0, 0), 0);
  EXPECT_EQ(TamsHeaderCStackMovedByCall(&fake, 1, 0, 0), -12);

  // The object's methods of two 32-bit arguments, by slot.
  char narrow[260];
  WCHAR wide[261];
  ULONGLONG a = 0, b = 0;
  const struct {
    int slot;
    ULONG_PTR first, second;
  } calls[] = {
      {4, reinterpret_cast<ULONG_PTR>(narrow), 0},                            // GetFileNameA
      {8, reinterpret_cast<ULONG_PTR>(&a), reinterpret_cast<ULONG_PTR>(&b)},  // GetByteCounts
      {17, 0, 0},                                                             // SetNotifyCallbackEx
      {19, reinterpret_cast<ULONG_PTR>(wide), 0},                             // GetFileName
      {20, 0, 0},                                                             // SetWriteFlags
  };
  for (const auto& c : calls) {
    EXPECT_EQ(TamsHeaderCStackMovedByCall(control, c.slot, c.first, c.second), 0)
        << "slot " << c.slot;
  }
#else
  // x86-64 has one calling convention, in which the caller owns the stack:
  // there is nothing a method could get wrong.
  EXPECT_TRUE((std::is_same_v<void(__stdcall*)(), void(__cdecl*)()>));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [gtest options]\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  std::replace(path.begin(), path.end(), '/', '\\');
  g_modulePath = L"Z:" + std::wstring(path.begin(), path.end());
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
