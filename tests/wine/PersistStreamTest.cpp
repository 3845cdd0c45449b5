// The filter's settings saved and loaded through IPersistStream, as graph
// editors and hosts save a graph: memory streams, COM's own OleSaveToStream
// and OleLoadFromStream (which recreate the object from its class
// identifier), Wine's graph, streams that hand the record over in pieces,
// damaged records, and hosts that change a setting while the object saves or
// loads. Only the platform's headers and the documented identifiers and
// record layout, typed in.
//
// Arguments: MODULE [gtest options].
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <control.h>
#include <strmif.h>
#include <uuids.h>

#include <algorithm>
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
#include "tests/support/SavedRecord.h"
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

// Writer::From asks for this entry and treats the answer as IDocumentedControl, so the index and
// that interface's declaration have to change together.
constexpr const wchar_t* kControlText = tams::documented::kControlInterfaceTexts[3];

using tams::test::record::Version2Size;

constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x80040224);   // VFW_E_NOT_STOPPED
constexpr HRESULT kInvalidName = static_cast<HRESULT>(0x8007007B);  // ERROR_INVALID_NAME

// Everything a record carries, read through the documented interfaces.
struct Settings {
  std::wstring path;  // "<none>" when no path is stored
  DWORD flags = 0;
  ULONGLONG segmentKB = 0;
  DWORD mode = 0;
  // Compares all four fields, and a field added later joins by itself. It proves something only if
  // Read fills the new field too.
  bool operator==(const Settings&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Settings. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Settings& s, std::ostream* out) {
  *out << "{" << tams::test::Narrow(s.path) << ", flags " << s.flags << ", " << s.segmentKB
       << " KB, mode " << s.mode << "}";
}

// The object's three views: the control interface, the second file-sink
// interface and its saved settings.
struct Writer {
  // Each view holds a reference of its own. With `object` that makes four on a created writer, the
  // number CountedOnTheObject expects, so another Ref here changes that test.
  Ref<IDocumentedControl> control;
  Ref<IFileSinkFilter2> sink;
  Ref<IPersistStream> persist;

  // From the module's factory, or around an object already made.
  HRESULT Create() {
    // Asks the factory for IUnknown alone and leaves the other views to From, so a missing
    // interface shows up as From's error and a failed creation as the factory's.
    HRESULT hr =
        tams::documented::CreateFromModule(kFilterClassText, nullptr, IID_IUnknown, object.Put());
    return SUCCEEDED(hr) ? From(object.Get()) : hr;
  }
  // Stops at the first interface that is refused and returns that error. `object` stays empty on
  // this path, so tests that use writer.object need Create.
  HRESULT From(IUnknown* unknown) {
    HRESULT hr = unknown->QueryInterface(FromText(kControlText), control.Put());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(FromText(kFileSink2Text), sink.Put());
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(FromText(kPersistStreamText), persist.Put());
    return hr;
  }
  Settings Read() const {
    Settings s;
    // Room for the longest path, 260 units, and its terminator.
    WCHAR path[261] = {};
    // Any answer but S_OK counts as no path. The marker cannot be mistaken for a stored path,
    // since < and > are not allowed in Windows file names.
    s.path = control->GetFileName(path, nullptr) == S_OK ? path : L"<none>";
    control->GetWriteFlags(&s.flags);
    control->GetSegmentLength(&s.segmentKB);
    sink->GetMode(&s.mode);
    return s;
  }
  // Flags first: SetFileName sizes the first segment by them.
  void Apply(const Settings& s) {
    // A failed ASSERT leaves this helper alone: the calling test runs on, already marked as
    // failed.
    ASSERT_EQ(control->SetWriteFlags(s.flags, nullptr), S_OK);
    ASSERT_EQ(control->SetFileName(s.path.c_str(), nullptr), S_OK);
    // The length follows the path because SetFileName sizes the file too. Without the segment flag
    // a length set earlier would give way to what the volume allows, and Read would not return the
    // requested number.
    ASSERT_EQ(control->SetSegmentLength(s.segmentKB, nullptr), S_OK);
    ASSERT_EQ(sink->SetMode(s.mode), S_OK);
  }
  // The object's identity pointer, kept for the tests that compare identities, count references or
  // query further interfaces.
  Ref<IUnknown> object;
};

Ref<IStream>* NewStream(Ref<IStream>* stream) {
  // TRUE hands the memory block to the stream, which frees it with its last reference, so callers
  // have nothing else to release.
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream->PutTyped()), S_OK);
  return stream;
}

