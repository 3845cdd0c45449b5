/* What the C translation unit of the header tests reports: the public header
 * as C declares it, and a host written in C steering the real object
 * through the C method table. */
#ifndef TAMS_HEADER_CONTRACT_C_H
#define TAMS_HEADER_CONTRACT_C_H

#include <windows.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The offsets of the table's members in slot order; the count, or -1 when
 * the table holds more than the 21 documented slots. */
int TamsHeaderCSlotOffsets(size_t* offsets, int capacity);

typedef struct TamsHeaderCFacts {
  size_t tableBytes;      /* sizeof(ITamsFileWrite4Vtbl) */
  size_t objectBytes;     /* sizeof(ITamsFileWrite4) */
  size_t callbackBytes;   /* sizeof(FileWriteNotifyProc) */
  size_t callbackExBytes; /* sizeof(FileWriteNotifyExProc) */
  /* Whether each callback type is the documented signature as __stdcall,
   * and as __cdecl. */
  int callbackStdcall, callbackCdecl;
  int callbackExStdcall, callbackExCdecl;
  /* How many of the 21 table members have the documented signature as
   * __stdcall, and as __cdecl. */
  int slotsStdcall, slotsCdecl;
} TamsHeaderCFacts;

void TamsHeaderCGetFacts(TamsHeaderCFacts* facts);

/* The fifth version's table and the event as C declares them. */
typedef struct TamsHeaderCEventFacts {
  size_t tableBytes;                   /* sizeof(ITamsFileWrite5Vtbl) */
  size_t firstSlots;                   /* offsetof(ITamsFileWrite5Vtbl, SetWriteFlags): slot 20 */
  size_t advise, unadvise, switchFile; /* offsets of slots 21, 22, 23 */
  int slotsStdcall;                    /* of the three, with the documented signature */
  /* Slots 24 to 27: SetRetention, GetRetention, SetSegmentDuration,
   * GetSegmentDuration, and how many have the documented signature. */
  size_t setRetention, getRetention, setDuration, getDuration;
  int ringSlotsStdcall;
  unsigned retainFreeSpace, cutAtSyncPoint; /* the two flags */
  size_t eventBytes;
  size_t cbSize, dwKind, hr, pszPath, ullFileBytes, ullTotalBytes; /* offsets */
  int procStdcall;   /* the handler type, documented signature as __stdcall */
  unsigned kinds[9]; /* TAMS_EVENT_FILE_OPENED .. TAMS_EVENT_DELETE_FAILED */
} TamsHeaderCEventFacts;

void TamsHeaderCGetEventFacts(TamsHeaderCEventFacts* facts);

/* The results of each call of the C host, and what came back. */
typedef struct TamsHeaderCTrip {
  HRESULT setFlags, getFlags, setNameA, getNameA, setName, getName;
  HRESULT setLongLength, getLongLength, setLength, setCallback, setCallbackEx, restart;
  HRESULT countsAtStart, countsAtEnd, stop, stopState;
  DWORD flags;
  char nameA[260];
  WCHAR name[261];
  ULONGLONG longRequestKB, longEffectiveKB, effectiveKB;
  ULONGLONG fileBytesAtStart, totalBytesAtStart, fileBytesAtEnd, totalBytesAtEnd;
  BOOL stopped;
  /* The notifications the host's callbacks received. */
  int simpleCalls, extendedCalls;
  WCHAR lastText[8];
  DWORD lastContext;
} TamsHeaderCTrip;

/* The context the host registers: every bit set. */
#define TAMS_HEADER_C_CONTEXT 0xFFFFFFFFu

/* Sets flags 0x80000000 (segments off), a narrow path and then `path`, a
 * segment length above 2^32 KB and then 1 KB, both callbacks, and restarts
 * writing. */
void TamsHeaderCStart(void* control, const WCHAR* path, TamsHeaderCTrip* trip);
/* Reads the counters, stops writing and reads the stop state. */
void TamsHeaderCFinish(void* control, TamsHeaderCTrip* trip);

#if defined(__i386__)
/* By how many bytes the stack pointer moved across a call of
 * table slot `slot` with two 32-bit arguments after the object (0 when the
 * callee removes its arguments, as __stdcall does; -12 when it leaves them
 * to the caller, as __cdecl does). */
int TamsHeaderCStackMovedByCall(void* object, int slot, ULONG_PTR first, ULONG_PTR second);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAMS_HEADER_CONTRACT_C_H */
