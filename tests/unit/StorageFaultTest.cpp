// The engine over the fault injector on the simulated volumes: faults that
// the simulated volumes alone do not make, and what each does to a
// recording.
#include <functional>

#include "tests/support/FaultStorage.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

class StorageFaultTest : public ::testing::Test {
 protected:
  StorageFaultTest() {
    sim.AddDrive('c');
    engine.Initialise();
  }
  void Start() {
    ASSERT_EQ(engine.SetFileName(Wide("c:\\rec\\show.mpg").c_str()), S_OK);
    ASSERT_EQ(engine.OpenForGraph(), S_OK);
  }
  HRESULT WriteBuffer(const std::string& data) {
    return CDumpEngineTestAccess(engine).WriteSample(data.data(),
                                                     static_cast<std::uint32_t>(data.size()));
  }
  std::uint64_t Total() {
    std::uint64_t total = 0;
    engine.GetByteCounts(nullptr, &total);
    return total;
  }
  std::uint64_t InFile() {
    std::uint64_t file = 0;
    engine.GetByteCounts(&file, nullptr);
    return file;
  }

  CTempDir temp;
  CSimStorage sim{temp.Path()};
  CFaultStorage faults{&sim, W16("c:")};
  CDumpEngine engine{&faults};
  CDumpEngineTestAccess inside{engine};
};

// The first buffer goes back over the marker; when it cannot, writing it
// would leave the marker in front of the stream.
TEST_F(StorageFaultTest, RewindThatFailsIsAFailedWrite) {
  Start();
  faults.FailRewind(ERROR_WRITE_FAULT);
  EXPECT_EQ(WriteBuffer("abcd"), static_cast<HRESULT>(0x8007001Du));
  EXPECT_EQ(Total(), 0u);
  EXPECT_EQ(InFile(), 9u);
  EXPECT_EQ(sim.ReadFile("c:\\rec\\show.mpg"), "tamsolite");
  EXPECT_TRUE(inside.IsMarkerPending()) << "the next buffer goes back over the marker again";

  faults.FailRewind(0);
  EXPECT_EQ(WriteBuffer("abcd"), S_OK);
  EXPECT_EQ(Total(), 4u);
  EXPECT_EQ(InFile(), 13u);
  EXPECT_EQ(sim.ReadFile("c:\\rec\\show.mpg"), "abcd");
  EXPECT_FALSE(inside.IsMarkerPending());
}

// Each fault by itself, on a volume with room, against the first buffer.
TEST_F(StorageFaultTest, EachFaultOnTheFirstBuffer) {
  struct Case {
    const char* name;
    std::function<void(CFaultStorage*)> inject;
    HRESULT result;
    std::uint64_t total;
    std::string content;
  };
  const std::string data = Pattern(1000, 'q');
  const Case cases[] = {
      // Landing a little at a time is no failure: the buffer is completed.
      {"short_writes", [](CFaultStorage* f) { f->SetShortWrites(100); }, S_OK, 1000, data},
      // No byte fits: the failure is the volume's, though its free-space
      // query shows room, so no new segment is tried.
      {"no_space", [](CFaultStorage* f) { f->SetWritable(0); }, static_cast<HRESULT>(0x80070070u),
       0, "tamsolite"},
      // What fitted is taken back, and the marker with it: the file ends
      // where the buffer began.
      {"no_space_after_a_part", [](CFaultStorage* f) { f->SetWritable(300); },
       static_cast<HRESULT>(0x80070070u), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    c.inject(&faults);
    EXPECT_EQ(WriteBuffer(data), c.result);
    EXPECT_EQ(Total(), c.total);
    engine.CloseForGraph();
    EXPECT_EQ(sim.ReadFile("c:\\rec\\show.mpg"), c.content);
    faults.SetShortWrites(0);
    faults.SetWritable(CFaultStorage::kAsBelow);
    engine.RestartWriting();
    engine.CloseForGraph();
  }
}

TEST_F(StorageFaultTest, CreateAndCloseFaults) {
  faults.FailCreate(ERROR_ACCESS_DENIED);
  ASSERT_EQ(engine.SetFileName(Wide("c:\\rec\\show.mpg").c_str()), S_OK);
  EXPECT_EQ(engine.OpenForGraph(), static_cast<HRESULT>(0x80070005u));
  EXPECT_FALSE(inside.IsFileOpen());
  EXPECT_EQ(sim.openHandles(), 0);

  faults.FailCreate(0);
  ASSERT_EQ(engine.OpenForGraph(), S_OK);
  faults.FailClose(ERROR_INVALID_HANDLE);
  engine.CloseForGraph();
  EXPECT_TRUE(inside.IsFileOpen()) << "a file that did not close is still the engine's";
  EXPECT_EQ(sim.openHandles(), 1);
  faults.FailClose(0);
  engine.CloseForGraph();
  EXPECT_FALSE(inside.IsFileOpen());
  EXPECT_EQ(sim.openHandles(), 0);
}

// A removal refused as a file in use or a protected one is, and a clock that
// stands where the test puts it.
TEST_F(StorageFaultTest, RemovalFaultsAndAClockTheTestMoves) {
  sim.CreateFileWith("c:\\old.mpg");
  for (const DWORD error : {32u, 5u}) {  // ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED
    faults.FailRemove(error);
    EXPECT_EQ(faults.RemoveFile(W16("c:\\old.mpg")), error);
    EXPECT_TRUE(sim.NameExists(W16("c:\\old.mpg")));
  }
  faults.FailRemove(0);
  EXPECT_EQ(faults.RemoveFile(W16("c:\\old.mpg")), 0u);
  EXPECT_FALSE(sim.NameExists(W16("c:\\old.mpg")));

  faults.SetTime(50000000);
  EXPECT_EQ(faults.MonotonicTime(), 50000000u);
  faults.AdvanceTime(10000000);
  EXPECT_EQ(faults.MonotonicTime(), 60000000u);
  faults.SetTime(CFaultStorage::kAsBelow);
  const std::uint64_t real = faults.MonotonicTime();
  EXPECT_LE(real, sim.MonotonicTime());
}

}  // namespace
}  // namespace tams::test