void Rewind(IStream* stream) {
  // A stream has one position for reading and writing. After a save it stands at the end, and a
  // load from there would find no record.
  LARGE_INTEGER zero = {};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

std::vector<std::uint8_t> Bytes(IStream* stream) {
  // The size comes from Stat, so it covers the whole stream wherever the position stands.
  // STATFLAG_NONAME spares a name string that the caller would have to free.
  STATSTG stat = {};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  // The position is at the end once the bytes are read, so a caller that goes on to load from the
  // same stream has to rewind it again.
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
  // An empty vector may have a null data pointer, so nothing is written. The stream then stays
  // empty, which is what the "empty" damage case needs.
  if (!bytes.empty()) {
    ASSERT_EQ((*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  }
  Rewind(stream->Get());
}

// With the default argument the save also clears the dirty state. Several tests call this for that
// effect alone and drop the bytes, to start from an object that counts as saved.
std::vector<std::uint8_t> SaveToBytes(IPersistStream* persist, BOOL clearDirty = TRUE) {
  Ref<IStream> stream;
  NewStream(&stream);
  EXPECT_EQ(persist->Save(stream.Get(), clearDirty), S_OK);
  return Bytes(stream.Get());
}

class PersistTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the writer's three
  // views without checking them.
  void SetUp() override { ASSERT_EQ(writer.Create(), S_OK); }
  Writer writer;
  // Flags 0x49 and a path of 22 units, so its record takes 28 + 44 + 4 = 76 bytes. The dirty test
  // repeats the length 12345 and the mode 0 as literals in its "same" cases, so they have to
  // follow a change made here.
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
  EXPECT_EQ(bytes.size(), Version2Size(kSample.path.size()));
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

// The ring and the segment duration are saved settings too: they make the
// object dirty, go into the record as their tags and come back from it.
TEST_F(PersistTest, TheRingAndTheDurationAreSavedAndLoaded) {
  writer.Apply(kSample);
  Ref<tams::documented::IDocumentedControl5> fifth;
  ASSERT_EQ(writer.control->QueryInterface(FromText(tams::documented::kControl5Text), fifth.Put()),
            S_OK);
  SaveToBytes(writer.persist.Get());
  ASSERT_EQ(writer.persist->IsDirty(), S_FALSE);
  ASSERT_EQ(fifth->SetRetention(30, 20971520, 0x1), S_OK);
  EXPECT_EQ(writer.persist->IsDirty(), S_OK);
  SaveToBytes(writer.persist.Get());
  ASSERT_EQ(fifth->SetSegmentDuration(600000000, 0x1), S_OK);
  EXPECT_EQ(writer.persist->IsDirty(), S_OK);
  const std::vector<std::uint8_t> bytes = SaveToBytes(writer.persist.Get());
  EXPECT_EQ(bytes.size(), Version2Size(kSample.path.size()) + 20 + 16);
  // A refused setting changes nothing, and leaves the object clean.
  EXPECT_EQ(fifth->SetRetention(1, 1, 0x2), static_cast<HRESULT>(0x80070057));
  EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);

  Writer other;
  ASSERT_EQ(other.Create(), S_OK);
  Ref<tams::documented::IDocumentedControl5> loaded;
  ASSERT_EQ(other.control->QueryInterface(FromText(tams::documented::kControl5Text), loaded.Put()),
            S_OK);
  Ref<IStream> stream;
  StreamOf(bytes, &stream);
  ASSERT_EQ(other.persist->Load(stream.Get()), S_OK);
  DWORD files = 0, flags = 0, cutFlags = 0;
  ULONGLONG kb = 0;
  LONGLONG duration = 0;
  ASSERT_EQ(loaded->GetRetention(&files, &kb, &flags), S_OK);
  ASSERT_EQ(loaded->GetSegmentDuration(&duration, &cutFlags), S_OK);
  EXPECT_EQ(files, 30u);
  EXPECT_EQ(kb, 20971520u);
  EXPECT_EQ(flags, 0x1u);
  EXPECT_EQ(duration, 600000000);
  EXPECT_EQ(cutFlags, 0x1u);
  EXPECT_EQ(other.Read(), kSample);
  EXPECT_EQ(other.persist->IsDirty(), S_FALSE);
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
    EXPECT_EQ(bytes.size(), Version2Size(length));
    EXPECT_LE(bytes.size(), max.QuadPart);
    Writer other;
    ASSERT_EQ(other.Create(), S_OK);
    Ref<IStream> stream;
    StreamOf(bytes, &stream);
    ASSERT_EQ(other.persist->Load(stream.Get()), S_OK);
    EXPECT_EQ(other.Read(), writer.Read());
  }
  EXPECT_EQ(max.QuadPart, tams::test::record::kLargestVersion2);
}

TEST_F(PersistTest, NoPathStoredLoadsAsNoPath) {
  writer.Apply(kSample);
  ASSERT_EQ(writer.control->StopWriting(), S_OK);
  const Settings saved = writer.Read();
  ASSERT_EQ(saved.path, L"<none>");
  const std::vector<std::uint8_t> bytes = SaveToBytes(writer.persist.Get());
  EXPECT_EQ(bytes.size(), Version2Size(0));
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
  // The same interface pointer, while the count still rises to five: every reference is counted on
  // the one object.
  EXPECT_EQ(again.Get(), writer.persist.Get());
  EXPECT_EQ(RefCount(writer.object.Get()), 5);
  Ref<IUnknown> identity;
  ASSERT_EQ(again->QueryInterface(IID_IUnknown, identity.Put()), S_OK);
  // COM's identity rule: asking any interface for IUnknown must give the same pointer, which makes
  // this plain pointer comparison valid.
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
  // 303 units, well beyond the 260 that a path may have.
  const std::wstring tooLong = L"c:\\" + std::wstring(300, L'x');
  IDocumentedControl* control = writer.control.Get();
  IFileSinkFilter2* sink2 = writer.sink.Get();
  const struct {
    const char* name;
    // Each call returns S_OK when it went as its case expects. The refusal cases therefore turn
    // the expected error into S_OK and an unexpected success into E_FAIL.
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
         // Ends with the flags it began with and still counts as dirty: the state records that a
         // change happened, not a difference from what was saved.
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
    // Puts back what the previous case changed, and the save below clears the dirty state this may
    // cause. Each case so starts clean and from the same settings, whatever its place in the
    // table.
    writer.Apply(kSample);
    SaveToBytes(writer.persist.Get());
    ASSERT_EQ(writer.persist->IsDirty(), S_FALSE);
    ASSERT_EQ(c.call(), S_OK);
    EXPECT_EQ(writer.persist->IsDirty(), c.dirty ? S_OK : S_FALSE);
  }
}

// ---- The record as documented ----

// kSample of the record's documentation, as the writer's settings.
const Settings kDocumented{L"c:\\rec\\show.ts", 0x49, 12345, 0};

TEST_F(PersistTest, SaveWritesTheDocumentedRecord) {
  writer.Apply(kDocumented);
  EXPECT_EQ(SaveToBytes(writer.persist.Get()), tams::test::record::kSampleVersion2);
}

// The checksum as documented: a record of either version typed in with a
// wrong one is refused, the same record with the right one loads.
TEST_F(PersistTest, TheChecksumOfARecordTypedIn) {
  for (const auto* typedIn :
       {&tams::test::record::kSampleVersion1, &tams::test::record::kSampleVersion2}) {
    SCOPED_TRACE(typedIn->size());
    std::vector<std::uint8_t> wrong = *typedIn;
    wrong[wrong.size() - 4] ^= 0x01;  // FNV-1a's lowest byte, one bit off
    writer.Apply(kSample);
    ASSERT_EQ(writer.control->SetSegmentLength(777, nullptr), S_OK);  // dirty
    const Settings before = writer.Read();
    Ref<IStream> stream;
    StreamOf(wrong, &stream);
    EXPECT_EQ(writer.persist->Load(stream.Get()), kFail);
    EXPECT_EQ(writer.Read(), before);
    EXPECT_EQ(writer.persist->IsDirty(), S_OK);
    StreamOf(*typedIn, &stream);
    ASSERT_EQ(writer.persist->Load(stream.Get()), S_OK);
    EXPECT_EQ(writer.Read(), kDocumented);
    EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);
  }
}

