// Pause, resume, stop and restart, flags, names and callbacks as the control
// interface drives them.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

TEST_F(EngineTest, PauseAndResumeResults) {
  EXPECT_EQ(engine->PauseWriting(), E_FAIL) << "no file open";
  EXPECT_EQ(engine->ResumeWriting(), E_FAIL) << "not paused";
  engine->OpenForGraph();
  EXPECT_EQ(engine->PauseWriting(), S_OK);
  EXPECT_EQ(engine->PauseWriting(), E_FAIL);
  EXPECT_EQ(engine->GetPauseState(), 1);
  EXPECT_EQ(engine->ResumeWriting(), S_OK);
  EXPECT_EQ(engine->ResumeWriting(), E_FAIL);
  EXPECT_EQ(engine->GetPauseState(), 0);
}

TEST_F(EngineTest, PauseFlushesOnlyWithTheFlushFlag) {
  engine->OpenForGraph();
  ASSERT_EQ(engine->PauseWriting(), S_OK);
  EXPECT_EQ(storage.flushes, 0);
  engine->ResumeWriting();
  engine->SetWriteFlags(0x4);  // flush
  ASSERT_EQ(engine->PauseWriting(), S_OK);
  EXPECT_EQ(storage.flushes, 1);
}

TEST_F(EngineTest, UndefinedFlagBitsAreKept) {
  engine->SetWriteFlags(0x8 | 0x80000000u);
  EXPECT_EQ(engine->GetWriteFlags(), 0x80000008u);
  ASSERT_EQ(Set("c:\\f.mpg"), S_OK);
  engine->SetSegmentLength(0, nullptr);
  engine->OpenForGraph();
  ListenSimple();
  EXPECT_EQ(WriteBuffer("x"), S_OK);
  EXPECT_EQ(notes.texts, std::vector<std::string>{"F"}) << "no segment bit: finishes";
}

