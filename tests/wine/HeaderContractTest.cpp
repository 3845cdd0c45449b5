// What a host compiling the public header gets: its identifiers, flag values
// and declarations equal the documented ones, typed in here as text. The C
// form of the header is checked by a C translation unit beside this one.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <initguid.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "include/TamsFileWrite.h"

extern "C" int TamsHeaderCSlotOffsets(std::size_t* offsets, int capacity);

namespace {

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

TEST(HeaderContract, CSlotsFollowTheDocumentedOrder) {
  // QueryInterface, AddRef, Release, then the 18 methods in slot order 3..20:
  // each slot one pointer further.
  std::size_t offsets[32] = {};
  const int count = TamsHeaderCSlotOffsets(offsets, 32);
  ASSERT_EQ(count, 21);
  for (int slot = 0; slot < count; ++slot) {
    EXPECT_EQ(offsets[slot], slot * sizeof(void*)) << "slot " << slot;
  }
}

}  // namespace