// ---- Damaged records ----

TEST_F(PersistTest, DamagedRecordsAreRefusedAndChangeNothing) {
  using tams::test::record::Damaged;
  std::vector<Damaged> cases;
  for (int version : {1, 2}) {
    for (Damaged& d : tams::test::record::DamagedRecords(version)) {
      d.name += ", version " + std::to_string(version);
      cases.push_back(std::move(d));
    }
  }
  for (Damaged& d : tams::test::record::LyingLengths()) cases.push_back(std::move(d));

  writer.Apply(kSample);
  SaveToBytes(writer.persist.Get());
  ASSERT_EQ(writer.control->SetSegmentLength(777, nullptr), S_OK);  // dirty
  const Settings before = writer.Read();
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IStream> stream;
    StreamOf(c.record, &stream);
    EXPECT_EQ(writer.persist->Load(stream.Get()), kFail);
    EXPECT_EQ(writer.Read(), before);
    EXPECT_EQ(writer.persist->IsDirty(), S_OK);
  }
  // The undamaged record of each version loads.
  for (int version : {1, 2}) {
    Ref<IStream> stream;
    StreamOf(tams::test::record::Build(version, tams::test::record::kSample), &stream);
    ASSERT_EQ(writer.persist->Load(stream.Get()), S_OK);
    EXPECT_EQ(writer.Read(), kDocumented);
    EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);
  }
}

