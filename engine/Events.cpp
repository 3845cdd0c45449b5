#include "engine/Events.h"

#include <new>

namespace tams {

// ---- CEventQueue ----

CEngineEvent* CEventQueue::Add() {
  if (m_count == m_capacity) {
    const std::size_t capacity = m_capacity * 2;
    std::unique_ptr<CEngineEvent[]> bigger(new (std::nothrow) CEngineEvent[capacity]);
    if (!bigger) return nullptr;
    for (std::size_t i = 0; i < m_count; ++i) bigger[i] = Items()[i];
    m_heap = std::move(bigger);
    m_capacity = capacity;
  }
  CEngineEvent* slot = &Items()[m_count++];
  *slot = CEngineEvent{};
  return slot;
}

void CEventQueue::TakeAll(CEventQueue* from) {
  for (std::size_t i = 0; i < from->m_count; ++i) {
    CEngineEvent* slot = Add();
    if (slot != nullptr) *slot = from->Items()[i];
  }
  from->m_count = 0;
}

// ---- CEventSinks ----

struct CEventSinks::Sink {
  TamsFileWriteEventProc proc = nullptr;
  void* context = nullptr;
  DWORD cookie = 0;
  std::uint64_t stamp = 0;       // the events raised from this one on are its
  int running = 0;               // calls in progress, on any thread
  bool removed = false;          // no call starts any more
  bool freedByLastCall = false;  // unadvised from inside its own call
  Sink* next = nullptr;
};

// One thread's delivery for one engine; a handler that raises events on the
// same engine adds them to `pending`, delivered after it returns.
struct CEventSinks::Frame {
  const CEventSinks* owner = nullptr;
  CEventQueue pending;
  Sink* current GUARDED_BY(Graph().cs) = nullptr;  // the sink being called
  Frame* below = nullptr;                          // this thread's delivery of another engine
  // For the wait graph: the thread, the next delivery in progress of any
  // thread, and what an Unadvise from this frame's thread waits for.
  const void* thread = nullptr;
  Frame* nextLive GUARDED_BY(Graph().cs) = nullptr;
  const Sink* waitingFor GUARDED_BY(Graph().cs) = nullptr;
};

namespace {

thread_local void* t_pTopFrame = nullptr;
thread_local char t_thread;  // its address names the thread

// std::condition_variable_any takes a lock by these two names.
struct CLockable {
  CCritSec* cs;
  void lock() NO_THREAD_SAFETY_ANALYSIS { cs->Lock(); }
  void unlock() NO_THREAD_SAFETY_ANALYSIS { cs->Unlock(); }
};

}  // namespace

CEventSinks::~CEventSinks() {
  CAutoLock lock(&m_cs);
  while (m_pFirst != nullptr) {
    Sink* next = m_pFirst->next;
    delete m_pFirst;
    m_pFirst = next;
  }
}

HRESULT CEventSinks::Advise(TamsFileWriteEventProc proc, void* context, DWORD* cookie) {
  if (proc == nullptr || cookie == nullptr) return E_POINTER;
  Sink* sink = new (std::nothrow) Sink;
  if (sink == nullptr) return E_OUTOFMEMORY;
  sink->proc = proc;
  sink->context = context;
  CAutoLock lock(&m_cs);
  // Never 0, and never one still in use, also once the count wraps.
  for (;;) {
    if (++m_LastCookie == 0) continue;
    bool taken = false;
    for (Sink* s = m_pFirst; s != nullptr; s = s->next) taken = taken || s->cookie == m_LastCookie;
    if (!taken) break;
  }
  sink->cookie = m_LastCookie;
  sink->stamp = m_lastStamp.load(std::memory_order_relaxed) + 1;
  m_lastStamp.store(sink->stamp, std::memory_order_release);
  if (m_pLast != nullptr) {
    m_pLast->next = sink;
  } else {
    m_pFirst = sink;
  }
  m_pLast = sink;
  m_live.fetch_add(1, std::memory_order_relaxed);
  *cookie = sink->cookie;
  return S_OK;
}

HRESULT CEventSinks::Unadvise(DWORD cookie) {
  auto* const top = static_cast<Frame*>(t_pTopFrame);
  // The call of this handler that this thread is in, if any.
  Sink* calling = nullptr;
  if (top != nullptr) {  // outside every delivery, no frame to look at
    CAutoLock graph(&Graph().cs);
    for (Frame* f = top; f != nullptr; f = f->below) {
      if (f->owner == this) calling = f->current;
    }
  }
  CAutoLock lock(&m_cs);
  Sink* sink = m_pFirst;
  while (sink != nullptr && (sink->cookie != cookie || sink->removed)) sink = sink->next;
  if (sink == nullptr || cookie == 0) return kNoConnection;
  // A thread outside every handler runs none, so nobody waits for it.
  const bool inHandler = top != nullptr && sink != calling && sink->running != 0;
  if (inHandler) {
    CAutoLock graph(&Graph().cs);
    if (WaitsForThread(sink, &t_thread, 0)) return kPossibleDeadlock;
    top->waitingFor = sink;
  }
  sink->removed = true;
  m_live.fetch_sub(1, std::memory_order_relaxed);
  if (sink == calling) {
    // Its own call cannot be waited for: the last call to end frees it.
    sink->freedByLastCall = true;
    return S_OK;
  }
  CLockable lockable{&m_cs};
  while (sink->running != 0) m_callEnded.wait(lockable);
  if (inHandler) {
    CAutoLock graph(&Graph().cs);
    top->waitingFor = nullptr;
  }
  Unlink(sink);
  return S_OK;
}

// Whether a call of `sink` now running waits for `thread`: it runs on that
// thread, or on one that waits in Unadvise for a handler for which this
// holds in turn. Each step goes through another waiting thread, and the
// waits never close a circle, so `depth` only guards against a count gone
// wrong.
bool CEventSinks::WaitsForThread(const Sink* sink, const void* thread, int depth) {
  if (depth > kMaxWaitDepth) return false;
  for (auto* f = Graph().first; f != nullptr; f = f->nextLive) {
    if (f->current != sink) continue;
    if (f->thread == thread) return true;
    for (auto* w = Graph().first; w != nullptr; w = w->nextLive) {
      if (w->thread == f->thread && w->waitingFor != nullptr &&
          WaitsForThread(w->waitingFor, thread, depth + 1))
        return true;
    }
  }
  return false;
}

void CEventSinks::Unlink(Sink* sink) {
  Sink* previous = nullptr;
  for (Sink* s = m_pFirst; s != sink; s = s->next) previous = s;
  (previous != nullptr ? previous->next : m_pFirst) = sink->next;
  if (m_pLast == sink) m_pLast = previous;
  delete sink;
}

CEventSinks::WaitGraph& CEventSinks::Graph() {
  static WaitGraph* graph = new WaitGraph;  // never destroyed: engines may outlive statics
  return *graph;
}

void CEventSinks::SetCurrent(Frame* frame, Sink* sink) {
  CAutoLock graph(&Graph().cs);
  frame->current = sink;
}

CEventSinks::Sink* CEventSinks::NextSink(std::uint64_t after, std::uint64_t stamp) {
  for (Sink* s = m_pFirst; s != nullptr; s = s->next) {
    if (s->stamp > after && s->stamp <= stamp && !s->removed) return s;
  }
  return nullptr;
}

void CEventSinks::Deliver(CEventQueue* events) {
  for (auto* f = static_cast<Frame*>(t_pTopFrame); f != nullptr; f = f->below) {
    if (f->owner == this) {
      f->pending.TakeAll(events);
      return;
    }
  }
  Frame frame;
  frame.owner = this;
  frame.below = static_cast<Frame*>(t_pTopFrame);
  frame.thread = &t_thread;
  {
    CAutoLock graph(&Graph().cs);
    frame.nextLive = Graph().first;
    Graph().first = &frame;
  }
  t_pTopFrame = &frame;
  frame.pending.TakeAll(events);
  // Events that handlers raise join the end of `pending` while it is
  // delivered; each round delivers what was there when it began.
  CEventQueue round;
  while (!frame.pending.Empty()) {
    round.Clear();
    round.TakeAll(&frame.pending);
    for (std::size_t i = 0; i < round.Size(); ++i) DeliverOne(round[i], &frame);
  }
  t_pTopFrame = frame.below;
  CAutoLock graph(&Graph().cs);
  Frame** link = &Graph().first;
  while (*link != &frame) link = &(*link)->nextLive;
  *link = frame.nextLive;
}

void CEventSinks::DeliverOne(const CEngineEvent& event, Frame* frame) {
  TAMS_FILEWRITE_EVENT given{};
  given.cbSize = sizeof(given);
  given.dwKind = event.kind;
  given.hr = event.hr;
  given.pszPath = event.path;
  given.ullFileBytes = event.fileBytes;
  given.ullTotalBytes = event.totalBytes;
  std::uint64_t after = 0;
  for (;;) {
    Sink* sink = nullptr;
    {
      CAutoLock lock(&m_cs);
      sink = NextSink(after, event.stamp);
      if (sink == nullptr) return;
      ++sink->running;
    }
    SetCurrent(frame, sink);
    // A copy for each handler: one may not change what the next one reads.
    TAMS_FILEWRITE_EVENT copy = given;
    sink->proc(&copy, sink->context);
    SetCurrent(frame, nullptr);
    after = sink->stamp;
    CAutoLock lock(&m_cs);
    if (--sink->running == 0 && sink->removed) {
      if (sink->freedByLastCall) {
        Unlink(sink);
      } else {
        m_callEnded.notify_all();
      }
    }
  }
}

}  // namespace tams
