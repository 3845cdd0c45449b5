// The module's identifiers as its documentation spells them, parsed from that
// text. The tests create, query and compare with these rather than with the
// public header's, so a wrong byte in include/TamsFileWrite.h fails them.
#pragma once

#include <windows.h>

namespace tams::test {

struct CPublishedIds {
  CLSID filter;    // {836335D0-EDB4-4577-92BB-35A93AECF575}
  CLSID page;      // {1EF6A6E5-09C0-487B-9A47-1212F968D4FF}, named by GetPages
  IID control[4];  // in the order the object tests them; the page asks for the fourth
};

const CPublishedIds& Published();

}  // namespace tams::test
