// The filter mapper's record of the filter, read through the mapper itself.
// It includes no product header: the tests that stand outside the product
// use it too.
#pragma once

#include <windows.h>

namespace tams::test {

// How often the mapper lists "Tamsolite FileWrite" at `merit` or above (-1
// when there is no mapper, -2 when it lists nothing), and the merit, pin
// count, first pin's REG_PINFLAG_B_* flags and media-type count its record
// holds.
struct MapperRecord {
  int listed = 0;
  DWORD merit = 0;
  DWORD pins = 0;
  DWORD pinFlags = 0xFFFFFFFF;
  DWORD pinTypes = 0;
};

MapperRecord FindInMapper(DWORD merit);

}  // namespace tams::test
