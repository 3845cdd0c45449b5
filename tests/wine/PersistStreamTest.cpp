// The filter's settings saved and loaded through IPersistStream, as graph
// editors and hosts save a graph: memory streams, COM's own OleSaveToStream
// and OleLoadFromStream (which recreate the object from its class
// identifier), Wine's graph, and damaged records. Only the platform's
// headers and the documented identifiers and record layout, typed in.
//
// Arguments: MODULE [gtest options].
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <control.h>
#include <strmif.h>
#include <uuids.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Bytes.h"
#include "tests/support/DocumentedHost.h"
#include "tests/support/HostGraph.h"
#include "tests/support/WinFiles.h"

namespace {

using tams::documented::FromText;
using tams::documented::IDocumentedControl;
using tams::documented::kFail;
using tams::documented::kFileSink2Text;
using tams::documented::kFileSinkText;
using tams::documented::kFilterClassText;
using tams::documented::kPathTooLong;
using tams::documented::kPersistStreamText;
using tams::documented::kPointer;
using tams::documented::Module;
using tams::documented::Ref;
using tams::documented::RefCount;
using tams::test::Pattern;
using tams::test::RemoveTree;

constexpr const wchar_t* kControlText = tams::documented::kControlInterfaceTexts[3];

constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x80040224);   // VFW_E_NOT_STOPPED
constexpr HRESULT kInvalidName = static_cast<HRESULT>(0x8007007B);  // ERROR_INVALID_NAME
// The record: 28 bytes of header, the path in UTF-16 units, a checksum.
constexpr std::size_t kHeaderBytes = 28;
constexpr std::size_t kLargestRecord = kHeaderBytes + 2 * 260 + 4;

// Everything a record carries, read through the documented interfaces.
struct Settings {
  std::wstring path;  // "<none>" when no path is stored
  DWORD flags = 0;
  ULONGLONG segmentKB = 0;
  DWORD mode = 0;
  bool operator==(const Settings&) const = default;
};

void PrintTo(const Settings& s, std::ostream* out) {
  *out << "{" << tams::test::Narrow(s.path) << ", flags " << s.flags << ", " << s.segmentKB
       << " KB, mode " << s.mode << "}";
}

// The object's three views: the control interface, the second file-sink
// interface and its saved settings.
struct Writer {
  Ref<IDocumentedControl> control;
  Ref<IFileSinkFilter2> sink;
  Ref<IPersistStream> persist;

  // From the module's factory, or around an object already made.
  HRESULT Create() {
    HRESULT hr =
        tams::documented::CreateFromModule(kFilterClassText, nullptr, IID_IUnknown, object.Put());
    return SUCCEEDED(hr) ? From(object.Get()) : hr;
  }
  HRESULT From(IUnknown* unknown) {
    HRESULT hr = unknown->QueryInterface(FromText(kControlText), control.Put());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(FromText(kFileSink2Text), sink.Put());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(FromText(kPersistStreamText), persist.Put());
    return hr;
  }
  Settings Read() const {
    Settings s;
    WCHAR path[261] = {};
    s.path = control->GetFileName(path, nullptr) == S_OK ? path : L"<none>";
    control->GetWriteFlags(&s.flags);
    control->GetSegmentLength(&s.segmentKB);
    sink->GetMode(&s.mode);
    return s;
  }
  // Flags first: SetFileName sizes the first segment by them.
  void Apply(const Settings& s) {
    ASSERT_EQ(control->SetWriteFlags(s.flags, nullptr), S_OK);
    ASSERT_EQ(control->SetFileName(s.path.c_str(), nullptr), S_OK);
    ASSERT_EQ(control->SetSegmentLength(s.segmentKB, nullptr), S_OK);
    ASSERT_EQ(sink->SetMode(s.mode), S_OK);
  }
  Ref<IUnknown> object;
};

Ref<IStream>* NewStream(Ref<IStream>* stream) {
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream->PutTyped()), S_OK);
  return stream;
}

