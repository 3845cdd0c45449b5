#include "tests/support/PublishedIds.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>

namespace tams::test {

namespace {

// A text that does not parse is a typing error here: no test could mean
// anything with it.
void Check(HRESULT hr, const wchar_t* text) {
  if (SUCCEEDED(hr)) return;
  std::fprintf(stderr, "not an identifier: %ls\n", text);
  std::abort();
}

CLSID Class(const wchar_t* text) {
  CLSID id = {};
  Check(CLSIDFromString(text, &id), text);
  return id;
}

IID Interface(const wchar_t* text) {
  IID id = {};
  Check(IIDFromString(text, &id), text);
  return id;
}

}  // namespace

const CPublishedIds& Published() {
  static const CPublishedIds ids = {
      Class(L"{836335D0-EDB4-4577-92BB-35A93AECF575}"),
      Class(L"{1EF6A6E5-09C0-487B-9A47-1212F968D4FF}"),
      {
          Interface(L"{329F2EA7-3932-49F3-AE02-C380258925BC}"),
          Interface(L"{78304F7B-07C0-46F7-A07C-E803AAFEC650}"),
          Interface(L"{CF4BF9AD-5FA9-486E-ADEF-7D2AC70864F6}"),
          Interface(L"{89BD076C-41E9-473B-A01A-6EB574144A13}"),
      },
  };
  return ids;
}

}  // namespace tams::test