// A record the filter cannot apply (a path SetFileName refuses) changes
// nothing either, in either version.
TEST_F(PersistTest, ARecordWhosePathIsRefusedChangesNothing) {
  // A relative path of 260 units: made full, it is too long.
  const tams::test::record::Saved refused{2, 1, 4096, std::u16string(260, u'r')};
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    writer.Apply(kSample);
    SaveToBytes(writer.persist.Get());
    ASSERT_EQ(writer.control->SetSegmentLength(777, nullptr), S_OK);  // dirty
    const Settings before = writer.Read();
    Ref<IStream> stream;
    StreamOf(tams::test::record::Build(version, refused), &stream);
    EXPECT_EQ(writer.persist->Load(stream.Get()), kPathTooLong);
    EXPECT_EQ(writer.Read(), before);
    EXPECT_EQ(writer.persist->IsDirty(), S_OK);
  }
}

// A record whose path names no file (a drive, a volume or share root, a
// directory) is refused as SetFileName refuses it, in either version, and
// changes nothing.
TEST_F(PersistTest, ARecordWhosePathNamesNoFileIsRefused) {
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
  for (int version : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path.begin(), c.path.end()) + ", version " +
                   std::to_string(version));
      const tams::test::record::Saved saved{2, 0, 4096,
                                            std::u16string(c.path.begin(), c.path.end())};
      writer.Apply(kSample);
      const Settings before = writer.Read();
      Ref<IStream> stream;
      StreamOf(tams::test::record::Build(version, saved), &stream);
      EXPECT_EQ(writer.persist->Load(stream.Get()), c.expected);
      if (c.expected != S_OK) EXPECT_EQ(writer.Read(), before);
    }
  }
}

// ---- Streams of the host's own ----

// A stream over `bytes` that hands over at most `piece` bytes a call, with
// `partial` when that is fewer than asked; it may fail a call, claim more
// than it was asked for, or run a step of the test's inside a read. COM's
// rules for a stream, no more: its count lives on the test's stack.
class CPieceStream : public IStream {
 public:
  CPieceStream(std::vector<std::uint8_t> bytes, ULONG piece, HRESULT partial = S_OK)
      : m_bytes(std::move(bytes)), m_piece(piece), m_partial(partial) {}

