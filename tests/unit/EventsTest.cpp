// Events on simulated volumes: what each change of the recording raises, in
// which order, on which thread and with which locks free; handlers that call
// back in; advising and unadvising from anywhere; SwitchFile.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/EventKinds.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

using namespace tams::documented;  // the kinds

// The kinds as the documentation numbers them.

struct Seen {
  DWORD kind;
  HRESULT hr;
  std::string path;
  std::uint64_t fileBytes;
  std::uint64_t totalBytes;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.kind << ", 0x" << std::hex << static_cast<std::uint32_t>(s.hr) << std::dec
             << ", " << s.path << ", " << s.fileBytes << ", " << s.totalBytes << "}";
}

// A handler's log, with what it is told to do from inside its calls.
struct Log {
  std::vector<Seen> seen;
  std::vector<DWORD> sizes;  // cbSize of each
  std::function<void(const TAMS_FILEWRITE_EVENT&)> then;
  int depth = 0;
  int deepest = 0;
  std::thread::id thread;

  static void CALLBACK Handler(const TAMS_FILEWRITE_EVENT* e, void* context) {
    auto* log = static_cast<Log*>(context);
    ++log->depth;
    log->deepest = std::max(log->deepest, log->depth);
    log->thread = std::this_thread::get_id();
    log->sizes.push_back(e->cbSize);
    log->seen.push_back({e->dwKind, e->hr, Narrow(e->pszPath), e->ullFileBytes, e->ullTotalBytes});
    if (log->then) log->then(*e);
    --log->depth;
  }
};

