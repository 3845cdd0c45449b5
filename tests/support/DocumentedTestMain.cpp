// The main of the tests from a documented host: the first argument names
// the module, loaded by its path; COM is initialised for the test thread.
// Like the host, it includes nothing of the product.
#include <windows.h>
#include <objbase.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/DocumentedHost.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [gtest options]\n", argv[0]);
    return 2;
  }
  if (!tams::documented::Module().Load(argv[1])) return 2;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
