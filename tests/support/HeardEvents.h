// What a host hears through the filter's events, kept from any thread, and
// the fifth control identifier as the documentation spells it: for the COM
// tests of events in Wine's graph.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/TamsFileWrite.h"

namespace tams::test {

inline IID Fifth() {
  IID id = {};
  EXPECT_EQ(IIDFromString(L"{2FCE89EB-BB6D-41C5-A384-AF8868D619AB}", &id), S_OK);
  return id;
}

struct Seen {
  DWORD kind;
  HRESULT hr;
  std::wstring path;
  ULONGLONG fileBytes;
  ULONGLONG totalBytes;
  DWORD thread;
};

// A host's list of what it heard.
struct Heard {
  std::mutex mutex;
  std::vector<Seen> seen;
  std::function<void(const TAMS_FILEWRITE_EVENT&)> then;
  static void CALLBACK Handler(const TAMS_FILEWRITE_EVENT* e, void* context) {
    auto* heard = static_cast<Heard*>(context);
    {
      std::lock_guard<std::mutex> lock(heard->mutex);
      heard->seen.push_back(
          {e->dwKind, e->hr, e->pszPath, e->ullFileBytes, e->ullTotalBytes, GetCurrentThreadId()});
    }
    if (heard->then) heard->then(*e);
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Seen> taken;
    taken.swap(seen);
    return taken;
  }
  // Those of one kind, in order, left in the list.
  std::vector<Seen> Of(DWORD kind) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Seen> found;
    for (const Seen& s : seen) {
      if (s.kind == kind) found.push_back(s);
    }
    return found;
  }
};

}  // namespace tams::test
