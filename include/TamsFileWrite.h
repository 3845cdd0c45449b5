/*
 * Tamsolite FileWrite: what a host application needs to create the filter,
 * steer it through its control interface and receive its notifications.
 * Usable from C and C++; needs only the platform's COM and DirectShow
 * headers and TamsFileWriteFlags.h, which it includes from beside it.
 *
 * The object answers five interface identifiers with one method table: the
 * versions derive from each other, so a pointer obtained for any of them is
 * the same pointer and carries all 28 slots (the first four versions name 21
 * of them).
 *
 * It also answers the platform's IFileSinkFilter, for hosts that set a
 * sink's path only through that: its SetFileName is the control interface's
 * SetFileName, and GetCurFile returns a CoTaskMemAlloc copy of the stored
 * path (the caller frees it) with a zeroed media type. IFileSinkFilter2 adds
 * the mode to the same destination: AM_FILE_OVERWRITE (1, the default) creates
 * the named file anew at every start; 0 creates it only when no file of that
 * name exists, and otherwise keeps that file and records nothing (the opening
 * fails with 0x80070050: RestartWriting returns it, a graph start sends
 * EC_ERRORABORT with it once until the next Stop). Any other bit is refused
 * with E_INVALIDARG.
 *
 * IPersistStream saves and loads the path, the write flags, the requested
 * segment length and the mode, with the graph; Load only while the filter is
 * stopped (VFW_E_NOT_STOPPED otherwise).
 *
 * The identifiers are declared with DEFINE_GUID: one source file of the host
 * includes <initguid.h> before this header to define them.
 */
#ifndef TAMS_FILEWRITE_H
#define TAMS_FILEWRITE_H

#include <windows.h>
#include <objbase.h>
#include <strmif.h>

/* ---- Identifiers ---- */

/* The filter: create it with CoCreateInstance and add it to a graph. */
DEFINE_GUID(CLSID_TamsFileWrite, 0x836335d0, 0xedb4, 0x4577, 0x92, 0xbb, 0x35, 0xa9, 0x3a, 0xec,
            0xf5, 0x75);
/* Its property page, as listed by ISpecifyPropertyPages::GetPages. */
DEFINE_GUID(CLSID_TamsFileWriteProperty, 0x1ef6a6e5, 0x09c0, 0x487b, 0x9a, 0x47, 0x12, 0x12, 0xf9,
            0x68, 0xd4, 0xff);

DEFINE_GUID(IID_ITamsFileWrite, 0x329f2ea7, 0x3932, 0x49f3, 0xae, 0x02, 0xc3, 0x80, 0x25, 0x89,
            0x25, 0xbc);
DEFINE_GUID(IID_ITamsFileWrite2, 0x78304f7b, 0x07c0, 0x46f7, 0xa0, 0x7c, 0xe8, 0x03, 0xaa, 0xfe,
            0xc6, 0x50);
DEFINE_GUID(IID_ITamsFileWrite3, 0xcf4bf9ad, 0x5fa9, 0x486e, 0xad, 0xef, 0x7d, 0x2a, 0xc7, 0x08,
            0x64, 0xf6);
DEFINE_GUID(IID_ITamsFileWrite4, 0x89bd076c, 0x41e9, 0x473b, 0xa0, 0x1a, 0x6e, 0xb5, 0x74, 0x14,
            0x4a, 0x13);
/* The fifth version: the first four's 21 slots, then events and SwitchFile,
 * the ring of segments and cuts by time. */
DEFINE_GUID(IID_ITamsFileWrite5, 0x2fce89eb, 0xbb6d, 0x41c5, 0xa3, 0x84, 0xaf, 0x88, 0x68, 0xd6,
            0x19, 0xab);

/* ---- Write flags and notification callbacks ---- */

#include "TamsFileWriteFlags.h"

/* ---- The control interface ----
 * Lengths are in KB of 1024 bytes. Narrow paths are in the ANSI code page.
 * The AM_MEDIA_TYPE arguments are reserved: pass NULL. */

