/*
 * Tamsolite FileWrite: the write flags and the notification callback types,
 * for hosts in C and C++. TamsFileWrite.h includes this header; a host
 * includes that one.
 *
 * Declared in the Windows types WCHAR, DWORD, HRESULT and ULONGLONG and the
 * CALLBACK calling convention, from <windows.h>. Where there is no
 * <windows.h> (the recording engine built natively), the includer declares
 * those five first.
 */
#ifndef TAMS_FILEWRITE_FLAGS_H
#define TAMS_FILEWRITE_FLAGS_H

#if defined(_WIN32)
#include <windows.h>
#endif

/* ---- Write flags; other bits are stored and ignored ---- */

#define FW_FLAG_SEGMENT 0x00000001u          /* divide the recording into segment files */
#define FW_FLAG_AUTO_CHANGE_DISK 0x00000002u /* a segment may move to another drive */
#define FW_FLAG_FLUSH 0x00000004u            /* pausing flushes the file to disk */
/* Every output file is opened so that other programs may open it for reading
 * while it is written (they must allow write sharing themselves); writers
 * are still refused. Takes effect at the next file opened. */
#define FW_FLAG_SHARE_READ 0x00000008u
/* Consecutive samples are gathered in memory and written in writes of up to
 * 64 KiB (a larger sample on its own); files, counters and notifications are
 * the same as without it. What is gathered is written before every point
 * where the file ends or a host looks, and within 100 ms on the filter's own
 * thread. After a crash of the host, up to 64 KiB or 100 ms of answered
 * samples may be missing: the file holds a prefix of the stream. Takes
 * effect at the next file opened. */
#define FW_FLAG_COALESCE 0x00000010u

/* ---- The ring of segments and cuts by time (ITamsFileWrite5) ---- */

/* SetRetention: where a volume has no room for the next file, the
 * recording's oldest files on it are deleted until it has. */
#define TAMS_RETAIN_FREE_SPACE 0x00000001u
/* SetSegmentDuration: a cut that the segment length or duration calls for
 * waits for the next sample marked as a sync point. */
#define TAMS_CUT_AT_SYNC_POINT 0x00000001u

/* ---- Notifications ----
 * Called on the streaming thread with the path of each new segment file, or
 * a status text: "F" the recording reached its length and finished, "C" the
 * volume is full and no other drive may be used, "A" no drive has room. The
 * path given to SetFileName is not announced; only the segments after it
 * are. The text is valid only during the call. When the second form is
 * registered it alone is called. A callback may call the control interface;
 * it must not wait for another thread that is calling it.
 *
 * Callbacks are set from any thread, but only while the filter is stopped or
 * paused (E_FAIL while it runs). The property page installs its own simple
 * callback while it is open, replacing one set with SetNotifyCallback, and
 * clears it when it closes: a host should use SetNotifyCallbackEx, which the
 * page leaves alone. */
typedef void(CALLBACK* FileWriteNotifyProc)(const WCHAR* text);
typedef void(CALLBACK* FileWriteNotifyExProc)(const WCHAR* text, DWORD context);

/* ---- Events (ITamsFileWrite5::Advise) ----
 * Raised where the recording changes and delivered after the filter's locks
 * are released, in the order raised, on the thread whose call caused them:
 * the streaming thread for what a sample causes, the caller's own thread for
 * a graph start or stop, RestartWriting, SetFileName, SwitchFile and
 * StopWriting. A handler may call any method of the object, its filter and
 * its pin; events its calls raise are delivered after it returns, never
 * inside it. Like any code on a streaming thread it must not wait for the
 * graph to change state. */
#define TAMS_EVENT_FILE_OPENED 1u   /* a file the recording writes into, just created */
#define TAMS_EVENT_FILE_CLOSED 2u   /* a file closed; ullFileBytes is what it holds */
#define TAMS_EVENT_OPEN_FAILED 3u   /* a file that could not be created; hr is why */
#define TAMS_EVENT_WRITE_FAILED 4u  /* a write that failed after its retry; hr is why */
#define TAMS_EVENT_FINISHED 5u      /* the recording reached its length ("F") */
#define TAMS_EVENT_NO_ROOM 6u       /* the volume is full, no move allowed ("C") */
#define TAMS_EVENT_NO_DRIVE 7u      /* no drive has room ("A") */
#define TAMS_EVENT_FILE_DELETED 8u  /* a file the recording made was deleted */
#define TAMS_EVENT_DELETE_FAILED 9u /* such a file could not be deleted; hr is why */

/* cbSize is the size the filter filled: a host reads only the fields it
 * knows and that fit. pszPath is never NULL (empty when no file is
 * concerned) and valid only during the call. ullFileBytes is the bytes of
 * the file concerned, its 9-byte head marker included (a file closed with
 * only its marker says 9); ullTotalBytes is the recording's data bytes so
 * far. hr is S_OK but for the failures. */
typedef struct TAMS_FILEWRITE_EVENT {
  DWORD cbSize;
  DWORD dwKind;
  HRESULT hr;
  const WCHAR* pszPath;
  ULONGLONG ullFileBytes;
  ULONGLONG ullTotalBytes;
} TAMS_FILEWRITE_EVENT;

typedef void(CALLBACK* TamsFileWriteEventProc)(const TAMS_FILEWRITE_EVENT* pEvent, void* pvContext);

#endif /* TAMS_FILEWRITE_FLAGS_H */