  int failAtRead = -1;                                 // this read (0 the first) answers `failure`
  HRESULT failure = static_cast<HRESULT>(0x8003001E);  // STG_E_READFAULT
  int claimAtRead = -1;                                // this read claims a byte more than asked
  int hookAtRead = -1;                                 // this read runs `hook` before it answers
  std::function<void()> hook;
  std::size_t position = 0;
  int reads = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override { return --m_refs; }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    const int read = reads++;
    if (read == hookAtRead) hook();
    if (read == failAtRead) return failure;
    const ULONG left = static_cast<ULONG>(m_bytes.size() - position);
    ULONG n = std::min({cb, m_piece, left});
    std::memcpy(pv, m_bytes.data() + position, n);
    position += n;
    if (read == claimAtRead) n = cb + 1;
    if (pcbRead != nullptr) *pcbRead = n;
    return n < cb ? m_partial : S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<std::uint8_t> m_bytes;
  ULONG m_piece;
  HRESULT m_partial;
  ULONG m_refs = 1;
};

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// IStream may hand over fewer bytes than asked, with S_OK or S_FALSE: the
// record is read on until it is whole, and not a byte past it.
TEST_F(PersistTest, LoadReadsARecordHandedOverInPieces) {
  const std::vector<std::uint8_t> after = {'n', 'e', 'x', 't'};  // a graph's next object
  for (const auto* record :
       {&tams::test::record::kSampleVersion1, &tams::test::record::kSampleVersion2}) {
    for (ULONG piece : {1u, 3u, 5u}) {
      for (HRESULT partial : {S_OK, S_FALSE}) {
        SCOPED_TRACE(testing::Message() << record->size() << " bytes, " << piece << " at a time, "
                                        << (partial == S_OK ? "S_OK" : "S_FALSE"));
        Writer other;
        ASSERT_EQ(other.Create(), S_OK);
        CPieceStream stream(Joined(*record, after), piece, partial);
        ASSERT_EQ(other.persist->Load(&stream), S_OK);
        EXPECT_EQ(other.Read(), kDocumented);
        EXPECT_EQ(stream.position, record->size());
        EXPECT_EQ(other.persist->IsDirty(), S_FALSE);
      }
    }
  }
}

// A stream that ends early, fails or lies: refused with E_FAIL or the
// stream's own error, and nothing changes.
TEST_F(PersistTest, AStreamThatEndsFailsOrLiesChangesNothing) {
  const std::vector<std::uint8_t>& whole = tams::test::record::kSampleVersion2;
  const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 1);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ULONG piece;
    int failAt, claimAt;
    HRESULT expected;
  } cases[] = {
      {"ends a byte early, in pieces", cut, 3, -1, -1, kFail},
      {"ends a byte early, whole", cut, 1000, -1, -1, kFail},
      {"ends inside the header", {whole.begin(), whole.begin() + 10}, 1, -1, -1, kFail},
      {"fails its first read", whole, 5, 0, -1, static_cast<HRESULT>(0x8003001E)},
      {"fails after some pieces", whole, 5, 4, -1, static_cast<HRESULT>(0x8003001E)},
      {"fails the last piece", whole, 1, static_cast<int>(whole.size()) - 1, -1,
       static_cast<HRESULT>(0x8003001E)},
      {"claims more than it was asked for", whole, 5, -1, 2, kFail},
  };
  writer.Apply(kSample);
  ASSERT_EQ(writer.control->SetSegmentLength(777, nullptr), S_OK);  // dirty
  const Settings before = writer.Read();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CPieceStream stream(c.bytes, c.piece);
    stream.failAtRead = c.failAt;
    stream.claimAtRead = c.claimAt;
    EXPECT_EQ(writer.persist->Load(&stream), c.expected);
    EXPECT_EQ(writer.Read(), before);
    EXPECT_EQ(writer.persist->IsDirty(), S_OK);
  }
}

// ---- Settings changed while the object saves or loads ----

// Two threads that make a call each, round after round, starting together
// and then at every offset each way: the first rounds measure each call's
// length in spins, the later ones delay one side's start by a sixteenth of
// the other's call, then two sixteenths, up to the whole call.
class CLockstep {
 public:
  static constexpr int kMeasuring = 20;  // rounds for each side's call
  static constexpr int kOffsets = 33;    // none, and 16 each way
  static bool Measuring(int round) { return round <= 2 * kMeasuring; }

  // Side 0 or 1's part of `round` (from 1 on); both sides run every round.
  void Run(int side, int round, const std::function<void()>& call) {
    Meet();
    if (Measuring(round)) {
      const int measured = round <= kMeasuring ? 0 : 1;
      if (side == measured) {
        call();
        m_done.store(round);
      } else {
        long long spins = 0;
        while (m_done.load() < round) ++spins;
        if (spins > m_length[measured].load()) m_length[measured].store(spins);
      }
    } else {
      const int offset = (round - 2 * kMeasuring) % kOffsets;
      const int later = offset <= 16 ? 1 : 0;
      const long long spins =
          m_length[1 - later].load() * (offset <= 16 ? offset : offset - 16) / 16;
      if (side == later) {
        for (long long i = 0; i < spins; ++i) (void)m_done.load();
      }
      call();
    }
    Meet();
  }

