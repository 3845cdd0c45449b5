/*
 * Tamsolite FileWrite: the write flags and the notification callback types,
 * for hosts in C and C++. TamsFileWrite.h includes this header; a host
 * includes that one.
 *
 * Declared in the Windows types WCHAR and DWORD and the CALLBACK calling
 * convention, from <windows.h>. Where there is no <windows.h> (the recording
 * engine built natively), the includer declares those three first.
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

#endif /* TAMS_FILEWRITE_FLAGS_H */