class EventsTest : public EngineTest {
 protected:
  DWORD Advise(Log* log) {
    DWORD cookie = 0;
    EXPECT_EQ(engine->Advise(&Log::Handler, log, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }
  void Start(const std::string& path, DWORD flags = 0, std::uint64_t segmentKB = 0) {
    engine->SetWriteFlags(flags);
    ASSERT_EQ(Set(path), S_OK);
    if (segmentKB != 0) {
      ASSERT_EQ(engine->SetSegmentLength(segmentKB, nullptr), S_OK);
    }
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
  }
  HRESULT Receive(const std::string& data) {
    return engine->Receive(data.data(), static_cast<std::uint32_t>(data.size()));
  }
  Log log;
};

TEST_F(EventsTest, TheRecordingsChangesInOrder) {
  Advise(&log);
  const std::string a = Pattern(600, 'a'), b = Pattern(600, 'b');
  Start("c:\\rec\\show.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(Receive(a), S_OK);
  ASSERT_EQ(Receive(b), S_OK);  // 1200 reaches 1024: the first segment
  ASSERT_EQ(engine->SwitchFile(Wide("c:\\rec\\next.mpg").c_str()), S_OK);
  ASSERT_EQ(Receive(a), S_OK);
  engine->CloseForGraph();
  const std::vector<Seen> expected = {
      {kEventOpened, S_OK, "c:\\rec\\show.mpg", 9, 0},
      {kEventClosed, S_OK, "c:\\rec\\show.mpg", 609, 600},
      {kEventOpened, S_OK, "c:\\rec\\show_1.mpg", 9, 600},
      {kEventClosed, S_OK, "c:\\rec\\show_1.mpg", 609, 1200},
      {kEventOpened, S_OK, "c:\\rec\\next.mpg", 9, 1200},
      {kEventClosed, S_OK, "c:\\rec\\next.mpg", 609, 1800},
  };
  EXPECT_EQ(log.seen, expected);
  EXPECT_EQ(Read("c:\\rec\\show.mpg"), a);
  EXPECT_EQ(Read("c:\\rec\\show_1.mpg"), b);
  EXPECT_EQ(Read("c:\\rec\\next.mpg"), a);
  // The size the filter filled: the documented layout of this width.
  for (const DWORD size : log.sizes) EXPECT_EQ(size, sizeof(void*) == 8 ? 40u : 32u);
}

// The end of a recording for each reason, with what the status text says.
TEST_F(EventsTest, EachEndAndFailure) {
  struct Case {
    const char* name;
    std::function<void(CSimStorage*)> arrange;  // after the start
    DWORD flags;
    std::vector<DWORD> kinds;  // after the opening
    HRESULT last;
  } cases[] = {
      {"finished", [](CSimStorage*) {}, 0, {kEventFinished}, S_OK},
      {"no room, no move",
       [](CSimStorage* sim) { sim->Drive('c').available = kReserve + 100; },
       FW_FLAG_SEGMENT,
       {kEventNoRoom},
       S_OK},
      {"no drive",
       [](CSimStorage* sim) { sim->Drive('c').available = kReserve + 100; },
       FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK,
       {kEventNoDrive},
       S_OK},
      {"write failed",
       [](CSimStorage* sim) { sim->FailWrite(29); },
       0,
       {kEventWriteFailed},
       static_cast<HRESULT>(0x8007001Du)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage.Drive('c').available = kReserve + kGiB;
    Recreate();
    Log each;
    DWORD cookie = 0;
    ASSERT_EQ(engine->Advise(&Log::Handler, &each, &cookie), S_OK);
    Start("c:\\end.mpg", c.flags, 1);
    c.arrange(&storage);
    const bool atLimit = c.kinds[0] != kEventWriteFailed;
    ASSERT_EQ(Receive(Pattern(atLimit ? 1024 : 10, 'x')), c.last);
    ASSERT_EQ(each.seen.size(), 2u);
    EXPECT_EQ(each.seen[0].kind, kEventOpened);
    EXPECT_EQ(each.seen[1].kind, c.kinds[0]);
    EXPECT_EQ(each.seen[1].hr, c.last);
    EXPECT_EQ(each.seen[1].path, "c:\\end.mpg");
    EXPECT_EQ(each.seen[1].fileBytes, 9u);
  }
}

TEST_F(EventsTest, OpenFailures) {
  Advise(&log);
  // A named file kept by the mode: ERROR_FILE_EXISTS.
  storage.CreateFileWith("c:\\kept.mpg", "old");
  ASSERT_EQ(engine->SetFileMode(0), S_OK);
  ASSERT_EQ(Set("c:\\kept.mpg"), S_OK);
  EXPECT_EQ(engine->OpenForGraph(), static_cast<HRESULT>(0x80070050u));
  // A directory that cannot be made: a file is in its way.
  storage.CreateFileWith("c:\\block", "file");
  ASSERT_EQ(engine->SetFileMode(1), S_OK);
  ASSERT_EQ(Set("c:\\block\\show.mpg"), S_OK);
  EXPECT_EQ(engine->RestartWriting(), S_OK);
  const std::vector<Seen> expected = {
      {kEventOpenFailed, static_cast<HRESULT>(0x80070050u), "c:\\kept.mpg", 0, 0},
      {kEventOpenFailed, static_cast<HRESULT>(0x80070003u), "c:\\block\\show.mpg", 0, 0},
  };
  EXPECT_EQ(log.seen, expected);
  EXPECT_EQ(Read("c:\\kept.mpg"), "old");
}

// A start after a rollover goes on in the next segment; when that one cannot
// be made, the host hears why, and no status text is sent for it.
TEST_F(EventsTest, StartAfterARolloverSaysWhyNothingOpened) {
  struct Case {
    const char* name;
    DWORD flags;
    std::function<void(CSimStorage*)> arrange;  // before the start
    Seen heard;
  } cases[] = {
      {"opens the next",
       FW_FLAG_SEGMENT,
       [](CSimStorage*) {},
       {kEventOpened, S_OK, "s_2.mpg", 9, 1200}},
      {"no room, no move",
       FW_FLAG_SEGMENT,
       [](CSimStorage* sim) { sim->Drive('c').available = kReserve + 100; },
       {kEventNoRoom, S_OK, "s_1.mpg", 0, 1200}},
      {"no drive",
       FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK,
       [](CSimStorage* sim) { sim->Drive('c').available = kReserve + 100; },
       {kEventNoDrive, S_OK, "s_1.mpg", 0, 1200}},
      {"not created",
       FW_FLAG_SEGMENT,
       [](CSimStorage* sim) { sim->FailCreate(5); },
       {kEventOpenFailed, static_cast<HRESULT>(0x80070005u), "s_2.mpg", 0, 1200}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "c:\\case" + std::to_string(++n) + "\\";  // the files stay
    Seen heard = c.heard;
    heard.path = dir + heard.path;
    storage.Drive('c').available = kReserve + kGiB;
    Recreate();
    ListenSimple();
    Log each;
    const DWORD cookie = Advise(&each);
    Start(dir + "s.mpg", c.flags, 1);
    ASSERT_EQ(Receive(Pattern(600, 'a')), S_OK);
    ASSERT_EQ(Receive(Pattern(600, 'b')), S_OK);
    engine->CloseForGraph();
    ASSERT_EQ(FileName(), dir + "s_1.mpg");
    notes.texts.clear();
    each.seen.clear();
    c.arrange(&storage);
    EXPECT_EQ(engine->OpenForGraph(), heard.kind == kEventOpened ? S_OK : E_FAIL);
    EXPECT_EQ(each.seen, std::vector<Seen>{heard});
    if (heard.kind == kEventOpened) {
      EXPECT_EQ(notes.texts, std::vector<std::string>{dir + "s_2.mpg"});
    } else {
      EXPECT_TRUE(notes.texts.empty()) << "status texts belong to a recording at its limit";
    }
    EXPECT_EQ(Read(dir + "s_1.mpg"), Pattern(600, 'b')) << "never emptied";
    EXPECT_EQ(engine->Unadvise(cookie), S_OK);
  }
}

// A rollover that fails: the host hears the segment that could not be made
// and, under a write, the write's failure after it; the file it stays in
// closes with every byte accepted.
TEST_F(EventsTest, EventsAcrossAFailedRollover) {
  const HRESULT kDenied = static_cast<HRESULT>(0x80070005u);
  struct Case {
    const char* name;
    DWORD flags;
    bool volumeFull;  // the write fails on a full volume, else the limit is reached
    std::vector<Seen> heard;
  } cases[] = {
      {"at the limit",
       FW_FLAG_SEGMENT,
       false,
       {{kEventOpened, S_OK, "c:\\f1\\s.mpg", 9, 0},
        {kEventOpenFailed, kDenied, "c:\\f1\\s_1.mpg", 0, 600},
        {kEventClosed, S_OK, "c:\\f1\\s.mpg", 609, 600}}},
      {"under a write",
       FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK,
       true,
       {{kEventOpened, S_OK, "c:\\f2\\s.mpg", 9, 0},
        {kEventOpenFailed, kDenied, "e:\\s_1.mpg", 0, 600},
        {kEventWriteFailed, E_FAIL, "c:\\f2\\s.mpg", 609, 600},
        {kEventClosed, S_OK, "c:\\f2\\s.mpg", 609, 600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage.Drive('c').available = kReserve + kGiB;
    Recreate();
    storage.AddDrive('e');
    Log each;
    const DWORD cookie = Advise(&each);
    const std::string path = c.heard[0].path;
    Start(path, c.flags, c.volumeFull ? 1024 : 1);
    ASSERT_EQ(Receive(Pattern(600, 'a')), S_OK);
    storage.FailCreate(5);
    if (c.volumeFull) {
      storage.Drive('c').available = kReserve + 100;
      storage.FailWrite(112);
    }
    EXPECT_EQ(Receive(Pattern(600, 'b')), c.volumeFull ? E_FAIL : S_OK);
    engine->CloseForGraph();
    EXPECT_EQ(each.seen, c.heard);
    EXPECT_EQ(Read(path), Pattern(600, 'a'));
    EXPECT_EQ(engine->Unadvise(cookie), S_OK);
  }
}

TEST_F(EventsTest, AdviseAndUnadviseResults) {
  DWORD cookie = 7;
  EXPECT_EQ(engine->Advise(nullptr, &log, &cookie), E_POINTER);
  EXPECT_EQ(engine->Advise(&Log::Handler, &log, nullptr), E_POINTER);
  const DWORD first = Advise(&log);
  const DWORD second = Advise(&log);
  EXPECT_NE(first, second);
  EXPECT_EQ(engine->Unadvise(first), S_OK);
  EXPECT_EQ(engine->Unadvise(first), static_cast<HRESULT>(0x80040200u));  // CONNECT_E_NOCONNECTION
  EXPECT_EQ(engine->Unadvise(0), static_cast<HRESULT>(0x80040200u));
  EXPECT_EQ(engine->Unadvise(second + 100), static_cast<HRESULT>(0x80040200u));
  Start("c:\\one.mpg");
  EXPECT_EQ(log.seen.size(), 1u) << "one handler left";
}

// Every handler advised when an event was raised gets it, in the order they
// were advised; one advised during a recording sees from the next event on.
TEST_F(EventsTest, SeveralHandlersAndOneAdvisedMidRecording) {
  Log early, late;
  Advise(&early);
  Start("c:\\rec\\a.mpg", FW_FLAG_SEGMENT, 1);
  std::vector<char> order;
  early.then = [&](const TAMS_FILEWRITE_EVENT&) { order.push_back('e'); };
  Advise(&late);
  late.then = [&](const TAMS_FILEWRITE_EVENT&) { order.push_back('l'); };
  ASSERT_EQ(Receive(Pattern(1024, 'x')), S_OK);
  ASSERT_EQ(early.seen.size(), 3u);
  ASSERT_EQ(late.seen.size(), 2u);
  EXPECT_EQ(late.seen[1].path, "c:\\rec\\a_1.mpg");
  EXPECT_EQ(order, (std::vector<char>{'e', 'l', 'e', 'l'}));
}

// Delivered with no lock held: another thread can take the engine's locks
// while a handler runs, on the streaming thread and on the host's.
TEST_F(EventsTest, HandlersRunWithNoLockHeld) {
  Advise(&log);
  int checked = 0;
  log.then = [&](const TAMS_FILEWRITE_EVENT&) {
    std::thread other([&] {
      std::uint64_t kb = 0;
      engine->SetSegmentLength(1, &kb);  // the receive lock
      engine->PauseWriting();            // the write lock
      engine->ResumeWriting();
    });
    other.join();
    ++checked;
  };
  Start("c:\\rec\\a.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(Receive(Pattern(1024, 'x')), S_OK);
  EXPECT_EQ(checked, 3);
}

// What a handler's own calls raise comes after it returns, in order, never
// inside it; the calls themselves work from there.
TEST_F(EventsTest, HandlersCallBackIn) {
  Advise(&log);
  int calls = 0;
  Log second;
  DWORD secondCookie = 0;
  log.then = [&](const TAMS_FILEWRITE_EVENT& e) {
    ++calls;
    if (e.dwKind == kEventOpened && Narrow(e.pszPath) == "c:\\rec\\a_1.mpg") {
      EXPECT_EQ(engine->Advise(&Log::Handler, &second, &secondCookie), S_OK);
      EXPECT_EQ(engine->SetFileName(Wide("c:\\rec\\b.mpg").c_str()), S_OK);
      EXPECT_EQ(engine->RestartWriting(), S_OK);
    }
    if (e.dwKind == kEventOpened && Narrow(e.pszPath) == "c:\\rec\\b.mpg") {
      EXPECT_EQ(engine->Unadvise(secondCookie), S_OK);
      EXPECT_EQ(engine->StopWriting(), S_OK);
    }
  };
  Start("c:\\rec\\a.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(Receive(Pattern(1024, 'x')), S_OK);
  EXPECT_EQ(log.deepest, 1) << "never nested";
  const std::vector<DWORD> kinds = {kEventOpened, kEventClosed, kEventOpened,
                                    kEventClosed, kEventOpened, kEventClosed};
  ASSERT_EQ(log.seen.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(log.seen[i].kind, kinds[i]) << i;
  EXPECT_EQ(log.seen[3].path, "c:\\rec\\a_1.mpg");
  EXPECT_EQ(log.seen[4].path, "c:\\rec\\b.mpg");
  EXPECT_EQ(log.seen[5].path, "c:\\rec\\b.mpg");
  // Advised inside, it sees what the calls after it raised, until the first
  // handler unadvises it on the next event, before its turn comes.
  ASSERT_EQ(second.seen.size(), 1u);
  EXPECT_EQ(second.seen[0].path, "c:\\rec\\a_1.mpg");
  EXPECT_EQ(second.seen[0].kind, kEventClosed);
  EXPECT_EQ(Receive("after"), S_OK);
  EXPECT_EQ(calls, 6);
}

TEST_F(EventsTest, UnadviseFromItsOwnHandlerReturnsAtOnce) {
  DWORD cookie = Advise(&log);
  log.then = [&](const TAMS_FILEWRITE_EVENT&) { EXPECT_EQ(engine->Unadvise(cookie), S_OK); };
  Start("c:\\rec\\a.mpg", FW_FLAG_SEGMENT, 1);
  ASSERT_EQ(Receive(Pattern(1024, 'x')), S_OK);
  EXPECT_EQ(log.seen.size(), 1u) << "nothing after its own Unadvise, not even events raised before";
}

// Two handlers, each inside a call on a thread of its own, unadvise each
// other at once. Each Unadvise would wait for the other's call to end, which
// waits in that Unadvise: the second to ask is refused with the platform's
// ERROR_POSSIBLE_DEADLOCK as an HRESULT and nothing changes for it, so that
// its call returns and the first then returns S_OK. On one engine and across
// two, whose handlers may wait for each other just the same.
struct Crossing {
  CDumpEngine* engines[2] = {};  // the engine each handler is advised on
  DWORD cookies[2] = {};
  std::atomic<std::thread::id> threads[2];  // whose events each handler acts on
  std::atomic<int> inside{0};               // handlers in their acting call
  std::atomic<HRESULT> answers[2] = {S_FALSE, S_FALSE};

  template <int kMine>
  static void CALLBACK Handler(const TAMS_FILEWRITE_EVENT*, void* context) {
    auto* c = static_cast<Crossing*>(context);
    if (c->threads[kMine].load() != std::this_thread::get_id() || c->answers[kMine] != S_FALSE)
      return;
    c->inside.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c->inside.load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    constexpr int kOther = 1 - kMine;
    c->answers[kMine] = c->engines[kOther]->Unadvise(c->cookies[kOther]);
  }
};

TEST_F(EventsTest, HandlersUnadvisingEachOtherAtOnceDoNotWaitForEachOther) {
  const HRESULT kPossibleDeadlock = static_cast<HRESULT>(0x8007046Bu);
  const HRESULT kNoConnection = static_cast<HRESULT>(0x80040200u);  // CONNECT_E_NOCONNECTION
  CDumpEngine second(&storage);
  second.Initialise();
  for (const bool twoEngines : {false, true}) {
    SCOPED_TRACE(twoEngines ? "two engines" : "one engine");
    Crossing c;
    c.engines[0] = engine.get();
    c.engines[1] = twoEngines ? &second : engine.get();
    ASSERT_EQ(c.engines[0]->Advise(&Crossing::Handler<0>, &c, &c.cookies[0]), S_OK);
    ASSERT_EQ(c.engines[1]->Advise(&Crossing::Handler<1>, &c, &c.cookies[1]), S_OK);
    engine->SetWriteFlags(0);
    ASSERT_EQ(Set("c:\\rec\\x0.mpg"), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
    ASSERT_EQ(second.SetFileName(Wide("c:\\rec\\y0.mpg").c_str()), S_OK);
    ASSERT_EQ(second.OpenForGraph(), S_OK);
    // Each thread's switch raises events that it delivers itself.
    auto run = [&](int mine, CDumpEngine* on, const char* path) {
      return std::async(std::launch::async, [&c, mine, on, path] {
        c.threads[mine] = std::this_thread::get_id();
        return on->SwitchFile(Wide(path).c_str());
      });
    };
    auto first = run(0, c.engines[0], "c:\\rec\\x1.mpg");
    auto other = run(1, c.engines[1], "c:\\rec\\y1.mpg");
    const bool ended = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                       other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) {
      ADD_FAILURE() << "the two Unadvise calls wait for each other";
      std::abort();  // the threads cannot be joined
    }
    EXPECT_EQ(first.get(), S_OK);
    EXPECT_EQ(other.get(), S_OK);
    // One of them stopped the other's handler; that one was refused.
    const HRESULT answers[2] = {c.answers[0], c.answers[1]};
    ASSERT_TRUE((answers[0] == S_OK && answers[1] == kPossibleDeadlock) ||
                (answers[0] == kPossibleDeadlock && answers[1] == S_OK))
        << std::hex << answers[0] << " " << answers[1];
    const int stopped = answers[0] == S_OK ? 1 : 0;  // the handler unadvised
    EXPECT_EQ(c.engines[stopped]->Unadvise(c.cookies[stopped]), kNoConnection);
    EXPECT_EQ(c.engines[1 - stopped]->Unadvise(c.cookies[1 - stopped]), S_OK);
    engine->CloseForGraph();
    second.CloseForGraph();
  }
}

// A host frees its context as soon as Unadvise returns, while another thread
// raises events as fast as it can (run under ASan and TSan too).
struct CountingContext {
  std::atomic<int> calls{0};
  std::atomic<bool> freed{false};
};
std::atomic<int> g_callsAfterFree{0};

void CALLBACK CountEvent(const TAMS_FILEWRITE_EVENT*, void* c) {
  auto* context = static_cast<CountingContext*>(c);
  if (context->freed.load()) g_callsAfterFree.fetch_add(1);
  context->calls.fetch_add(1);
}

TEST_F(EventsTest, UnadviseFromAnotherThreadThenFreeTheContext) {
  Start("c:\\rec\\x.mpg");
  std::atomic<bool> done{false};
  std::thread switching([&] {
    const std::string buffer = Pattern(188, 's');
    for (int n = 0; !done.load(); ++n) {
      Receive(buffer);
      engine->SwitchFile(Wide(n % 2 ? "c:\\rec\\x.mpg" : "c:\\rec\\y.mpg").c_str());
    }
  });
  g_callsAfterFree.store(0);
  for (int round = 0; round < 200; ++round) {
    auto context = std::make_unique<CountingContext>();
    DWORD cookie = 0;
    ASSERT_EQ(engine->Advise(&CountEvent, context.get(), &cookie), S_OK);
    while (context->calls.load() == 0) std::this_thread::yield();
    ASSERT_EQ(engine->Unadvise(cookie), S_OK);
    context->freed.store(true);
    context.reset();
  }
  done.store(true);
  switching.join();
  EXPECT_EQ(g_callsAfterFree.load(), 0);
}

// The files a storm's events name, kept by a handler that also unadvises
// another handler and switches files from inside.
struct StormFiles {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint64_t>> closed;
  int opened = 0;
  std::atomic<DWORD> victim{0};
  CDumpEngine* engine = nullptr;

  static void CALLBACK Keep(const TAMS_FILEWRITE_EVENT* e, void* context) {
    auto* f = static_cast<StormFiles*>(context);
    int opened = 0;
    {
      std::lock_guard<std::mutex> lock(f->mutex);
      if (e->dwKind == kEventClosed) f->closed.emplace_back(Narrow(e->pszPath), e->ullFileBytes);
      if (e->dwKind == kEventOpened) opened = ++f->opened;
    }
    if (e->dwKind != kEventOpened) return;
    const DWORD victim = f->victim.exchange(0);
    if (victim != 0) {
      const HRESULT hr = f->engine->Unadvise(victim);
      EXPECT_TRUE(hr == S_OK || hr == kNoConnection) << std::hex << hr;
    }
    if (opened % 7 == 0) {
      const std::string next = "c:\\rec\\w" + std::to_string(opened) + ".mpg";
      EXPECT_EQ(f->engine->SwitchFile(Wide(next).c_str()), S_OK);
    }
  }
};

// Several threads advise and unadvise while samples roll over and a handler
// switches files and unadvises other handlers: every context is freed right
// after its Unadvise and never called again, no call deadlocks, and the
// files the events name hold every byte once.
TEST_F(EventsTest, AdviseAndUnadviseStormsDuringRollovers) {
  StormFiles files;
  files.engine = engine.get();
  DWORD keeperCookie = 0;
  ASSERT_EQ(engine->Advise(&StormFiles::Keep, &files, &keeperCookie), S_OK);
  Start("c:\\rec\\s.mpg", FW_FLAG_SEGMENT, 1);
  g_callsAfterFree.store(0);
  std::atomic<bool> done{false};
  std::vector<std::thread> storm;
  for (int t = 0; t < 3; ++t) {
    storm.emplace_back([&] {
      while (!done.load()) {
        auto context = std::make_unique<CountingContext>();
        DWORD cookie = 0;
        ASSERT_EQ(engine->Advise(&CountEvent, context.get(), &cookie), S_OK);
        std::this_thread::yield();
        ASSERT_EQ(engine->Unadvise(cookie), S_OK);
        context->freed.store(true);
      }
    });
  }
  CountingContext kept;  // outlives every handler that the keeper unadvises
  storm.emplace_back([&] {
    while (!done.load()) {
      DWORD cookie = 0;
      ASSERT_EQ(engine->Advise(&CountEvent, &kept, &cookie), S_OK);
      const DWORD old = files.victim.exchange(cookie);
      if (old != 0) (void)engine->Unadvise(old);
      std::this_thread::yield();
    }
  });
  std::uint64_t sent = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string sample = Pattern(600, static_cast<char>('a' + i % 26));
    ASSERT_EQ(Receive(sample), S_OK);
    sent += sample.size();
  }
  done.store(true);
  for (std::thread& t : storm) t.join();
  engine->CloseForGraph();
  EXPECT_EQ(g_callsAfterFree.load(), 0);
  EXPECT_GT(files.opened, 1000);
  std::uint64_t data = 0;
  for (const auto& [path, bytes] : files.closed) {
    data += bytes - 9;
    if (bytes > 9) EXPECT_EQ(Read(path).size(), bytes - 9) << path;
  }
  EXPECT_EQ(data, sent);
  EXPECT_EQ(engine->Unadvise(keeperCookie), S_OK);
}

// Every byte before the switch in the old file, every byte after it in the
// new one, from the host's thread while the streaming thread writes, and
// from a handler.
TEST_F(EventsTest, SwitchFileKeepsEveryByteOnce) {
  Advise(&log);
  Start("c:\\rec\\s0.mpg");
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> sent{0};
  std::atomic<int> failures{0};
  std::thread streaming([&] {
    std::uint32_t n = 0;
    while (!done.load()) {
      const std::string chunk =
          Pattern(188, static_cast<char>('A' + n % 26)) + std::to_string(n) + ";";
      if (Receive(chunk) != S_OK) failures.fetch_add(1);
      sent.store(++n);
    }
  });
  for (int i = 1; i <= 20; ++i) {
    const std::uint32_t before = sent.load();
    while (sent.load() < before + 5) std::this_thread::yield();
    ASSERT_EQ(engine->SwitchFile(Wide("c:\\rec\\s" + std::to_string(i) + ".mpg").c_str()), S_OK);
  }
  // The last file too gets samples, or it would hold the head marker alone.
  const std::uint32_t last = sent.load();
  while (sent.load() < last + 5) std::this_thread::yield();
  done.store(true);
  streaming.join();
  EXPECT_EQ(failures.load(), 0);
  engine->CloseForGraph();
  std::string joined;
  std::uint64_t closedData = 0;
  for (const Seen& s : log.seen) {
    if (s.kind != kEventClosed) continue;
    joined += Read(s.path);
    closedData += s.fileBytes - 9;
  }
  std::string expected;
  for (std::uint32_t n = 0; n < sent.load(); ++n) {
    expected += Pattern(188, static_cast<char>('A' + n % 26)) + std::to_string(n) + ";";
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(closedData, expected.size());
  EXPECT_EQ(log.seen.size(), 2u * 21);
}

TEST_F(EventsTest, SwitchFileFromAHandlerAndWhenTheNewFileCannotBeMade) {
  Advise(&log);
  Start("c:\\rec\\a.mpg");
  log.then = [&](const TAMS_FILEWRITE_EVENT& e) {
    if (e.dwKind == kEventOpened && Narrow(e.pszPath) == "c:\\rec\\a.mpg") {
      EXPECT_EQ(engine->SwitchFile(Wide("c:\\rec\\b.mpg").c_str()), S_OK);
    }
  };
  ASSERT_EQ(engine->RestartWriting(), S_OK);  // the file stays open: nothing raised
  ASSERT_EQ(Receive("one:"), S_OK);
  storage.FailCreate(5);
  EXPECT_EQ(engine->SwitchFile(Wide("c:\\rec\\c.mpg").c_str()), static_cast<HRESULT>(0x80070005u));
  ASSERT_EQ(Receive("two:"), S_OK);
  ASSERT_EQ(Receive("three"), S_OK);
  EXPECT_EQ(FileName(), "c:\\rec\\a.mpg");
  EXPECT_EQ(Read("c:\\rec\\a.mpg"), "one:two:three");
  EXPECT_FALSE(Exists("c:\\rec\\c.mpg"));
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[1],
            (Seen{kEventOpenFailed, static_cast<HRESULT>(0x80070005u), "c:\\rec\\c.mpg", 0, 4}));

  // From a handler, at the next start.
  engine->CloseForGraph();
  ASSERT_EQ(engine->OpenForGraph(), S_OK);
  ASSERT_EQ(Receive("four:five"), S_OK);
  engine->CloseForGraph();
  EXPECT_EQ(Read("c:\\rec\\a.mpg"), "tamsolite");
  EXPECT_EQ(Read("c:\\rec\\b.mpg"), "four:five");
}

TEST_F(EventsTest, SwitchFileWithNoFileOpenStoresThePath) {
  Advise(&log);
  EXPECT_EQ(engine->SwitchFile(nullptr), E_POINTER);
  EXPECT_EQ(engine->SwitchFile(Wide("c:\\later.mpg").c_str()), S_OK);
  EXPECT_EQ(FileName(), "c:\\later.mpg");
  EXPECT_FALSE(Exists("c:\\later.mpg"));
  EXPECT_TRUE(log.seen.empty());
  const std::string tooLong = "c:\\" + std::string(258, 'x');
  EXPECT_EQ(engine->SwitchFile(Wide(tooLong).c_str()), static_cast<HRESULT>(0x800700CEu));
}

}  // namespace
}  // namespace tams::test