 private:
  void Meet() {
    const int target = (m_arrived.fetch_add(1) / 2 + 1) * 2;
    while (m_arrived.load() < target) std::this_thread::yield();
  }
  std::atomic<int> m_arrived{0};
  std::atomic<int> m_done{0};
  std::atomic<long long> m_length[2] = {};
};

// One thread changes a setting through an interface while the other saves
// with fClearDirty or loads, in lockstep. After each round the object is
// dirty, or its settings are the record's.
TEST_F(PersistTest, SaveAndLoadRacingEachSetter) {
  constexpr int kRounds = 2 * CLockstep::kMeasuring + 30 * CLockstep::kOffsets;
  Writer probe;  // what a record holds, loaded into an object of its own
  ASSERT_EQ(probe.Create(), S_OK);
  const auto held = [&](const std::vector<std::uint8_t>& record) {
    Ref<IStream> stream;
    StreamOf(record, &stream);
    EXPECT_EQ(probe.persist->Load(stream.Get()), S_OK);
    return probe.Read();
  };
  Writer source;
  ASSERT_EQ(source.Create(), S_OK);
  source.Apply(Settings{L"c:\\tamspersist\\loaded.ts", 0x2000, 77, 1});
  const std::vector<std::uint8_t> loadedRecord = SaveToBytes(source.persist.Get());
  const Settings loaded = held(loadedRecord);

  IDocumentedControl* control = writer.control.Get();
  IFileSinkFilter2* sink = writer.sink.Get();
  const struct {
    const char* name;
    std::function<HRESULT(int)> set;
  } setters[] = {
      {"SetWriteFlags", [&](int i) { return control->SetWriteFlags(0x100 + i, nullptr); }},
      {"SetMode", [&](int i) { return sink->SetMode(i % 2); }},
      {"SetSegmentLength", [&](int i) { return control->SetSegmentLength(1000 + i, nullptr); }},
      {"SetFileName",
       [&](int i) {
         const std::wstring path = L"c:\\tamspersist\\race_" + std::to_wstring(i) + L".ts";
         return control->SetFileName(path.c_str(), nullptr);
       }},
  };
  for (bool save : {true, false}) {
    for (const auto& setter : setters) {
      SCOPED_TRACE(std::string(save ? "Save" : "Load") + " against " + setter.name);
      writer.Apply(kSample);
      CLockstep lockstep;
      std::atomic<int> failedSets{0};
      std::thread other([&] {
        for (int i = 1; i <= kRounds; ++i) {
          lockstep.Run(1, i, [&] {
            if (setter.set(i) != S_OK) failedSets.fetch_add(1);
          });
        }
      });
      int bad = 0, clean = 0, failedCalls = 0;
      Ref<IStream> stream;
      NewStream(&stream);
      for (int i = 1; i <= kRounds; ++i) {
        Rewind(stream.Get());
        ULARGE_INTEGER zero = {};
        EXPECT_EQ(stream->SetSize(zero), S_OK);
        if (!save) {
          ULONG written = 0;
          EXPECT_EQ(
              stream->Write(loadedRecord.data(), static_cast<ULONG>(loadedRecord.size()), &written),
              S_OK);
          Rewind(stream.Get());
        }
        HRESULT hr = S_OK;
        lockstep.Run(0, i, [&] {
          hr = save ? writer.persist->Save(stream.Get(), TRUE) : writer.persist->Load(stream.Get());
        });
        if (hr != S_OK) ++failedCalls;
        if (CLockstep::Measuring(i) || writer.persist->IsDirty() == S_OK) continue;
        ++clean;
        if (writer.Read() != (save ? held(Bytes(stream.Get())) : loaded)) ++bad;
      }
      other.join();
      EXPECT_EQ(failedSets.load(), 0);
      EXPECT_EQ(failedCalls, 0);
      EXPECT_EQ(bad, 0) << "rounds that left the object clean with settings not the record's, of "
                        << clean << " clean";
    }
  }
}

// ---- Recreated from the class identifier ----

