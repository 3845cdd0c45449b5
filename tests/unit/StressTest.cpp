// One thread streams a fixed number of buffers as the input pin does while
// others steer the engine as the filter and the control interface would,
// until the stream is done. No deadlock, and every buffer that reached a
// file is there exactly once, whole, in order.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tests/support/Steering.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

using namespace std::chrono_literals;

// A buffer: its number, its length, then bytes derived from both, so a
// record that is torn, repeated or out of order is found.
std::string Record(std::uint32_t seq, std::uint32_t length) {
  std::string data(length, 0);
  std::memcpy(&data[0], &seq, 4);
  std::memcpy(&data[4], &length, 4);
  for (std::uint32_t i = 8; i < length; ++i) data[i] = static_cast<char>(seq * 31 + i);
  return data;
}

// Ends the process if the threads do not finish: a deadlock fails the run.
class CWatchdog {
 public:
  explicit CWatchdog(std::chrono::seconds limit)
      : m_thread([this, limit] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            std::fprintf(stderr, "stress: no progress for %llds, deadlocked\n",
                         static_cast<long long>(limit.count()));
            std::_Exit(3);
          }
        }) {}
  ~CWatchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

TEST_F(EngineTest, StressStreamingWhileSteering) {
  engine->SetWriteFlags(FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK);
  engine->SetSegmentLength(64, nullptr);
  std::atomic<int> names{0};
  auto fresh = [&] { return "c:\\s" + std::to_string(names++) + "\\rec.mpg"; };
  ASSERT_EQ(Set(fresh()), S_OK);
  engine->OpenForGraph();

  constexpr std::uint32_t kRecords = 4000;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::mutex reopen;  // a reopening always names a fresh file, so none is emptied twice

  CWatchdog watchdog(60s);
  std::thread writer([&] {
    std::mt19937 random(1);
    for (std::uint32_t seq = 1; seq <= kRecords; ++seq) {
      const std::string data = Record(seq, 9 + random() % 5000);
      if (engine->Receive(data.data(), static_cast<std::uint32_t>(data.size())) != S_OK) ++failures;
    }
    stop = true;
  });
  auto steer = [&](unsigned seed) {
    std::mt19937 random(seed);
    const SteeringSteps steps = {
        [&] {
          std::lock_guard<std::mutex> lock(reopen);
          engine->StopWriting();
          engine->SetFileName(Wide(fresh()).c_str());
          engine->RestartWriting();
        },
        [&] {
          std::lock_guard<std::mutex> lock(reopen);
          engine->CloseForGraph();
          engine->SetFileName(Wide(fresh()).c_str());
          engine->OpenForGraph();
        },
        [&] {
          std::lock_guard<std::mutex> lock(reopen);
          engine->SetFileName(Wide(fresh()).c_str());
          if (random() % 2)
            engine->OpenForGraph();
          else
            engine->RestartWriting();
        },
        [&] { engine->SetSegmentLength(1 + random() % 64, nullptr); },
        [&] { engine->PauseWriting(); },
        [&] { engine->ResumeWriting(); },
        [&] {
          engine->SetWriteFlags(random() % 8 ? FW_FLAG_SEGMENT | FW_FLAG_AUTO_CHANGE_DISK : 0);
        },
        [&] {
          std::uint64_t a, b;
          engine->GetByteCounts(&a, &b);
          engine->GetPauseState();
          engine->GetStopState();
        },
        [&] {
          WCHAR name[261];
          engine->GetFileName(name);
          engine->SetNotifyCallback(random() % 2 ? &NotifyLog::Simple : nullptr);
        },
        [] { std::this_thread::yield(); },
    };
    while (!stop) StepAtRandom(random, steps);
  };
  NotifyLog::current = nullptr;  // the callback may be set: log into a sink
  static NotifyLog sink;
  NotifyLog::current = &sink;
  std::thread a(steer, 2), b(steer, 3), c(steer, 4);
  writer.join();
  a.join();
  b.join();
  c.join();
  // A quiet buffer after the storm lands at the end of a fresh file.
  engine->SetWriteFlags(0);
  ASSERT_EQ(Set(fresh()), S_OK);
  ASSERT_EQ(engine->RestartWriting(), S_OK);
  const std::string quiet = Record(kRecords + 1, 100);
  ASSERT_EQ(engine->Receive(quiet.data(), 100), S_OK);
  engine->CloseForGraph();
  NotifyLog::current = &notes;

  EXPECT_EQ(failures, 0);

  // Every file ever created, in creation order; each name is created once.
  std::set<std::string> seenNames;
  std::uint64_t foundBytes = 0, markers = 0;
  std::uint32_t last = 0;
  for (const CSimStorage::Created& created : storage.creates) {
    const std::string name = Narrow(created.path);
    ASSERT_TRUE(seenNames.insert(name).second) << name << " was created twice";
    const std::string content = Read(name);
    if (!content.empty()) markers += 9;  // "tamsolite"
    if (content == "tamsolite" || content.empty()) continue;
    std::size_t at = 0;
    while (at < content.size()) {
      ASSERT_GE(content.size() - at, 8u) << name;
      std::uint32_t seq, length;
      std::memcpy(&seq, &content[at], 4);
      std::memcpy(&length, &content[at + 4], 4);
      ASSERT_LE(at + length, content.size()) << name << ": torn record " << seq;
      ASSERT_TRUE(content.compare(at, length, Record(seq, length)) == 0)
          << name << ": record " << seq;
      ASSERT_GT(seq, last) << name << ": repeated or out of order";
      last = seq;
      at += length;
    }
    foundBytes += content.size();
  }
  EXPECT_EQ(last, kRecords + 1) << "the quiet buffer is the last record";
  // What the volume took, less one marker per file, is exactly what the
  // files hold: nothing written was lost or written twice.
  const std::uint64_t taken = SimDrive{}.available - storage.Drive('c').available;
  EXPECT_EQ(taken - markers, foundBytes) << "bytes written versus bytes in files";
}

}  // namespace
}  // namespace tams::test