TEST_F(EngineTest, StopForgetsTheDestinationUntilANewOne) {
  ASSERT_EQ(Set("c:\\a.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(engine->StopWriting(), S_OK);
  EXPECT_EQ(engine->GetStopState(), 1);
  EXPECT_FALSE(Internals().IsFileOpen());
  EXPECT_EQ(Internals().FileName(), nullptr);
  EXPECT_EQ(Internals().BaseName(), nullptr);
  WCHAR name[261] = {'x', 'y', 0};
  EXPECT_EQ(engine->GetFileName(name), E_FAIL);
  EXPECT_EQ(name[0], 0) << "an empty string, not the missing path";

  ASSERT_EQ(engine->RestartWriting(), S_OK);
  EXPECT_EQ(engine->GetStopState(), 0);
  EXPECT_FALSE(Internals().IsFileOpen()) << "no path: nothing opened";
  EXPECT_EQ(engine->Receive("lost", 4), S_OK);

  ASSERT_EQ(engine->StopWriting(), S_OK);
  ASSERT_EQ(Set("c:\\b.mpg"), S_OK);
  EXPECT_EQ(engine->Receive("lost", 4), S_OK) << "still stopped";
  ASSERT_EQ(engine->RestartWriting(), S_OK);
  EXPECT_TRUE(Internals().IsFileOpen());
  EXPECT_EQ(engine->Receive("kept", 4), S_OK);
  EXPECT_EQ(Read("c:\\b.mpg"), "kept");
}

TEST_F(EngineTest, RestartResetsCountsAndStates) {
  engine->SetWriteFlags(FW_FLAG_SEGMENT);
  engine->SetSegmentLength(1, nullptr);
  ASSERT_EQ(Set("c:\\r.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(WriteBuffer(Pattern(1000, 'a')), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(100, 'b')), S_OK);  // rolls over to r_1
  engine->PauseWriting();
  ASSERT_EQ(engine->RestartWriting(), S_OK);
  EXPECT_EQ(engine->GetPauseState(), 0);
  EXPECT_EQ(Internals().SegmentIndex(), 0);
  EXPECT_EQ(Internals().SegmentBytes(), 0u);
  std::uint64_t file = 0, total = 1;
  engine->GetByteCounts(&file, &total);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(file, 109u) << "the open file goes on";
  ASSERT_EQ(WriteBuffer(Pattern(1000, 'c')), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(100, 'd')), S_OK);
  EXPECT_EQ(FileName(), "c:\\r(1)_1.mpg") << "numbering starts again; r_1 exists";
}

// What the saved settings count as a host's change: a call that changed the
// flags, the sink mode, the requested length or the stored path. A rollover,
// a restart and the graph's opening and closing change none of them.
TEST_F(EngineTest, SettingsChangesCountsWhatACallChanged) {
  engine->SetWriteFlags(FW_FLAG_SEGMENT);
  ASSERT_EQ(engine->SetFileMode(1), S_OK);
  ASSERT_EQ(Set("c:\\rec\\a.mpg"), S_OK);
  engine->SetSegmentLength(1, nullptr);
  const struct {
    const char* name;
    std::function<void()> call;
    bool counted;
  } cases[] = {
      {"the same flags", [&] { engine->SetWriteFlags(FW_FLAG_SEGMENT); }, false},
      {"other flags", [&] { engine->SetWriteFlags(FW_FLAG_SEGMENT | 0x40); }, true},
      {"the same mode", [&] { engine->SetFileMode(1); }, false},
      {"a refused mode", [&] { engine->SetFileMode(2); }, false},
      {"another mode", [&] { engine->SetFileMode(0); }, true},
      {"the same length", [&] { engine->SetSegmentLength(1, nullptr); }, false},
      {"another length", [&] { engine->SetSegmentLength(2, nullptr); }, true},
      {"the same path", [&] { Set("c:\\rec\\a.mpg"); }, false},
      {"the same path, relative", [&] { Set("rec\\a.mpg"); }, false},
      {"a refused path", [&] { Set("c:\\" + std::string(300, 'x')); }, false},
      {"another path", [&] { Set("c:\\rec\\b.mpg"); }, true},
      {"open, a rollover, restart, close",
       [&] {
         engine->SetSegmentLength(1, nullptr);
         engine->OpenForGraph();
         ASSERT_EQ(WriteBuffer(Pattern(1000, 1)), S_OK);
         ASSERT_EQ(WriteBuffer(Pattern(100, 2)), S_OK);
         ASSERT_EQ(FileName(), "c:\\rec\\b_1.mpg");
         engine->RestartWriting();
         engine->CloseForGraph();
       },
       true},  // the length 2 set back to 1 counts, nothing after it
      {"stop", [&] { engine->StopWriting(); }, true},
      {"stop again, with no path", [&] { engine->StopWriting(); }, false},
      {"a length with no path, which takes none", [&] { engine->SetSegmentLength(9, nullptr); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = engine->SettingsChanges();
    c.call();
    EXPECT_EQ(engine->SettingsChanges() - before, c.counted ? 1u : 0u);
  }
  // Without segments a path takes what one file may hold as its length.
  Recreate();
  ASSERT_EQ(Set("c:\\one.mpg"), S_OK);
  const std::uint64_t before = engine->SettingsChanges();
  storage.Drive('c').available -= 4096;
  ASSERT_EQ(Set("c:\\one.mpg"), S_OK);
  EXPECT_EQ(engine->SettingsChanges() - before, 1u) << "the same path, a length that changed";
}

TEST_F(EngineTest, GetFileNameCopiesThePath) {
  const std::string path = "c:\\rec\\show.mpg";
  ASSERT_EQ(Set(path), S_OK);
  WCHAR name[261];
  ASSERT_EQ(engine->GetFileName(name), S_OK);
  EXPECT_EQ(Narrow(name), path);
  EXPECT_EQ(engine->GetFileName(nullptr), E_POINTER);
}

// A callback may call back into the engine on the streaming thread, with
// both locks held there: the locks are re-entrant.
TEST_F(EngineTest, CallbackMayCallBackIn) {
  static CDumpEngine* target;
  static std::vector<std::uint64_t> seen;
  static std::vector<HRESULT> results;  // GetFileName, SetSegmentLength, Pause, Resume
  static std::string name;
  static std::uint64_t effective;
  target = engine.get();
  seen.clear();
  results.clear();
  engine->SetNotifyCallback([](const WCHAR*) CALLBACK {
    std::uint64_t total = 0;
    target->GetByteCounts(nullptr, &total);
    seen.push_back(total);
    WCHAR path[261];
    results.push_back(target->GetFileName(path));
    name = Narrow(path);
    results.push_back(target->SetSegmentLength(1, &effective));
    results.push_back(target->PauseWriting());
    results.push_back(target->ResumeWriting());
  });
  engine->SetWriteFlags(FW_FLAG_SEGMENT);
  engine->SetSegmentLength(1, nullptr);
  ASSERT_EQ(Set("c:\\cb.mpg"), S_OK);
  engine->OpenForGraph();
  ASSERT_EQ(WriteBuffer(Pattern(1000, 'a')), S_OK);
  ASSERT_EQ(WriteBuffer(Pattern(100, 'b')), S_OK);
  EXPECT_EQ(seen, std::vector<std::uint64_t>{1000});
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK}));
  EXPECT_EQ(name, "c:\\cb_1.mpg") << "the file just announced";
  EXPECT_EQ(effective, 1u);
  EXPECT_EQ(Read("c:\\cb_1.mpg"), Pattern(100, 'b'));
}

// A new-file callback that stops writing or changes the destination closes
// the file the buffer was meant for: the buffer is dropped with S_OK, as
// every buffer is while writing is stopped or no file is open. Both ways to
// a rollover: the segment limit, and a failed write on a full volume.
// The text the callback was given stays readable after its own call: the
// call releases the stored path.
TEST_F(EngineTest, CallbackThatClosesTheFileMidRolloverDropsTheBuffer) {
  static CDumpEngine* target;
  static bool stop;  // StopWriting, or SetFileName of another path
  static std::string announced;
  struct Case {
    const char* name;
    bool stop;
    bool diskFull;
  };
  const Case cases[] = {
      {"stop", true, false},
      {"rename", false, false},
      {"stop, disk full", true, true},
      {"rename, disk full", false, true},
  };
  const FileWriteNotifyProc callback = [](const WCHAR* text) CALLBACK {
    if (stop) {
      target->StopWriting();
    } else {
      target->SetFileName(W16("c:\\other.mpg"));
    }
    announced = Narrow(text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recreate();
    announced.clear();
    storage.AddDrive('e');
    storage.Drive('c').available = kReserve + kGiB;
    storage.Drive('c').writable = -1;
    target = engine.get();
    stop = c.stop;
    engine->SetNotifyCallback(callback);
    engine->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK);
    engine->SetSegmentLength(c.diskFull ? 1000 : 1, nullptr);
    // A name of each case's own, so that no case meets another's segment.
    const std::string base = "st" + std::to_string(&c - cases);
    const std::string segment = (c.diskFull ? "e:\\" : "c:\\") + base + "_1.mpg";
    ASSERT_EQ(Set("c:\\" + base + ".mpg"), S_OK);
    engine->OpenForGraph();
    ASSERT_EQ(engine->Receive(Pattern(1000, 'a').data(), 1000), S_OK);
    if (c.diskFull) {
      storage.Drive('c').available = kReserve;
      storage.Drive('c').writable = 0;
    }
    EXPECT_EQ(engine->Receive(Pattern(100, 'b').data(), 100), S_OK);
    EXPECT_EQ(engine->Receive(Pattern(100, 'c').data(), 100), S_OK);
    EXPECT_EQ(Read("c:\\" + base + ".mpg"), Pattern(1000, 'a'));
    EXPECT_EQ(Read(segment), "tamsolite");
    EXPECT_EQ(announced, segment);
    EXPECT_FALSE(Exists("c:\\other.mpg"));
    EXPECT_EQ(storage.openHandles(), 0);
  }
}

// A callback that takes its time (a host that shows a dialog, say) holds the
// streaming thread's locks all along; a window that shows the path on
// another thread meanwhile gets it at once, and it is the path the callback
// is about. The callback waits for the getter: a getter that waited for the
// callback would never come back, so a watchdog ends that wait and fails.
struct Slow {
  static void CALLBACK Callback(const WCHAR* text) {
    current->text = Narrow(text);
    current->entered.set_value();
    current->release.wait();
  }
  static inline Slow* current = nullptr;
  std::string text;
  std::promise<void> entered;
  std::shared_future<void> release;
};

TEST_F(EngineTest, GetFileNameAnswersWhileACallbackRuns) {
  struct Case {
    const char* what;
    DWORD flags;
    const char* textExpected;
    const char* pathExpected;
  };
  const Case cases[] = {
      {"status F", 0, "F", "c:\\rec\\slow.ts"},
      {"a new segment", FW_FLAG_SEGMENT, "c:\\rec\\slow_1.ts", "c:\\rec\\slow_1.ts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recreate();
    Slow slow;
    std::promise<void> release;
    slow.release = release.get_future().share();
    Slow::current = &slow;
    engine->SetNotifyCallback(&Slow::Callback);
    engine->SetWriteFlags(c.flags);
    ASSERT_EQ(Set("c:\\rec\\slow.ts"), S_OK);
    engine->SetSegmentLength(1, nullptr);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);

    std::thread streaming([this] { engine->Receive(Pattern(1024, 's').data(), 1024); });
    slow.entered.get_future().wait();
    auto getter = std::async(std::launch::async, [this] {
      WCHAR name[261] = {};  // the documented 260 characters and the terminator
      const HRESULT hr = engine->GetFileName(name);
      return std::make_pair(hr, Narrow(name));
    });
    const bool answered = getter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "GetFileName waited for the callback";
    release.set_value();
    streaming.join();
    const auto [hr, name] = getter.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(name, c.pathExpected);
    EXPECT_EQ(slow.text, c.textExpected);
    Slow::current = nullptr;
  }
}

}  // namespace
}  // namespace tams::test