// The module's factory registered for this process, as COM finds a
// registered server: OleLoadFromStream and a graph's load create the
// object through CoCreateInstance.
class ClassRegistration {
 public:
  // Has to be in place before an object is loaded by its class identifier, on a thread where COM
  // is initialized. The local factory reference may go at the end, because COM holds its own until
  // the registration is revoked.
  ClassRegistration() {
    Ref<IUnknown> factory;
    EXPECT_EQ(Module().getClassObject(FromText(kFilterClassText), IID_IUnknown, factory.Put()),
              S_OK);
    EXPECT_EQ(CoRegisterClassObject(FromText(kFilterClassText), factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &m_cookie),
              S_OK);
  }
  // Ends the registration with the scope, so that later tests do not find the class through it.
  ~ClassRegistration() { CoRevokeClassObject(m_cookie); }

 private:
  DWORD m_cookie = 0;
};

TEST_F(PersistTest, OleSaveToStreamAndOleLoadFromStreamRecreateTheObject) {
  // Declared first, so it outlives every object the test creates through it.
  ClassRegistration registered;
  writer.Apply(kSample);
  Ref<IStream> stream;
  NewStream(&stream);
  // Writes the class identifier ahead of the record. The stream therefore has to be read by
  // OleLoadFromStream, which takes the identifier off first; the filter's own Load would meet it
  // in place of the tag.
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
  // The folder has the same path as the one in kSample. Expected sizes in the tests count its 14
  // units.
  PersistGraph() : HostGraphTest(L"c:\\tamspersist") {}
  void SetUp() override {
    ASSERT_EQ(writer.Create(), S_OK);
    ASSERT_EQ(writer.control->QueryInterface(IID_IBaseFilter, filter.Put()), S_OK);
    BuildGraph(filter.Get());
  }
  void TearDown() override {
    // The base class finishes first, while the filter is still referenced here. The folder goes
    // last.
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
    EXPECT_EQ(SaveToBytes(writer.persist.Get()).size(), Version2Size(before.path.size()));
  }
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  Ref<IStream> stream;
  StreamOf(record, &stream);
  ASSERT_EQ(writer.persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(writer.Read(), source.Read());
}

// The host's own stream runs or pauses the graph while Load reads the
// record's rest: the filter was stopped when Load began, but is not when
// the settings would be applied. Refused, and neither the settings nor the
// recording change.
TEST_F(PersistGraph, LoadRefusedWhenItsStreamStartsTheGraph) {
  const std::wstring path = kFolder + L"\\recording.ts";
  writer.Apply(Settings{path, 0, 100000, 1});
  Writer donor;
  ASSERT_EQ(donor.Create(), S_OK);
  const std::wstring otherPath = kFolder + L"\\other.ts";
  donor.Apply(Settings{otherPath, 1, 200, 0});
  const std::vector<std::uint8_t> record = SaveToBytes(donor.persist.Get());
  for (bool run : {true, false}) {
    SCOPED_TRACE(run ? "run" : "pause");
    SaveToBytes(writer.persist.Get());
    const Settings before = writer.Read();
    CPieceStream stream(record, 5);
    stream.hookAtRead = 1;  // the first piece is in
    stream.hook = [&] { ASSERT_EQ(WaitState(run ? media->Run() : media->Pause()), S_OK); };
    EXPECT_EQ(writer.persist->Load(&stream), kNotStopped);
    EXPECT_GT(stream.reads, 1);
    EXPECT_EQ(writer.Read(), before);
    EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);
    const std::string data = Pattern(1000, run ? 1 : 2);
    ASSERT_EQ(source->Deliver(data), S_OK);
    ASSERT_EQ(WaitState(media->Stop()), S_OK);
    EXPECT_TRUE(tams::test::FileHolds(path, data)) << "the recording went on in its file";
    EXPECT_FALSE(tams::test::FileExists(otherPath));
  }
}