void Rewind(IStream* stream) {
  LARGE_INTEGER zero = {};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

std::vector<std::uint8_t> Bytes(IStream* stream) {
  STATSTG stat = {};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  Rewind(stream);
  ULONG read = 0;
  if (!bytes.empty()) {
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
  }
  EXPECT_EQ(read, bytes.size());
  return bytes;
}

// A memory stream holding `bytes`, at its start.
void StreamOf(const std::vector<std::uint8_t>& bytes, Ref<IStream>* stream) {
  NewStream(stream);
  ULONG written = 0;
  if (!bytes.empty()) {
    ASSERT_EQ((*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  }
  Rewind(stream->Get());
}

std::vector<std::uint8_t> SaveToBytes(IPersistStream* persist, BOOL clearDirty = TRUE) {
  Ref<IStream> stream;
  NewStream(&stream);
  EXPECT_EQ(persist->Save(stream.Get(), clearDirty), S_OK);
  return Bytes(stream.Get());
}

// The record's checksum: FNV-1a, 32 bits, over every byte before it.
void Reseal(std::vector<std::uint8_t>* record) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i + 4 < record->size(); ++i) hash = (hash ^ (*record)[i]) * 16777619u;
  std::memcpy(record->data() + record->size() - 4, &hash, 4);
}

void Put32(std::vector<std::uint8_t>* record, std::size_t at, std::uint32_t value) {
  std::memcpy(record->data() + at, &value, 4);
}

// The record with another path, sealed again.
std::vector<std::uint8_t> WithPath(std::vector<std::uint8_t> record, const std::wstring& path) {
  record.resize(kHeaderBytes);
  Put32(&record, 24, static_cast<std::uint32_t>(path.size()));
  for (wchar_t unit : path) {
    record.push_back(static_cast<std::uint8_t>(unit));
    record.push_back(0);
  }
  record.resize(record.size() + 4);
  Reseal(&record);
  return record;
}

class PersistTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(writer.Create(), S_OK); }
  Writer writer;
  const Settings kSample{L"c:\\tamspersist\\show.ts", 1 | 8 | 0x40, 12345, 0};
};

// ---- Save and Load ----

