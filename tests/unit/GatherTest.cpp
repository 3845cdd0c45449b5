// Gathering (bit 0x10): the same samples and calls, recorded with and without
// it, leave the same files, the same notifications, the same events and the
// same counters; only a full volume under a gathered write moves the whole
// run, never a torn part of it.
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <sstream>

#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

constexpr DWORD kSegment = 1;     // FW_FLAG_SEGMENT
constexpr DWORD kAutoChange = 2;  // FW_FLAG_AUTO_CHANGE_DISK
constexpr DWORD kShareRead = 8;   // FW_FLAG_SHARE_READ
constexpr DWORD kCoalesce = 0x10;

enum class Op {
  kSamples,    // n samples of `size` bytes
  kSegmentKB,  // SetSegmentLength(n)
  kSet,        // SetFileName(path)
  kSwitch,     // SwitchFile(path)
  kPause,
  kResume,
  kStopWriting,
  kRestart,
  kGraphStop,
  kGraphRun,
  kFlags,     // SetWriteFlags(n), the coalescing bit kept as the run has it
  kFillC,     // c: takes n more bytes, then is full
  kTeardown,  // the object's end, with whatever is gathered
};

struct Step {
  Op op;
  std::uint32_t n = 0;
  std::uint32_t size = 0;
  const char* path = "";
};

struct Case {
  const char* name;
  DWORD flags;
  std::vector<Step> steps;
  bool sameFiles = true;  // false: a full volume moves a run; the stream is compared
};

struct EventRecord {
  std::vector<std::string> lines;
  static void CALLBACK Handler(const TAMS_FILEWRITE_EVENT* event, void* context) {
    std::ostringstream line;
    line << event->dwKind << " " << Narrow(event->pszPath) << " " << event->ullFileBytes << " "
         << event->ullTotalBytes << " " << std::hex << event->hr;
    static_cast<EventRecord*>(context)->lines.push_back(line.str());
  }
};

struct Outcome {
  std::map<std::string, std::string> files;  // by path under the volumes
  std::vector<std::string> notes;
  std::vector<std::string> events;
  std::vector<std::string> results;  // each call's result and the counters after it
  std::string stream;                // every file's data, in the order the files were opened
};

// Deterministic bytes, different for every sample of a run.
std::string SampleBytes(std::uint32_t index, std::uint32_t size) {
  std::string bytes(size, '\0');
  for (std::uint32_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((index * 131 + i * 7 + (index >> 3)) & 0xff);
  }
  return bytes;
}

Outcome Record(const Case& c, DWORD gather) {
  Outcome out;
  CTempDir temp;
  CSimStorage storage(temp.Path());
  storage.AddDrive('c');
  storage.AddDrive('d');
  NotifyLog notes;
  NotifyLog::current = &notes;
  EventRecord events;
  {
    auto engine = std::make_unique<CDumpEngine>(&storage);
    engine->Initialise();
    engine->SetWriteFlags(c.flags | gather);
    engine->SetNotifyCallback(&NotifyLog::Simple);
    DWORD cookie = 0;
    EXPECT_EQ(engine->Advise(&EventRecord::Handler, &events, &cookie), S_OK);
    EXPECT_EQ(engine->SetFileName(Wide("c:\\rec\\show.mpg").c_str()), S_OK);
    EXPECT_EQ(engine->OpenForGraph(), S_OK);
    std::uint32_t index = 0;
    for (const Step& step : c.steps) {
      HRESULT hr = S_OK;
      switch (step.op) {
        case Op::kSamples:
          for (std::uint32_t i = 0; i < step.n; ++i) {
            const std::string bytes = SampleBytes(index++, step.size);
            const HRESULT one =
                engine->Receive(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            if (one != S_OK) hr = one;
          }
          break;
        case Op::kSegmentKB:
          hr = engine->SetSegmentLength(step.n, nullptr);
          break;
        case Op::kSet:
          hr = engine->SetFileName(Wide(step.path).c_str());
          break;
        case Op::kSwitch:
          hr = engine->SwitchFile(Wide(step.path).c_str());
          break;
        case Op::kPause:
          hr = engine->PauseWriting();
          break;
        case Op::kResume:
          hr = engine->ResumeWriting();
          break;
        case Op::kStopWriting:
          hr = engine->StopWriting();
          break;
        case Op::kRestart:
          hr = engine->RestartWriting();
          break;
        case Op::kGraphStop:
          engine->CloseForGraph();
          break;
        case Op::kGraphRun:
          hr = engine->OpenForGraph();
          break;
        case Op::kFlags:
          engine->SetWriteFlags(step.n | gather);
          break;
        case Op::kFillC:
          storage.Drive('c').available = kReserve + step.n;
          storage.Drive('c').writable = step.n;
          break;
        case Op::kTeardown:
          engine->CloseAtTeardown();
          engine.reset();
          break;
      }
      std::uint64_t fileBytes = 0, totalBytes = 0;
      if (engine) engine->GetByteCounts(&fileBytes, &totalBytes);
      std::ostringstream line;
      line << std::hex << hr << std::dec << " " << fileBytes << " " << totalBytes;
      out.results.push_back(line.str());
    }
    if (engine) engine->CloseForGraph();
  }
  NotifyLog::current = nullptr;
  out.notes = notes.texts;
  out.events = events.lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    out.files[std::filesystem::relative(entry.path(), temp.Path()).string()] = content.str();
  }
  // The files in the order the events say they were opened.
  for (const std::string& line : events.lines) {
    if (line.rfind("1 ", 0) != 0) continue;
    const std::string path = line.substr(2, line.find(' ', 2) - 2);
    std::string content = storage.ReadFile(path);
    if (content == "tamsolite") content.clear();  // opened and never written
    out.stream += content;
  }
  return out;
}