// Calls that change nothing, made while every sample rolls over to a new
// segment and the stored path changes under them: no host changed a
// setting, so the object stays clean.
TEST_F(PersistGraph, CallsThatChangeNothingDuringRolloversLeaveItClean) {
  writer.Apply(Settings{kFolder + L"\\roll.ts", 1, 1, 1});  // 1 KB: each 1024-byte sample
  SaveToBytes(writer.persist.Get());
  ASSERT_EQ(WaitState(media->Run()), S_OK);
  constexpr int kSamples = 300;
  std::atomic<int> delivered{0};
  std::thread streaming([&] {
    const std::string data = Pattern(1024, 7);
    for (int i = 0; i < kSamples; ++i) {
      EXPECT_EQ(source->Deliver(data), S_OK);
      delivered.fetch_add(1);
    }
  });
  // The calls that take no lock as fast as they go; the length, whose call
  // waits for the sample in progress, once a sample, so that the streaming
  // thread is not starved of its lock.
  int dirty = 0, rounds = 0;
  for (int lengthAt = -1; delivered.load() < kSamples; ++rounds) {
    ASSERT_EQ(writer.control->SetWriteFlags(1, nullptr), S_OK);
    ASSERT_EQ(writer.sink->SetMode(1), S_OK);
    if (delivered.load() != lengthAt) {
      lengthAt = delivered.load();
      ASSERT_EQ(writer.control->SetSegmentLength(1, nullptr), S_OK);
    }
    if (writer.persist->IsDirty() == S_OK) {
      ++dirty;
      SaveToBytes(writer.persist.Get());
    }
  }
  streaming.join();
  ASSERT_EQ(WaitState(media->Stop()), S_OK);
  WCHAR last[261] = {};
  ASSERT_EQ(writer.control->GetFileName(last, nullptr), S_OK);
  EXPECT_NE(std::wstring(last), kFolder + L"\\roll.ts") << "the segments rolled over";
  EXPECT_EQ(dirty, 0) << "rounds of calls that found it dirty, of " << rounds;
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
    // COM is initialized per thread, and this one calls the graph's interface.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < 100; ++i) {
      media->Run();
      media->Stop();
    }
    // Set after the last Stop. It is atomic because the loading loop reads it while this thread
    // runs.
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
      // The settings must be those of the record as a whole; a mix with the earlier ones would
      // mean the load was applied in part.
      EXPECT_EQ(writer.Read(), source.Read());
      // Puts the old settings back so that the next load has something to change. The setters must
      // succeed here even if the other thread has started the graph again.
      writer.Apply(before);
    } else if (hr == kNotStopped) {
      ++refused;
    } else {
      ++other;
    }
  }
  // Joined before the final checks: a thread object destroyed while still joinable would end the
  // program.
  states.join();
  EXPECT_EQ(other, 0);
  EXPECT_GT(loaded + refused, 0);
  // Holds whatever the timing was: each successful load was undone in the loop, and a refused one
  // must have left nothing behind.
  EXPECT_EQ(writer.Read(), before);
}

// Asked from inside a notification callback, on the streaming thread with
// the writer's locks held: a rollover stores the next segment's path, which
// a save there holds, but no host changed a setting, so it is not dirty.
struct CallbackProbe {
  // Static, as the callback is a plain function without an object. The pointer holds no reference,
  // so the test's writer has to outlive the calls.
  static inline IPersistStream* persist = nullptr;
  static inline std::vector<HRESULT> dirty;
  static inline std::vector<std::size_t> saved;
  static void CALLBACK Notify(const WCHAR*, DWORD) {
    // Asked before the save below, which clears the dirty state and would hide the answer.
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
  EXPECT_EQ(CallbackProbe::saved, std::vector<std::size_t>{Version2Size(22)});
  EXPECT_EQ(writer.persist->IsDirty(), S_FALSE);
}

// A graph that Wine's Filter Graph Manager saves and loads, with the
// writer's settings inside.
TEST_F(PersistGraph, ASavedGraphLoadsBackWithTheSettings) {
  Ref<IPersistStream> graphPersist;
  const HRESULT answered = graph->QueryInterface(IID_IPersistStream, graphPersist.Put());
  // A graph manager that lacks this interface, or answers E_NOTIMPL further down, skips the test
  // instead of failing it. GTEST_SKIP returns from the test at once.
  if (answered != S_OK) {
    GTEST_SKIP() << "Wine's filter graph does not answer IPersistStream: 0x" << std::hex
                 << answered;
  }
  // Loading the graph recreates its filters from their class identifiers, and this registration
  // lets COM find the writer's.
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
  // Found by name, so the name has to be saved with the graph as well, and it must match the one
  // the filter was added under.
  ASSERT_EQ(loadedGraph->FindFilterByName(L"writer", found.PutTyped()), S_OK);
  Writer other;
  // Wraps the filter that the loaded graph created; one made through Create would show default
  // settings and prove nothing.
  ASSERT_EQ(other.From(found.Get()), S_OK);
  EXPECT_EQ(other.Read(), saved);
}

}  // namespace
