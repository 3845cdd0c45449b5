// Wine's Filter Graph Manager with the test source connected to a filter's
// "Input", as a host that knows only the platform's interfaces builds it;
// the filter is whatever the fixture made.
#pragma once

#include <windows.h>
#include <control.h>
#include <strmif.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/DocumentedHost.h"
#include "tests/support/TestSource.h"

namespace tams::test {

class HostGraphTest : public testing::Test {
 protected:
  // `folder` is emptied when the graph is built; the fixture empties it
  // again once it has dropped its filter.
  explicit HostGraphTest(std::wstring folder) : kFolder(std::move(folder)) {}

  // From the fixture's SetUp, once it has made `filter`.
  void BuildGraph(IBaseFilter* filter);
  // Stops and takes the graph apart; the fixture then drops its filter.
  void TearDown() override;

  // The state change's own result once the graph has reached the state.
  HRESULT WaitState(HRESULT hr);
  bool Completed(DWORD ms);

  const std::wstring kFolder;
  documented::Ref<IGraphBuilder> graph;
  documented::Ref<IMediaControl> media;
  documented::Ref<IMediaEventEx> events;
  CTestSource* source = nullptr;

 private:
  IBaseFilter* m_pFilter = nullptr;  // the fixture's reference
};

}  // namespace tams::test
