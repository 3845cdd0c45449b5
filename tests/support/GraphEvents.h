// The events a filter graph holds for its host, read without waiting for
// time to pass: a marker sent through the graph's own event sink is queued
// behind every event raised before it, so the events read up to the marker
// are all there were, and an event that is absent is shown absent. Platform
// headers and gtest only: the tests that stand outside the product use it
// too.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>

#include <vector>

namespace tams::test {

struct GraphEvent {
  long code;
  LONG_PTR param1, param2;
};

// Every event that `graph` queued before the call, in order, taken off the
// queue. A marker that does not come back (the graph lost it, or hangs) fails
// the running test.
std::vector<GraphEvent> TakeEvents(IUnknown* graph);

// How many of `events` have `code`.
int CountOf(const std::vector<GraphEvent>& events, long code);

}  // namespace tams::test
