// Events for hosts: built where the recording changes, with the engine's
// locks held, queued, and delivered to every advised handler once the
// causing thread holds none of the filter's locks. The queue holds a few
// events without allocating; an operation that raises none costs one test.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/PathSplit.h"
#include "engine/WriteFlags.h"
#include "platform/CritSec.h"
#include "platform/ThreadSafety.h"

namespace tams {

// Unadvise's answer to a cookie that is not advised (the platform's
// CONNECT_E_NOCONNECTION).
constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x80040200u);
// Unadvise's answer, from inside a handler, when the handler to stop runs on
// a thread that waits in its turn for this one: two handlers that unadvise
// each other at once (the platform's ERROR_POSSIBLE_DEADLOCK as an HRESULT).
constexpr HRESULT kPossibleDeadlock = static_cast<HRESULT>(0x8007046Bu);

struct CEngineEvent {
  DWORD kind = 0;
  HRESULT hr = S_OK;
  std::uint64_t fileBytes = 0;
  std::uint64_t totalBytes = 0;
  // Handlers advised up to this stamp receive it (CEventSinks::Stamp).
  std::uint64_t stamp = 0;
  WCHAR path[kMaxPath + 1] = {};
};

// Events in the order raised. Room for a few inline; more go to the heap,
// and an event that finds no memory there is dropped.
class CEventQueue {
 public:
  CEventQueue() = default;
  CEventQueue(const CEventQueue&) = delete;
  CEventQueue& operator=(const CEventQueue&) = delete;

  bool Empty() const { return m_count == 0; }
  std::size_t Size() const { return m_count; }
  const CEngineEvent& operator[](std::size_t i) const { return Items()[i]; }
  // A slot at the end, or null when none could be made.
  CEngineEvent* Add();
  // Moves every event of `from` to the end of this one; `from` ends empty.
  void TakeAll(CEventQueue* from);
  void Clear() { m_count = 0; }

 private:
  static constexpr std::size_t kInline = 6;
  CEngineEvent* Items() { return m_heap ? m_heap.get() : m_inline; }
  const CEngineEvent* Items() const { return m_heap ? m_heap.get() : m_inline; }

  CEngineEvent m_inline[kInline];
  std::unique_ptr<CEngineEvent[]> m_heap;
  std::size_t m_capacity = kInline;
  std::size_t m_count = 0;
};

// The advised handlers, and the delivery to them.
class CEventSinks {
 public:
  CEventSinks() = default;
  ~CEventSinks();
  CEventSinks(const CEventSinks&) = delete;
  CEventSinks& operator=(const CEventSinks&) = delete;

  HRESULT Advise(TamsFileWriteEventProc proc, void* context, DWORD* cookie) EXCLUDES(m_cs);
  // Waits for the handler's calls on other threads; from inside a call of
  // that handler on this thread, returns at once. From inside a call of
  // any handler, kPossibleDeadlock with nothing changed when one of those
  // calls waits, through any chain of Unadvise calls, for this thread.
  HRESULT Unadvise(DWORD cookie) EXCLUDES(m_cs);

  // Whether any handler is advised: with none, nothing is raised.
  bool Any() const { return m_live.load(std::memory_order_relaxed) != 0; }
  // What an event raised now carries: the handlers advised so far.
  std::uint64_t Stamp() const { return m_lastStamp.load(std::memory_order_acquire); }

  // Calls the handlers for each event, in order, on this thread, with none of
  // the engine's locks held. Called again on this thread from inside a
  // handler, it queues the events behind those being delivered instead, so
  // a handler's own calls are never delivered inside it.
  void Deliver(CEventQueue* events) EXCLUDES(m_cs);

 private:
  struct Sink;
  struct Frame;
  void DeliverOne(const CEngineEvent& event, Frame* frame) EXCLUDES(m_cs);
  // Every delivery in progress, of every engine in the process: which
  // thread calls which handler, and which of them waits in Unadvise for
  // which, so that an Unadvise that would close a circle of waits is
  // refused instead. Its lock is taken after a sink lock, never before.
  struct WaitGraph {
    CCritSec cs;
    Frame* first GUARDED_BY(cs) = nullptr;
  };
  static WaitGraph& Graph();
  static void SetCurrent(Frame* frame, Sink* sink) EXCLUDES(Graph().cs);
  static bool WaitsForThread(const Sink* sink, const void* thread, int depth) REQUIRES(Graph().cs);
  static constexpr int kMaxWaitDepth = 1024;
  Sink* NextSink(std::uint64_t after, std::uint64_t stamp) REQUIRES(m_cs);
  void Unlink(Sink* sink) REQUIRES(m_cs);

  CCritSec m_cs;  // the list and each sink's counts; nothing is called while it is held
  std::condition_variable_any m_callEnded;
  Sink* m_pFirst GUARDED_BY(m_cs) = nullptr;
  Sink* m_pLast GUARDED_BY(m_cs) = nullptr;
  DWORD m_LastCookie GUARDED_BY(m_cs) = 0;
  std::atomic<std::uint64_t> m_lastStamp{0};  // changed under m_cs
  std::atomic<int> m_live{0};                 // changed under m_cs
};

}  // namespace tams