#if defined(__cplusplus) && !defined(CINTERFACE)

struct ITamsFileWrite : public IUnknown {
  /* Sets the destination (at most 259 characters); as SetFileName. */
  virtual HRESULT STDMETHODCALLTYPE SetFileNameA(LPCSTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  /* Copies the destination into a buffer of 260 bytes. E_FAIL, with an
   * empty string, when no destination is stored. */
  virtual HRESULT STDMETHODCALLTYPE GetFileNameA(LPSTR pszFileName, AM_MEDIA_TYPE* pmt) = 0;
  /* E_FAIL while the graph runs. NULL clears. */
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallback(FileWriteNotifyProc pfnNotify) = 0;
  /* Stores the flags; the text is ignored. */
  virtual HRESULT STDMETHODCALLTYPE SetWriteFlagsA(DWORD dwFlags, LPCSTR pszText) = 0;
  /* Requests a segment length; the effective one (capped by the file-system
   * ceiling and the free space) comes back through the optional pointer.
   * With FW_FLAG_SEGMENT, a buffer that would bring the segment to that
   * length goes into the next one, <base>_<n><ext> with n from 1 after each
   * SetFileName or RestartWriting, <base>(<j>)_<n><ext> when that name is
   * taken (the suffix stays in the base name; when a name would pass 260
   * characters, the destination's own base name takes the first free j
   * instead). When the first buffer already reaches the length, the named
   * file keeps only its 9-byte head marker: a host that joins a recording's
   * files must skip a file that holds only the marker. */
  virtual HRESULT STDMETHODCALLTYPE SetSegmentLength(ULONGLONG ullKB,
                                                     ULONGLONG* pullEffectiveKB) = 0;
  /* Bytes of the current file (head marker included) and since the start of
   * the recording; either pointer may be NULL. */
  virtual HRESULT STDMETHODCALLTYPE GetByteCounts(ULONGLONG* pullFileBytes,
                                                  ULONGLONG* pullTotalBytes) = 0;
};

struct ITamsFileWrite2 : public ITamsFileWrite {
  /* Discards samples until ResumeWriting. E_FAIL without an open file or
   * when already paused. */
  virtual HRESULT STDMETHODCALLTYPE PauseWriting() = 0;
  /* E_FAIL when not paused. */
  virtual HRESULT STDMETHODCALLTYPE ResumeWriting() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopState(BOOL* pbStopped) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPauseState(BOOL* pbPaused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWriteFlags(DWORD* pdwFlags) = 0;
  /* The requested length, not the effective one. */
  virtual HRESULT STDMETHODCALLTYPE GetSegmentLength(ULONGLONG* pullKB) = 0;
};

struct ITamsFileWrite3 : public ITamsFileWrite2 {
  /* Ends the recording: closes the file and forgets the destination. */
  virtual HRESULT STDMETHODCALLTYPE StopWriting() = 0;
  /* Starts a new recording at the stored destination. */
  virtual HRESULT STDMETHODCALLTYPE RestartWriting() = 0;
  /* E_FAIL while the graph runs. NULL clears. */
  virtual HRESULT STDMETHODCALLTYPE SetNotifyCallbackEx(FileWriteNotifyExProc pfnNotify,
                                                        DWORD dwContext) = 0;
};

struct ITamsFileWrite4 : public ITamsFileWrite3 {
  /* Sets the destination (at most 260 characters) and closes the current
   * file; the new one is created when the graph pauses or runs, or at
   * RestartWriting. Missing directories are created then. This file is
   * created anew (emptied) at every start; only the numbered segment files
   * are created exclusively and never replace an existing file. */
  virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  /* Copies the destination into a buffer of 261 characters. E_FAIL, with an
   * empty string, when no destination is stored. */
  virtual HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR pszFileName, AM_MEDIA_TYPE* pmt) = 0;
  /* Stores the flags; the text is ignored. */
  virtual HRESULT STDMETHODCALLTYPE SetWriteFlags(DWORD dwFlags, LPCWSTR pszText) = 0;
};

struct ITamsFileWrite5 : public ITamsFileWrite4 {
  /* Calls pfnEvent with pvContext for every event raised from now on (see
   * TAMS_FILEWRITE_EVENT), beside any other handler; the cookie that
   * Unadvise takes, never 0, comes back through pdwCookie. From any thread,
   * at any time, also from inside a handler. E_POINTER for a NULL function
   * or cookie pointer. */
  virtual HRESULT STDMETHODCALLTYPE Advise(TamsFileWriteEventProc pfnEvent, void* pvContext,
                                           DWORD* pdwCookie) = 0;
  /* Stops the calls of that handler. Returns when no call of it runs on
   * another thread and none follows, not even of an event raised before, so
   * the context may be freed right after; from inside that handler itself it
   * returns at once. CONNECT_E_NOCONNECTION for a cookie not advised. From
   * inside a handler, HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK), with the
   * handler still advised, when a call of it on another thread waits in its
   * turn for this one (two handlers that unadvise each other at once): ask
   * again once this call has returned. Not from inside the text callbacks,
   * which run with the filter's locks held. */
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
  /* Ends the current file and goes on in pszFileName as one step: every
   * byte received before the call is in the old file, every byte after it
   * in the new one, which is created as the sink mode says for a named file.
   * When it cannot be created, the recording stays in the old file, nothing
   * is lost, and its error is returned (and raised as
   * TAMS_EVENT_OPEN_FAILED). With no file open it stores the path as
   * SetFileName does. Path rules and results otherwise as SetFileName. */
  virtual HRESULT STDMETHODCALLTYPE SwitchFile(LPCWSTR pszFileName) = 0;
  /* The ring of segments, with FW_FLAG_SEGMENT: after each new file opens,
   * while the recording's files are more than dwMaxFiles or hold more than
   * ullMaxKB x 1024 bytes (as TAMS_FILEWRITE_EVENT counts them, markers
   * included), its oldest file but the current one is deleted and
   * TAMS_EVENT_FILE_DELETED raised. 0 is no limit. TAMS_RETAIN_FREE_SPACE: a
   * volume without room for the next file has the recording's oldest files
   * on it deleted until it has. Only files this object created since the
   * last SetFileName, RestartWriting, StopWriting or graph start are ever
   * deleted. E_INVALIDARG for any other flag, and nothing changes. From any
   * thread at any time; takes effect at the next sample. */
  virtual HRESULT STDMETHODCALLTYPE SetRetention(DWORD dwMaxFiles, ULONGLONG ullMaxKB,
                                                 DWORD dwFlags) = 0;
  /* E_POINTER when any pointer is NULL. */
  virtual HRESULT STDMETHODCALLTYPE GetRetention(DWORD* pdwMaxFiles, ULONGLONG* pullMaxKB,
                                                 DWORD* pdwFlags) = 0;
  /* Cuts by time, with FW_FLAG_SEGMENT: a new file starts before the first
   * sample whose start time is rtDuration (100 ns units) or more after that
   * of the file's first sample; a file whose first sample has no time
   * measures from its opening on a monotonic clock. 0 is off; negative:
   * E_INVALIDARG. The segment length still cuts too, whichever comes first.
   * TAMS_CUT_AT_SYNC_POINT: a cut by length or duration waits for the next
   * sample marked as a sync point and is made before it; the file's ceiling
   * and the room above the reserve still cut at once. E_INVALIDARG for any
   * other flag, and nothing changes. */
  virtual HRESULT STDMETHODCALLTYPE SetSegmentDuration(REFERENCE_TIME rtDuration,
                                                       DWORD dwFlags) = 0;
  /* E_POINTER when any pointer is NULL. */
  virtual HRESULT STDMETHODCALLTYPE GetSegmentDuration(REFERENCE_TIME* prtDuration,
                                                       DWORD* pdwFlags) = 0;
};

#else /* C */

typedef struct ITamsFileWrite4 ITamsFileWrite4;
typedef ITamsFileWrite4 ITamsFileWrite;
typedef ITamsFileWrite4 ITamsFileWrite2;
typedef ITamsFileWrite4 ITamsFileWrite3;
typedef struct ITamsFileWrite5 ITamsFileWrite5;

/* One member per slot, laid out as the platform's own headers do. */
/* clang-format off */
typedef struct ITamsFileWrite4Vtbl {
  /* IUnknown */
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ITamsFileWrite4* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(ITamsFileWrite4* This);
  ULONG(STDMETHODCALLTYPE* Release)(ITamsFileWrite4* This);
  /* ITamsFileWrite */
  HRESULT(STDMETHODCALLTYPE* SetFileNameA)(ITamsFileWrite4* This, LPCSTR pszFileName,
                                           const AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* GetFileNameA)(ITamsFileWrite4* This, LPSTR pszFileName,
                                           AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* SetNotifyCallback)(ITamsFileWrite4* This,
                                                FileWriteNotifyProc pfnNotify);
  HRESULT(STDMETHODCALLTYPE* SetWriteFlagsA)(ITamsFileWrite4* This, DWORD dwFlags,
                                             LPCSTR pszText);
  HRESULT(STDMETHODCALLTYPE* SetSegmentLength)(ITamsFileWrite4* This, ULONGLONG ullKB,
                                               ULONGLONG* pullEffectiveKB);
  HRESULT(STDMETHODCALLTYPE* GetByteCounts)(ITamsFileWrite4* This, ULONGLONG* pullFileBytes,
                                            ULONGLONG* pullTotalBytes);
  /* ITamsFileWrite2 */
  HRESULT(STDMETHODCALLTYPE* PauseWriting)(ITamsFileWrite4* This);
  HRESULT(STDMETHODCALLTYPE* ResumeWriting)(ITamsFileWrite4* This);
  HRESULT(STDMETHODCALLTYPE* GetStopState)(ITamsFileWrite4* This, BOOL* pbStopped);
  HRESULT(STDMETHODCALLTYPE* GetPauseState)(ITamsFileWrite4* This, BOOL* pbPaused);
  HRESULT(STDMETHODCALLTYPE* GetWriteFlags)(ITamsFileWrite4* This, DWORD* pdwFlags);
  HRESULT(STDMETHODCALLTYPE* GetSegmentLength)(ITamsFileWrite4* This, ULONGLONG* pullKB);
  /* ITamsFileWrite3 */
  HRESULT(STDMETHODCALLTYPE* StopWriting)(ITamsFileWrite4* This);
  HRESULT(STDMETHODCALLTYPE* RestartWriting)(ITamsFileWrite4* This);
  HRESULT(STDMETHODCALLTYPE* SetNotifyCallbackEx)(ITamsFileWrite4* This,
                                                  FileWriteNotifyExProc pfnNotify,
                                                  DWORD dwContext);
  /* ITamsFileWrite4 */
  HRESULT(STDMETHODCALLTYPE* SetFileName)(ITamsFileWrite4* This, LPCWSTR pszFileName,
                                          const AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* GetFileName)(ITamsFileWrite4* This, LPWSTR pszFileName,
                                          AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* SetWriteFlags)(ITamsFileWrite4* This, DWORD dwFlags,
                                            LPCWSTR pszText);
} ITamsFileWrite4Vtbl;
/* clang-format on */

struct ITamsFileWrite4 {
  const ITamsFileWrite4Vtbl* lpVtbl;
};

/* The fifth version's table: the same 21 slots, then its seven. */
/* clang-format off */
typedef struct ITamsFileWrite5Vtbl {
  /* IUnknown */
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ITamsFileWrite5* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(ITamsFileWrite5* This);
  ULONG(STDMETHODCALLTYPE* Release)(ITamsFileWrite5* This);
  /* ITamsFileWrite */
  HRESULT(STDMETHODCALLTYPE* SetFileNameA)(ITamsFileWrite5* This, LPCSTR pszFileName,
                                           const AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* GetFileNameA)(ITamsFileWrite5* This, LPSTR pszFileName,
                                           AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* SetNotifyCallback)(ITamsFileWrite5* This,
                                                FileWriteNotifyProc pfnNotify);
  HRESULT(STDMETHODCALLTYPE* SetWriteFlagsA)(ITamsFileWrite5* This, DWORD dwFlags,
                                             LPCSTR pszText);
  HRESULT(STDMETHODCALLTYPE* SetSegmentLength)(ITamsFileWrite5* This, ULONGLONG ullKB,
                                               ULONGLONG* pullEffectiveKB);
  HRESULT(STDMETHODCALLTYPE* GetByteCounts)(ITamsFileWrite5* This, ULONGLONG* pullFileBytes,
                                            ULONGLONG* pullTotalBytes);
  /* ITamsFileWrite2 */
  HRESULT(STDMETHODCALLTYPE* PauseWriting)(ITamsFileWrite5* This);
  HRESULT(STDMETHODCALLTYPE* ResumeWriting)(ITamsFileWrite5* This);
  HRESULT(STDMETHODCALLTYPE* GetStopState)(ITamsFileWrite5* This, BOOL* pbStopped);
  HRESULT(STDMETHODCALLTYPE* GetPauseState)(ITamsFileWrite5* This, BOOL* pbPaused);
  HRESULT(STDMETHODCALLTYPE* GetWriteFlags)(ITamsFileWrite5* This, DWORD* pdwFlags);
  HRESULT(STDMETHODCALLTYPE* GetSegmentLength)(ITamsFileWrite5* This, ULONGLONG* pullKB);
  /* ITamsFileWrite3 */
  HRESULT(STDMETHODCALLTYPE* StopWriting)(ITamsFileWrite5* This);
  HRESULT(STDMETHODCALLTYPE* RestartWriting)(ITamsFileWrite5* This);
  HRESULT(STDMETHODCALLTYPE* SetNotifyCallbackEx)(ITamsFileWrite5* This,
                                                  FileWriteNotifyExProc pfnNotify,
                                                  DWORD dwContext);
  /* ITamsFileWrite4 */
  HRESULT(STDMETHODCALLTYPE* SetFileName)(ITamsFileWrite5* This, LPCWSTR pszFileName,
                                          const AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* GetFileName)(ITamsFileWrite5* This, LPWSTR pszFileName,
                                          AM_MEDIA_TYPE* pmt);
  HRESULT(STDMETHODCALLTYPE* SetWriteFlags)(ITamsFileWrite5* This, DWORD dwFlags,
                                            LPCWSTR pszText);
  /* ITamsFileWrite5 */
  HRESULT(STDMETHODCALLTYPE* Advise)(ITamsFileWrite5* This, TamsFileWriteEventProc pfnEvent,
                                     void* pvContext, DWORD* pdwCookie);
  HRESULT(STDMETHODCALLTYPE* Unadvise)(ITamsFileWrite5* This, DWORD dwCookie);
  HRESULT(STDMETHODCALLTYPE* SwitchFile)(ITamsFileWrite5* This, LPCWSTR pszFileName);
  HRESULT(STDMETHODCALLTYPE* SetRetention)(ITamsFileWrite5* This, DWORD dwMaxFiles,
                                           ULONGLONG ullMaxKB, DWORD dwFlags);
  HRESULT(STDMETHODCALLTYPE* GetRetention)(ITamsFileWrite5* This, DWORD* pdwMaxFiles,
                                           ULONGLONG* pullMaxKB, DWORD* pdwFlags);
  HRESULT(STDMETHODCALLTYPE* SetSegmentDuration)(ITamsFileWrite5* This,
                                                 REFERENCE_TIME rtDuration, DWORD dwFlags);
  HRESULT(STDMETHODCALLTYPE* GetSegmentDuration)(ITamsFileWrite5* This,
                                                 REFERENCE_TIME* prtDuration, DWORD* pdwFlags);
} ITamsFileWrite5Vtbl;
/* clang-format on */

struct ITamsFileWrite5 {
  const ITamsFileWrite5Vtbl* lpVtbl;
};

#endif

#endif /* TAMS_FILEWRITE_H */