TEST_F(PersistTest, ARoundTripThroughAMemoryStreamGivesTheSameSettings) {
  writer.Apply(kSample);
  ASSERT_EQ(writer.persist->IsDirty(), S_OK);
  Ref<IStream> stream;
  NewStream(&stream);
  ASSERT_EQ(writer.persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);
  const std::vector<std::uint8_t> bytes = Bytes(stream.Get());
  EXPECT_EQ(bytes.size(), kHeaderBytes + 2 * kSample.path.size() + 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TFWS");

  Writer other;
  ASSERT_EQ(other.Create(), S_OK);
  ASSERT_NE(other.Read(), kSample);
  Rewind(stream.Get());
  ASSERT_EQ(other.persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(other.Read(), kSample);
  EXPECT_EQ(other.persist->IsDirty(), S_FALSE);
  // The whole record was read, and nothing more.
  ULARGE_INTEGER position = {};
  LARGE_INTEGER zero = {};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position.QuadPart, bytes.size());

  // Without clearing, a save leaves the object dirty.
  ASSERT_EQ(writer.control->SetSegmentLength(777, nullptr), S_OK);
  SaveToBytes(writer.persist.Get(), FALSE);
  EXPECT_EQ(writer.persist->IsDirty(), S_OK);
}

TEST_F(PersistTest, GetSizeMaxBoundsTheLongestRecord) {
  ULARGE_INTEGER max = {};
  ASSERT_EQ(writer.persist->GetSizeMax(&max), S_OK);
  EXPECT_EQ(writer.persist->GetSizeMax(nullptr), kPointer);
  for (std::size_t length : {259u, 260u}) {
    SCOPED_TRACE(length);
    const std::wstring path = L"c:\\" + std::wstring(length - 6, L'p') + L".ts";
    ASSERT_EQ(path.size(), length);
    Settings s = kSample;
    s.path = path;
    s.segmentKB = ~0ull;
    s.flags = ~0u;
    s.mode = 1;
    writer.Apply(s);
    const std::vector<std::uint8_t> bytes = SaveToBytes(writer.persist.Get());
    EXPECT_EQ(bytes.size(), kHeaderBytes + 2 * length + 4);
    EXPECT_LE(bytes.size(), max.QuadPart);
    Writer other;
    ASSERT_EQ(other.Create(), S_OK);
    Ref<IStream> stream;
    StreamOf(bytes, &stream);
    ASSERT_EQ(other.persist->Load(stream.Get()), S_OK);
    EXPECT_EQ(other.Read(), writer.Read());
  }
  EXPECT_EQ(max.QuadPart, kLargestRecord);
}

TEST_F(PersistTest, NoPathStoredLoadsAsNoPath) {
  writer.Apply(kSample);
  ASSERT_EQ(writer.control->StopWriting(), S_OK);
  const Settings saved = writer.Read();
  ASSERT_EQ(saved.path, L"<none>");
  const std::vector<std::uint8_t> bytes = SaveToBytes(writer.persist.Get());
  EXPECT_EQ(bytes.size(), kHeaderBytes + 4);
  Writer other;
  ASSERT_EQ(other.Create(), S_OK);
  Ref<IStream> stream;
  StreamOf(bytes, &stream);
  ASSERT_EQ(other.persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(other.Read(), saved);
}

TEST_F(PersistTest, NullStreamsAndTheClass) {
  EXPECT_EQ(writer.persist->Save(nullptr, TRUE), kPointer);
  EXPECT_EQ(writer.persist->Load(nullptr), kPointer);
  EXPECT_EQ(writer.persist->GetClassID(nullptr), kPointer);
  CLSID clsid = {};
  ASSERT_EQ(writer.persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, FromText(kFilterClassText)));
  // IPersist, as before, gives the same class.
  Ref<IPersist> persist;
  ASSERT_EQ(writer.object->QueryInterface(IID_IPersist, persist.Put()), S_OK);
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, FromText(kFilterClassText)));
}

TEST_F(PersistTest, CountedOnTheObject) {
  EXPECT_EQ(RefCount(writer.object.Get()), 4);  // object, control, sink, persist
  Ref<IPersistStream> again;
  ASSERT_EQ(writer.control->QueryInterface(FromText(kPersistStreamText), again.Put()), S_OK);
  EXPECT_EQ(again.Get(), writer.persist.Get());
  EXPECT_EQ(RefCount(writer.object.Get()), 5);
  Ref<IUnknown> identity;
  ASSERT_EQ(again->QueryInterface(IID_IUnknown, identity.Put()), S_OK);
  EXPECT_EQ(identity.Get(), writer.object.Get());
}

// ---- IsDirty ----

