/*
 * Builds a filter graph around a filter that the fixture supplies, connects the test source to it
 * and takes it all apart after the test. The filter is borrowed throughout, so the fixture must
 * keep its own reference until TearDown has finished.
 */
#include "tests/support/HostGraph.h"

#include <uuids.h>

#include "tests/support/WinFiles.h"

namespace tams::test {

void HostGraphTest::BuildGraph(IBaseFilter* filter) {
  RemoveTree(kFolder);
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.Put()),
            S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, media.Put()), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.Put()), S_OK);
  source = CTestSource::Create();
  ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
  // Stored before AddFilter, so TearDown also tries to remove it when a later step fails.
  m_pFilter = filter;
  ASSERT_EQ(graph->AddFilter(filter, L"writer"), S_OK);
  documented::Ref<IPin> input;
  ASSERT_EQ(filter->FindPin(L"Input", input.PutTyped()), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), input.Get(), nullptr), S_OK);
}

void HostGraphTest::TearDown() {
  if (media) media->Stop();
  if (graph && source != nullptr) graph->RemoveFilter(source);
  if (graph && m_pFilter != nullptr) graph->RemoveFilter(m_pFilter);
  events.Reset();
  media.Reset();
  graph.Reset();
  if (source != nullptr) source->Release();
  source = nullptr;
}

HRESULT HostGraphTest::WaitState(HRESULT hr) {
  if (FAILED(hr)) return hr;
  OAFilterState state;
  const HRESULT wait = media->GetState(5000, &state);
  // A success code such as S_FALSE from the change itself survives the wait.
  return wait == S_OK ? hr : wait;
}

bool HostGraphTest::Completed(DWORD ms) {
  long code = 0;
  // The wait also succeeds when playback ends by an error or a user abort, so the event code is
  // checked too.
  return events->WaitForCompletion(static_cast<long>(ms), &code) == S_OK && code == EC_COMPLETE;
}

}  // namespace tams::test
