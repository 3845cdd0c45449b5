// The owned handle: a close that fails leaves the handle held and open, so
// its holder can close it later; every other way out closes it once.
#include <gtest/gtest.h>

#include <vector>

#include "platform/UniqueHandle.h"

namespace tams::test {
namespace {

// Closes by the script: the next `failures` closes fail. Records each try.
struct CloseLog {
  int failures = 0;
  std::vector<int> tries;
};

struct ScriptedClose {
  using Handle = int;
  static Handle Empty() { return -1; }
  bool operator()(Handle h) const {
    log->tries.push_back(h);
    if (log->failures == 0) return true;
    --log->failures;
    return false;
  }
  CloseLog* log = nullptr;
};

using CHandle = CUniqueHandle<ScriptedClose>;

TEST(UniqueHandle, FailedCloseKeepsTheHandleForTheNextTry) {
  CloseLog log;
  log.failures = 1;
  CHandle handle(7, ScriptedClose{&log});
  EXPECT_FALSE(handle.Close());
  EXPECT_TRUE(handle.IsOpen());
  EXPECT_EQ(handle.get(), 7);
  EXPECT_TRUE(handle.Close());
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(handle.get(), -1);
  EXPECT_TRUE(handle.Close()) << "nothing held: nothing to close";
  EXPECT_EQ(log.tries, (std::vector<int>{7, 7}));
}

TEST(UniqueHandle, EveryOtherWayOutClosesOnceWhateverTheCloseReports) {
  CloseLog log;
  log.failures = 2;
  {
    CHandle kept(1, ScriptedClose{&log});
    CHandle next(2, ScriptedClose{&log});
    kept = std::move(next);  // 1 closed (fails), 2 taken over
    EXPECT_EQ(kept.get(), 2);
    EXPECT_FALSE(next.IsOpen());
    kept.reset(3);  // 2 closed (fails)
    CHandle moved(std::move(kept));
    EXPECT_FALSE(kept.IsOpen());
    EXPECT_EQ(moved.get(), 3);
    CHandle given(4, ScriptedClose{&log});
    EXPECT_EQ(given.release(), 4);  // not closed
  }                                 // 3 closed here, once
  EXPECT_EQ(log.tries, (std::vector<int>{1, 2, 3}));
}

TEST(UniqueHandle, PutClosesWhatWasHeldAndHandsOutAnEmptyHandle) {
  CloseLog log;
  CHandle handle(5, ScriptedClose{&log});
  int* out = handle.put();
  EXPECT_EQ(*out, -1);
  *out = 6;
  EXPECT_EQ(handle.get(), 6);
  EXPECT_EQ(log.tries, (std::vector<int>{5}));
}

}  // namespace
}  // namespace tams::test