// Every setting changed through any interface makes the object dirty, also
// when a later call changes it back; a call that changes nothing, or is
// refused, does not.
TEST_F(PersistTest, DirtyAfterEverySettingChangedAndOnlyThen) {
  Ref<IFileSinkFilter> sink1;
  ASSERT_EQ(writer.object->QueryInterface(FromText(kFileSinkText), sink1.Put()), S_OK);
  EXPECT_EQ(writer.persist->IsDirty(), S_FALSE) << "a new object";
  writer.Apply(kSample);
  SaveToBytes(writer.persist.Get());
  const std::wstring tooLong = L"c:\\" + std::wstring(300, L'x');
  IDocumentedControl* control = writer.control.Get();
  IFileSinkFilter2* sink2 = writer.sink.Get();
  const struct {
    const char* name;
    std::function<HRESULT()> call;
    bool dirty;
  } cases[] = {
      {"control SetFileName",
       [&] { return control->SetFileName(L"c:\\tamspersist\\a.ts", nullptr); }, true},
      {"SetFileNameA", [&] { return control->SetFileNameA("c:\\tamspersist\\b.ts", nullptr); },
       true},
      {"IFileSinkFilter", [&] { return sink1->SetFileName(L"c:\\tamspersist\\c.ts", nullptr); },
       true},
      {"IFileSinkFilter2", [&] { return sink2->SetFileName(L"c:\\tamspersist\\d.ts", nullptr); },
       true},
      {"SetWriteFlags", [&] { return control->SetWriteFlags(2, nullptr); }, true},
      {"SetWriteFlagsA", [&] { return control->SetWriteFlagsA(8, "x"); }, true},
      {"SetSegmentLength", [&] { return control->SetSegmentLength(99, nullptr); }, true},
      {"SetMode", [&] { return sink2->SetMode(1); }, true},
      {"StopWriting", [&] { return control->StopWriting(); }, true},
      {"flags changed and changed back",
       [&] {
         control->SetWriteFlags(2, nullptr);
         return control->SetWriteFlags(kSample.flags, nullptr);
       },
       true},
      {"a path changed and changed back",
       [&] {
         control->SetFileName(L"c:\\tamspersist\\e.ts", nullptr);
         return control->SetFileName(kSample.path.c_str(), nullptr);
       },
       true},
      {"the same path", [&] { return control->SetFileName(kSample.path.c_str(), nullptr); }, false},
      {"the same flags", [&] { return control->SetWriteFlags(kSample.flags, nullptr); }, false},
      {"the same length", [&] { return control->SetSegmentLength(12345, nullptr); }, false},
      {"the same mode", [&] { return sink2->SetMode(0); }, false},
      {"a refused mode", [&] { return sink2->SetMode(2) == S_OK ? E_FAIL : S_OK; }, false},
      {"a refused path",
       [&] {
         return control->SetFileName(tooLong.c_str(), nullptr) == kPathTooLong ? S_OK : E_FAIL;
       },
       false},
      {"pause and resume", [&] { return control->PauseWriting() == S_OK ? E_FAIL : S_OK; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writer.Apply(kSample);
    SaveToBytes(writer.persist.Get());
    ASSERT_EQ(writer.persist->IsDirty(), S_FALSE);
    ASSERT_EQ(c.call(), S_OK);
    EXPECT_EQ(writer.persist->IsDirty(), c.dirty ? S_OK : S_FALSE);
  }
}

// ---- Damaged records ----

TEST_F(PersistTest, DamagedRecordsAreRefusedAndChangeNothing) {
  Writer source;
  ASSERT_EQ(source.Create(), S_OK);
  source.Apply(Settings{L"c:\\tamspersist\\saved.ts", 1, 4096, 0});
  const std::vector<std::uint8_t> good = SaveToBytes(source.persist.Get());
  ASSERT_EQ(good.size(), kHeaderBytes + 2 * 23 + 4);

  using Record = std::vector<std::uint8_t>;
  const auto damaged = [&](std::function<void(Record*)> damage) {
    Record r = good;
    damage(&r);
    return r;
  };
  const struct {
    const char* name;
    Record record;
  } cases[] = {
      {"empty", {}},
      {"one byte", damaged([](Record* r) { r->resize(1); })},
      {"header less a byte", damaged([](Record* r) { r->resize(kHeaderBytes - 1); })},
      {"header only", damaged([](Record* r) { r->resize(kHeaderBytes); })},
      {"checksum less a byte", damaged([](Record* r) { r->pop_back(); })},
      {"another tag", damaged([](Record* r) {
         (*r)[0] = 'X';
         Reseal(r);
       })},
      {"version 2", damaged([](Record* r) {
         Put32(r, 4, 2);
         Reseal(r);
       })},
      {"version 0", damaged([](Record* r) {
         Put32(r, 4, 0);
         Reseal(r);
       })},
      {"a flipped flag bit", damaged([](Record* r) { (*r)[8] ^= 0x10; })},
      {"a flipped length bit", damaged([](Record* r) { (*r)[16] ^= 0x01; })},
      {"a flipped path bit", damaged([](Record* r) { (*r)[kHeaderBytes + 6] ^= 0x01; })},
      {"a flipped checksum bit", damaged([](Record* r) { r->back() ^= 0x80; })},
      {"mode 2", damaged([](Record* r) {
         Put32(r, 12, 2);
         Reseal(r);
       })},
      {"mode 0x80000001", damaged([](Record* r) {
         Put32(r, 12, 0x80000001u);
         Reseal(r);
       })},
      {"a NUL inside the path", damaged([](Record* r) {
         (*r)[kHeaderBytes + 10] = 0;
         (*r)[kHeaderBytes + 11] = 0;
         Reseal(r);
       })},
      {"a path longer than the record", damaged([](Record* r) {
         Put32(r, 24, 24);
         Reseal(r);
       })},
      {"a path of 261 units", damaged([](Record* r) {
         Put32(r, 24, 261);
         r->resize(kHeaderBytes + 2 * 261 + 4, 'a');
         Reseal(r);
       })},
      {"a length of 0xFFFFFFFF", damaged([](Record* r) { Put32(r, 24, 0xFFFFFFFFu); })},
  };

  writer.Apply(kSample);
  SaveToBytes(writer.persist.Get());
  ASSERT_EQ(writer.control->SetSegmentLength(777, nullptr), S_OK);  // dirty
  const Settings before = writer.Read();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IStream> stream;
    StreamOf(c.record, &stream);
    EXPECT_EQ(writer.persist->Load(stream.Get()), kFail);
    EXPECT_EQ(writer.Read(), before);
    EXPECT_EQ(writer.persist->IsDirty(), S_OK);
  }
  // The record itself, and one of 260 units, load.
  Ref<IStream> stream;
  StreamOf(good, &stream);
  ASSERT_EQ(writer.persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(writer.Read(), source.Read());
  EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);
}

// A record the filter cannot apply (a path SetFileName refuses) changes
// nothing either: flags applied before it are taken back.
TEST_F(PersistTest, ARecordWhosePathIsRefusedChangesNothing) {
  Writer source;
  ASSERT_EQ(source.Create(), S_OK);
  source.Apply(Settings{L"c:\\tamspersist\\saved.ts", 2, 4096, 0});
  // A relative path of 260 units: made full, it is too long.
  const std::vector<std::uint8_t> record =
      WithPath(SaveToBytes(source.persist.Get()), std::wstring(260, L'r'));
  writer.Apply(kSample);
  const Settings before = writer.Read();
  Ref<IStream> stream;
  StreamOf(record, &stream);
  EXPECT_EQ(writer.persist->Load(stream.Get()), kPathTooLong);
  EXPECT_EQ(writer.Read(), before);
}

// A record whose path names no file (a drive, a volume or share root, a
// directory) is refused as SetFileName refuses it, and changes nothing.
TEST_F(PersistTest, ARecordWhosePathNamesNoFileIsRefused) {
  Writer source;
  ASSERT_EQ(source.Create(), S_OK);
  source.Apply(Settings{L"c:\\tamspersist\\saved.ts", 2, 4096, 0});
  const std::vector<std::uint8_t> saved = SaveToBytes(source.persist.Get());
  const struct {
    std::wstring path;
    HRESULT expected;
  } cases[] = {
      {L"c:", kInvalidName},
      {L"c:\\", kInvalidName},
      {L"\\\\server\\share\\", kInvalidName},
      {L"c:\\tamspersist\\", kInvalidName},
      {L"c:\\tamspersist\\.", kInvalidName},
      {L"c:\\tamspersist\\sub\\..", kInvalidName},
      {L"c:\\tamspersist\\.ts", S_OK},  // beside them, a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    const std::vector<std::uint8_t> record = WithPath(saved, c.path);
    writer.Apply(kSample);
    const Settings before = writer.Read();
    Ref<IStream> stream;
    StreamOf(record, &stream);
    EXPECT_EQ(writer.persist->Load(stream.Get()), c.expected);
    if (c.expected != S_OK) EXPECT_EQ(writer.Read(), before);
  }
}

// ---- Recreated from the class identifier ----

// The module's factory registered for this process, as COM finds a
// registered server: OleLoadFromStream and a graph's load create the
// object through CoCreateInstance.
class ClassRegistration {
 public:
  ClassRegistration() {
    Ref<IUnknown> factory;
    EXPECT_EQ(Module().getClassObject(FromText(kFilterClassText), IID_IUnknown, factory.Put()),
              S_OK);
    EXPECT_EQ(CoRegisterClassObject(FromText(kFilterClassText), factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
  }
  ~ClassRegistration() { CoRevokeClassObject(m_cookie); }

 private:
  DWORD m_cookie = 0;
};

TEST_F(PersistTest, OleSaveToStreamAndOleLoadFromStreamRecreateTheObject) {
  ClassRegistration registered;
  writer.Apply(kSample);
  Ref<IStream> stream;
  NewStream(&stream);
  ASSERT_EQ(OleSaveToStream(writer.persist.Get(), stream.Get()), S_OK);
  EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);  // OleSaveToStream clears it
  Rewind(stream.Get());
  Ref<IUnknown> loaded;
  ASSERT_EQ(OleLoadFromStream(stream.Get(), IID_IUnknown, loaded.Put()), S_OK);
  ASSERT_NE(loaded.Get(), writer.object.Get());
  Writer other;
  ASSERT_EQ(other.From(loaded.Get()), S_OK);
  EXPECT_EQ(other.Read(), kSample);
  EXPECT_EQ(other.persist->IsDirty(), S_FALSE);
}

// ---- In a graph ----

class PersistGraph : public tams::test::HostGraphTest {
 protected:
  PersistGraph() : HostGraphTest(L"c:\\tamspersist") {}
  void SetUp() override {
    ASSERT_EQ(writer.Create(), S_OK);
    ASSERT_EQ(writer.control->QueryInterface(IID_IBaseFilter, filter.Put()), S_OK);
    BuildGraph(filter.Get());
  }
  void TearDown() override {
    HostGraphTest::TearDown();
    filter.Reset();
    RemoveTree(kFolder);
  }

  Writer writer;
  Ref<IBaseFilter> filter;
};

TEST_F(PersistGraph, LoadIsRefusedUnlessStoppedAndChangesNothing) {
  writer.Apply(Settings{kFolder + L"\\running.ts", 0, 100, 1});
  Writer source;
  ASSERT_EQ(source.Create(), S_OK);
  source.Apply(Settings{kFolder + L"\\other.ts", 1, 200, 0});
  const std::vector<std::uint8_t> record = SaveToBytes(source.persist.Get());
  for (bool run : {false, true}) {
    SCOPED_TRACE(run ? "running" : "paused");
    ASSERT_EQ(WaitState(run ? media->Run() : media->Pause()), S_OK);
    const Settings before = writer.Read();
    Ref<IStream> stream;
    StreamOf(record, &stream);
    EXPECT_EQ(writer.persist->Load(stream.Get()), kNotStopped);
    EXPECT_EQ(writer.Read(), before);
    // Save works in any state.
    EXPECT_EQ(SaveToBytes(writer.persist.Get()).size(), kHeaderBytes + 2 * before.path.size() + 4);
  }
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  Ref<IStream> stream;
  StreamOf(record, &stream);
  ASSERT_EQ(writer.persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(writer.Read(), source.Read());
}

// Another thread starts and stops the graph while this one loads: each
// load is applied whole while stopped or refused, and none deadlocks.
TEST_F(PersistGraph, LoadsRacingGraphStateChanges) {
  Writer source;
  ASSERT_EQ(source.Create(), S_OK);
  source.Apply(Settings{kFolder + L"\\raced.ts", 1, 300, 0});
  const std::vector<std::uint8_t> record = SaveToBytes(source.persist.Get());
  const Settings before{kFolder + L"\\before.ts", 2, 50, 1};
  writer.Apply(before);
  std::atomic<bool> done{false};
  std::thread states([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < 100; ++i) {
      media->Run();
      media->Stop();
    }
    done = true;
    CoUninitialize();
  });
  int loaded = 0, refused = 0, other = 0;
  while (!done) {
    Ref<IStream> stream;
    StreamOf(record, &stream);
    const HRESULT hr = writer.persist->Load(stream.Get());
    if (hr == S_OK) {
      ++loaded;
      EXPECT_EQ(writer.Read(), source.Read());
      writer.Apply(before);
    } else if (hr == kNotStopped) {
      ++refused;
    } else {
      ++other;
    }
  }
  states.join();
  EXPECT_EQ(other, 0);
  EXPECT_GT(loaded + refused, 0);
  EXPECT_EQ(writer.Read(), before);
}

// Asked from inside a notification callback, on the streaming thread with
// the writer's locks held: a rollover stores the next segment's path, which
// a save there holds, but no host changed a setting, so it is not dirty.
struct CallbackProbe {
  static inline IPersistStream* persist = nullptr;
  static inline std::vector<HRESULT> dirty;
  static inline std::vector<std::size_t> saved;
  static void CALLBACK Notify(const WCHAR*, DWORD) {
    dirty.push_back(persist->IsDirty());
    saved.push_back(SaveToBytes(persist).size());
  }
};

TEST_F(PersistGraph, SavedFromInsideACallback) {
  CallbackProbe::persist = writer.persist.Get();
  CallbackProbe::dirty.clear();
  CallbackProbe::saved.clear();
  const std::wstring path = kFolder + L"\\cb.ts";
  writer.Apply(Settings{path, 1, 1, 1});
  SaveToBytes(writer.persist.Get());
  ASSERT_EQ(writer.control->SetNotifyCallbackEx(&CallbackProbe::Notify, 0), S_OK);
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(source->Deliver(Pattern(1000, i + 1)), S_OK);
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  ASSERT_EQ(writer.control->SetNotifyCallbackEx(nullptr, 0), S_OK);
  EXPECT_EQ(CallbackProbe::dirty, std::vector<HRESULT>{S_FALSE});
  // The last save cleared it; it holds c:\tamspersist\cb_1.ts, 22 units.
  EXPECT_EQ(CallbackProbe::saved, std::vector<std::size_t>{kHeaderBytes + 2 * 22 + 4});
  EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);
}

// A graph that Wine's Filter Graph Manager saves and loads, with the
// writer's settings inside.
TEST_F(PersistGraph, ASavedGraphLoadsBackWithTheSettings) {
  Ref<IPersistStream> graphPersist;
  const HRESULT answered = graph->QueryInterface(IID_IPersistStream, graphPersist.Put());
  if (answered != S_OK) {
    GTEST_SKIP() << "Wine's filter graph does not answer IPersistStream: 0x" << std::hex
                 << answered;
  }
  ClassRegistration registered;
  const Settings saved{kFolder + L"\\graph.ts", 1, 2048, 0};
  writer.Apply(saved);
  Ref<IStream> stream;
  NewStream(&stream);
  const HRESULT hr = graphPersist->Save(stream.Get(), TRUE);
  if (hr == E_NOTIMPL) GTEST_SKIP() << "Wine's filter graph does not save a graph (E_NOTIMPL)";
  ASSERT_EQ(hr, S_OK);
  Rewind(stream.Get());
  Ref<IGraphBuilder> loadedGraph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             loadedGraph.Put()),
            S_OK);
  Ref<IPersistStream> loader;
  ASSERT_EQ(loadedGraph->QueryInterface(IID_IPersistStream, loader.Put()), S_OK);
  const HRESULT load = loader->Load(stream.Get());
  if (load == E_NOTIMPL) GTEST_SKIP() << "Wine's filter graph does not load a graph (E_NOTIMPL)";
  ASSERT_EQ(load, S_OK);
  Ref<IBaseFilter> found;
  ASSERT_EQ(loadedGraph->FindFilterByName(L"writer", found.PutTyped()), S_OK);
  Writer other;
  ASSERT_EQ(other.From(found.Get()), S_OK);
  EXPECT_EQ(other.Read(), saved);
}

}  // namespace