const Case kCases[] = {
    {"rollovers_of_188", kSegment, {{Op::kSegmentKB, 2}, {Op::kSamples, 60, 188}}},
    {"short_first_writes",
     kSegment,
     {{Op::kSegmentKB, 1},
      {Op::kSamples, 1, 5},
      {Op::kSamples, 3, 200},
      {Op::kSamples, 2, 3},
      {Op::kSamples, 9, 250}}},
    {"only_a_short_first_write", 0, {{Op::kSamples, 1, 4}, {Op::kGraphStop}}},
    {"large_samples_between_small",
     kSegment,
     {{Op::kSegmentKB, 400},
      {Op::kSamples, 5, 188},
      {Op::kSamples, 1, 70000},
      {Op::kSamples, 400, 188},
      {Op::kSamples, 2, 65536},
      {Op::kSamples, 1, 65535},
      {Op::kSamples, 1, 100},
      {Op::kSamples, 2, 32767},  // gathered: two fill a run but for two bytes
      {Op::kSamples, 1, 2},
      {Op::kSamples, 2, 32768},  // half a run: each on its own
      {Op::kSamples, 3, 1}}},
    {"restarts",
     kSegment,
     {{Op::kSegmentKB, 3},
      {Op::kSamples, 30, 188},
      {Op::kRestart},
      {Op::kSamples, 30, 188},
      {Op::kRestart},
      {Op::kSamples, 3, 188}}},
    {"switches",
     0,
     {{Op::kSamples, 10, 188},
      {Op::kSwitch, 0, 0, "c:\\rec\\other.mpg"},
      {Op::kSamples, 10, 188},
      {Op::kSwitch, 0, 0, "d:\\third.mpg"},
      {Op::kSamples, 1, 2}}},
    {"pauses",
     kSegment,
     {{Op::kSegmentKB, 2},
      {Op::kSamples, 7, 188},
      {Op::kPause},
      {Op::kSamples, 5, 188},
      {Op::kResume},
      {Op::kSamples, 20, 188},
      {Op::kPause},
      {Op::kPause}}},
    {"pauses_with_flush",
     4,  // FW_FLAG_FLUSH
     {{Op::kSamples, 7, 188}, {Op::kPause}, {Op::kResume}, {Op::kSamples, 7, 188}}},
    {"stop_and_run",
     kSegment,
     {{Op::kSegmentKB, 4},
      {Op::kSamples, 13, 188},
      {Op::kGraphStop},
      {Op::kGraphRun},
      {Op::kSamples, 13, 188},
      {Op::kGraphStop},
      {Op::kGraphRun},
      {Op::kSamples, 1, 188}}},
    {"stop_writing_and_a_new_name",
     0,
     {{Op::kSamples, 9, 188},
      {Op::kStopWriting},
      {Op::kSamples, 2, 188},
      {Op::kSet, 0, 0, "c:\\rec\\again.mpg"},
      {Op::kRestart},
      {Op::kSamples, 9, 188},
      {Op::kSet, 0, 0, "c:\\rec\\last.mpg"}}},
    {"finished_at_length_without_segments",
     0,
     {{Op::kSegmentKB, 1}, {Op::kSamples, 12, 188}, {Op::kRestart}, {Op::kSamples, 2, 188}}},
    {"flags_changed_between_files",
     kSegment,
     {{Op::kSegmentKB, 1},
      {Op::kSamples, 8, 188},
      {Op::kFlags, kSegment | kShareRead},
      {Op::kSamples, 8, 188}}},
    {"teardown_with_gathered_bytes", 0, {{Op::kSamples, 11, 188}, {Op::kTeardown}}},
    {"full_volume_under_a_gathered_write",
     kSegment | kAutoChange,
     {{Op::kSamples, 20, 188}, {Op::kFillC, 3000}, {Op::kSamples, 40, 188}},
     false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GatherDifferential : public ::testing::TestWithParam<Case> {};

TEST_P(GatherDifferential, RecordsWhatTheDefaultPathRecords) {
  const Case& c = GetParam();
  const Outcome plain = Record(c, 0);
  const Outcome gathered = Record(c, kCoalesce);
  EXPECT_FALSE(plain.stream.empty());
  EXPECT_EQ(gathered.stream.size(), plain.stream.size());
  EXPECT_TRUE(gathered.stream == plain.stream) << "the stream, over all files";
  if (c.sameFiles) {
    EXPECT_EQ(gathered.files, plain.files);
    EXPECT_EQ(gathered.notes, plain.notes);
    EXPECT_EQ(gathered.events, plain.events);
    EXPECT_EQ(gathered.results, plain.results);
    return;
  }
  // The run moved whole: every file holds whole samples, and the same files
  // exist.
  EXPECT_EQ(gathered.notes, plain.notes);
  for (const auto& [path, content] : gathered.files) {
    EXPECT_TRUE(plain.files.count(path)) << path;
    if (content != "tamsolite") {
      EXPECT_EQ(content.size() % 188, 0u) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GatherDifferential, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Polls `done` under a watchdog: true once it holds, false when the watchdog
// (far beyond the 100 ms bound) runs out.
template <typename Done>
bool PollUntil(Done done) {
  const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > watchdog) return false;
    std::this_thread::yield();
  }
  return true;
}

class GatherTimerTest : public EngineTest {
 protected:
  void Start(DWORD flags) {
    engine->SetWriteFlags(flags);
    ASSERT_EQ(Set("c:\\rec\\follow.mpg"), S_OK);
    ASSERT_EQ(engine->OpenForGraph(), S_OK);
  }
  std::string Samples(std::uint32_t first, std::uint32_t count) {
    std::string bytes;
    for (std::uint32_t i = first; i < first + count; ++i) {
      const std::string one = SampleBytes(i, 188);
      EXPECT_EQ(engine->Receive(one.data(), 188), S_OK);
      bytes += one;
    }
    return bytes;
  }
};

// A reader following a quiet stream sees every answered byte without another
// sample, a control call or a state change to push it out.
TEST_F(GatherTimerTest, AReaderSeesEveryByteOfAQuietStream) {
  Start(kCoalesce | kShareRead);
  std::string expected = Samples(0, 10);
  EXPECT_TRUE(PollUntil([&] { return Read("c:\\rec\\follow.mpg") == expected; }));
  // And again after the first run is out: the timer starts anew.
  expected += Samples(10, 3);
  EXPECT_TRUE(PollUntil([&] { return Read("c:\\rec\\follow.mpg") == expected; }));
  engine->CloseForGraph();
  EXPECT_EQ(Read("c:\\rec\\follow.mpg"), expected);
}

TEST_F(GatherTimerTest, TeardownWritesWhatIsGatheredWithTheTimerArmed) {
  Start(kCoalesce);
  const std::string expected = Samples(0, 7);
  engine->CloseAtTeardown();
  engine.reset();
  EXPECT_EQ(Read("c:\\rec\\follow.mpg"), expected);
}

// Samples on one thread, the graph's state changes, pauses and switches on
// another, the timer on its own: nothing waits forever and every file holds
// whole samples, in order.
TEST_F(GatherTimerTest, StateChangesFromAnotherThreadWhileTheTimerRuns) {
  Start(kCoalesce | kShareRead);
  std::atomic<bool> done{false};
  std::thread control([&] {
    for (int i = 0; i < 200 && !done.load(); ++i) {
      switch (i % 4) {
        case 0:
          engine->CloseForGraph();
          (void)engine->OpenForGraph();
          break;
        case 1:
          (void)engine->PauseWriting();
          (void)engine->ResumeWriting();
          break;
        case 2:
          (void)engine->SwitchFile(Wide(i % 8 == 2 ? "c:\\rec\\a.mpg" : "c:\\rec\\b.mpg").c_str());
          break;
        default:
          std::this_thread::yield();
      }
    }
  });
  std::string one(188, 'x');
  for (int i = 0; i < 20000; ++i) (void)engine->Receive(one.data(), 188);
  done = true;
  control.join();
  engine->CloseForGraph();
  for (const char* name : {"c:\\rec\\follow.mpg", "c:\\rec\\a.mpg", "c:\\rec\\b.mpg"}) {
    const std::string content = Read(name);
    if (content == "tamsolite") continue;
    EXPECT_EQ(content.size() % 188, 0u) << name;
    EXPECT_EQ(content.find_first_not_of('x'), std::string::npos) << name;
  }
}

// A run that fails where no sample waits for the answer (here a pause on a
// full volume without segments): the failure is raised at once and returned
// by the next sample, and only by that one.
TEST_F(GatherTimerTest, AFailureNoSampleCouldCarryComesWithTheNextReceive) {
  constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);
  EventRecord events;
  DWORD cookie = 0;
  ASSERT_EQ(engine->Advise(&EventRecord::Handler, &events, &cookie), S_OK);
  Start(kCoalesce);
  // Full before the run is gathered: a timer that fires first keeps the run
  // (nothing landed), and the pause meets the same failure.
  storage.Drive('c').writable = 0;
  Samples(0, 10);
  EXPECT_EQ(engine->PauseWriting(), S_OK);
  ASSERT_FALSE(events.lines.empty());
  EXPECT_EQ(events.lines.back().rfind("4 c:\\rec\\follow.mpg ", 0), 0u) << events.lines.back();
  EXPECT_NE(events.lines.back().find(" 80070070"), std::string::npos) << events.lines.back();
  storage.Drive('c').writable = -1;
  EXPECT_EQ(engine->ResumeWriting(), S_OK);
  const std::string one = SampleBytes(50, 188);
  EXPECT_EQ(engine->Receive(one.data(), 188), kDiskFull);
  EXPECT_EQ(engine->Receive(one.data(), 188), S_OK);
  engine->CloseForGraph();
  EXPECT_EQ(Read("c:\\rec\\follow.mpg"), one + one)
      << "the lost run is not in the file, torn or whole";
}

// A file's first run that fails with nothing landed leaves the file's start
// to the next buffer, whether the run is lost or kept by the timer for later:
// a next write shorter than the head marker still cuts the marker's tail.
TEST_F(GatherTimerTest, AFirstRunLostWithNothingLandedLeavesNoMarkerTail) {
  constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);
  Start(kCoalesce);
  storage.Drive('c').writable = 0;
  Samples(0, 3);
  EXPECT_EQ(engine->PauseWriting(), S_OK);  // the run is lost
  storage.Drive('c').writable = -1;
  EXPECT_EQ(engine->ResumeWriting(), S_OK);
  const std::string tiny = SampleBytes(50, 4);
  EXPECT_EQ(engine->Receive(tiny.data(), 4), kDiskFull);
  engine->CloseForGraph();
  EXPECT_EQ(Read("c:\\rec\\follow.mpg"), tiny);
}

TEST_F(GatherTimerTest, AFirstRunTheTimerKeptLeavesNoMarkerTail) {
  Start(kCoalesce);
  storage.FailWrite(ERROR_NOT_READY);  // the timer's write, which keeps the run
  const std::string tiny = SampleBytes(50, 4);
  EXPECT_EQ(engine->Receive(tiny.data(), 4), S_OK);
  // Its attempt rewinds over the marker, all under the receive lock.
  CDumpEngineTestAccess inside(*engine);
  EXPECT_TRUE(PollUntil([&] {
    CAutoLock receive(inside.ReceiveLock());
    return storage.rewinds > 0;
  }));
  engine->CloseForGraph();
  EXPECT_EQ(Read("c:\\rec\\follow.mpg"), tiny);
}

}  // namespace
}  // namespace tams::test
