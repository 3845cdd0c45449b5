#include "tests/support/GraphEvents.h"

#include <atomic>

#include <gtest/gtest.h>

namespace tams::test {

namespace {

// A code of the range the platform leaves to applications (EC_USER on).
constexpr long kMarker = 0x8000 + 0x7A5;
// Only a graph that hangs takes this long to hand back what was queued.
constexpr long kMarkerLimitMs = 60000;

template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

std::vector<GraphEvent> TakeEvents(IUnknown* graph) {
  std::vector<GraphEvent> taken;
  Held<IMediaEventSink> sink;
  Held<IMediaEventEx> events;
  if (graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink.p)) != S_OK ||
      graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events.p)) != S_OK) {
    ADD_FAILURE() << "the graph has no event sink or queue";
    return taken;
  }
  // Each marker tells itself apart from one a failed read left behind.
  static std::atomic<LONG_PTR> s_next{1};
  const LONG_PTR mine = s_next.fetch_add(1);
  if (sink.p->Notify(kMarker, mine, 0) != S_OK) {
    ADD_FAILURE() << "the graph refused the marker";
    return taken;
  }
  for (;;) {
    GraphEvent event{};
    if (events.p->GetEvent(&event.code, &event.param1, &event.param2, kMarkerLimitMs) != S_OK) {
      ADD_FAILURE() << "the marker did not come back within " << kMarkerLimitMs << " ms";
      return taken;
    }
    events.p->FreeEventParams(event.code, event.param1, event.param2);
    if (event.code == kMarker) {
      if (event.param1 == mine) return taken;
      continue;
    }
    taken.push_back(event);
  }
}

int CountOf(const std::vector<GraphEvent>& events, long code) {
  int count = 0;
  for (const GraphEvent& event : events) count += event.code == code ? 1 : 0;
  return count;
}

}  // namespace tams::test
