// What a host written from the documentation alone has: the identifiers as
// their documented text, the control interface declared from its documented
// slot table, the module loaded by path, and a COM pointer of its own. It
// includes nothing of the product, so a wrong value in the product's header
// or code cannot make these tests agree with it.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <string>

#include "tests/support/EventKinds.h"

namespace tams::documented {

constexpr const wchar_t* kFilterClassText = L"{836335D0-EDB4-4577-92BB-35A93AECF575}";
constexpr const wchar_t* kPageClassText = L"{1EF6A6E5-09C0-487B-9A47-1212F968D4FF}";
// In the order the object tests them; the page asks for the fourth.
constexpr const wchar_t* kControlInterfaceTexts[] = {
    L"{329F2EA7-3932-49F3-AE02-C380258925BC}",
    L"{78304F7B-07C0-46F7-A07C-E803AAFEC650}",
    L"{CF4BF9AD-5FA9-486E-ADEF-7D2AC70864F6}",
    L"{89BD076C-41E9-473B-A01A-6EB574144A13}",
};

// The fifth version: the same table, then seven slots of its own.
constexpr const wchar_t* kControl5Text = L"{2FCE89EB-BB6D-41C5-A384-AF8868D619AB}";

// The platform's interfaces a host reaches the filter through.
constexpr const wchar_t* kFileSinkText = L"{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}";
constexpr const wchar_t* kFileSink2Text = L"{00855B90-CE1B-11D0-BD4F-00A0C911CE86}";
constexpr const wchar_t* kPersistStreamText = L"{00000109-0000-0000-C000-000000000046}";

// Results from the platform's error tables.
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);  // E_POINTER
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);     // E_FAIL
constexpr HRESULT kPathTooLong = static_cast<HRESULT>(0x800700CE);

// The identifier a text names; a text that is none fails the running test.
GUID FromText(const wchar_t* text);

typedef void(CALLBACK* NotifyProc)(const WCHAR* text);
typedef void(CALLBACK* NotifyExProc)(const WCHAR* text, DWORD context);

// Slots 3 to 20 in the documented order. Outside any unnamed namespace: a
// class of which the compiler sees no implementation there would be taken as
// never instantiated and its calls devirtualised away.
struct IDocumentedControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFileNameA(LPCSTR path, const AM_MEDIA_TYPE* type) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE GetFileNameA(LPSTR path, AM_MEDIA_TYPE* type) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallback(NotifyProc callback) = 0;                // 5
  virtual HRESULT STDMETHODCALLTYPE SetWriteFlagsA(DWORD flags, LPCSTR text) = 0;              // 6
  virtual HRESULT STDMETHODCALLTYPE SetSegmentLength(ULONGLONG kb, ULONGLONG* effective) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE GetByteCounts(ULONGLONG* file, ULONGLONG* total) = 0;      // 8
  virtual HRESULT STDMETHODCALLTYPE PauseWriting() = 0;                                        // 9
  virtual HRESULT STDMETHODCALLTYPE ResumeWriting() = 0;                                       // 10
  virtual HRESULT STDMETHODCALLTYPE GetStopState(BOOL* stopped) = 0;                           // 11
  virtual HRESULT STDMETHODCALLTYPE GetPauseState(BOOL* paused) = 0;                           // 12
  virtual HRESULT STDMETHODCALLTYPE GetWriteFlags(DWORD* flags) = 0;                           // 13
  virtual HRESULT STDMETHODCALLTYPE GetSegmentLength(ULONGLONG* kb) = 0;                       // 14
  virtual HRESULT STDMETHODCALLTYPE StopWriting() = 0;                                         // 15
  virtual HRESULT STDMETHODCALLTYPE RestartWriting() = 0;                                      // 16
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallbackEx(NotifyExProc callback,
                                                        DWORD ctx) = 0;                        // 17
  virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR path, const AM_MEDIA_TYPE* type) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR path, AM_MEDIA_TYPE* type) = 0;         // 19
  virtual HRESULT STDMETHODCALLTYPE SetWriteFlags(DWORD flags, LPCWSTR text) = 0;              // 20
};

// The event in its documented field order; its kinds are in EventKinds.h.
struct DocumentedEvent {
  DWORD cbSize;
  DWORD kind;
  HRESULT hr;
  const WCHAR* path;
  ULONGLONG fileBytes;
  ULONGLONG totalBytes;
};
typedef void(CALLBACK* EventProc)(const DocumentedEvent* event, void* context);
constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x80040200);  // CONNECT_E_NOCONNECTION

struct IDocumentedControl5 : public IDocumentedControl {
  virtual HRESULT STDMETHODCALLTYPE Advise(EventProc proc, void* context, DWORD* cookie) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;                                // 22
  virtual HRESULT STDMETHODCALLTYPE SwitchFile(LPCWSTR path) = 0;                              // 23
  virtual HRESULT STDMETHODCALLTYPE SetRetention(DWORD maxFiles, ULONGLONG maxKB,
                                                 DWORD flags) = 0;  // 24
  virtual HRESULT STDMETHODCALLTYPE GetRetention(DWORD* maxFiles, ULONGLONG* maxKB,
                                                 DWORD* flags) = 0;                          // 25
  virtual HRESULT STDMETHODCALLTYPE SetSegmentDuration(LONGLONG duration, DWORD flags) = 0;  // 26
  virtual HRESULT STDMETHODCALLTYPE GetSegmentDuration(LONGLONG* duration,
                                                       DWORD* flags) = 0;  // 27
};

// A COM pointer that owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void Reset() {
    if (m_p != nullptr) m_p->Release();
    m_p = nullptr;
  }
  void** Put() {
    Reset();
    return reinterpret_cast<void**>(&m_p);
  }
  T** PutTyped() {
    Reset();
    return &m_p;
  }
  T* operator->() const { return m_p; }
  T* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// The count an object keeps now: what the Release after one AddRef returns.
inline LONG RefCount(IUnknown* unknown) {
  unknown->AddRef();
  return static_cast<LONG>(unknown->Release());
}

// An outer object that aggregates another and counts its own references.
class COuter : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override { return --count; }
  LONG count = 1;
  IUnknown* inner = nullptr;  // the aggregated object's own unknown, one reference
};

// The module loaded by the unix path a test program is given.
struct CModuleByPath {
  // False, with a line on stderr, when it cannot be loaded or lacks an entry.
  bool Load(const char* unixPath);
  std::wstring path;  // as Windows sees it
  HMODULE handle = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;
};

CModuleByPath& Module();

// An object of the class `classText` names, made by the module's factory.
HRESULT CreateFromModule(const wchar_t* classText, IUnknown* outer, REFIID riid, void** ppv);

}  // namespace tams::documented
