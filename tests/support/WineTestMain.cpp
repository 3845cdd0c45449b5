// The main of the COM tests: the first argument names the module under
// test; COM is initialised for the test thread.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/GraphHelpers.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [gtest options]\n", argv[0]);
    return 2;
  }
  tams::test::SetModulePathFromArgument(argv[1]);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
