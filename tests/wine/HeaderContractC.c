/* The public header compiled as C: the offsets of the table's members in the
 * order the documentation gives the slots, the types of its callbacks and
 * methods, and a host written in C that steers the real object through the
 * table. */
#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <stddef.h>
#include <string.h>

#include "include/TamsFileWrite.h"
#include "tests/wine/HeaderContractC.h"

/* Copies the slot offsets into `offsets` and returns how many slots there are, which can be more
   than were copied. The list below is written out by hand in slot order, so a caller can expect
   entry n to equal n times the pointer size, for instance 12 for slot 3 in a 32-bit build. */
int TamsHeaderCSlotOffsets(size_t* offsets, int capacity) {
  const size_t slots[] = {
      offsetof(ITamsFileWrite4Vtbl, QueryInterface),      /* 0 */
      offsetof(ITamsFileWrite4Vtbl, AddRef),              /* 1 */
      offsetof(ITamsFileWrite4Vtbl, Release),             /* 2 */
      offsetof(ITamsFileWrite4Vtbl, SetFileNameA),        /* 3 */
      offsetof(ITamsFileWrite4Vtbl, GetFileNameA),        /* 4 */
      offsetof(ITamsFileWrite4Vtbl, SetNotifyCallback),   /* 5 */
      offsetof(ITamsFileWrite4Vtbl, SetWriteFlagsA),      /* 6 */
      offsetof(ITamsFileWrite4Vtbl, SetSegmentLength),    /* 7 */
      offsetof(ITamsFileWrite4Vtbl, GetByteCounts),       /* 8 */
      offsetof(ITamsFileWrite4Vtbl, PauseWriting),        /* 9 */
      offsetof(ITamsFileWrite4Vtbl, ResumeWriting),       /* 10 */
      offsetof(ITamsFileWrite4Vtbl, GetStopState),        /* 11 */
      offsetof(ITamsFileWrite4Vtbl, GetPauseState),       /* 12 */
      offsetof(ITamsFileWrite4Vtbl, GetWriteFlags),       /* 13 */
      offsetof(ITamsFileWrite4Vtbl, GetSegmentLength),    /* 14 */
      offsetof(ITamsFileWrite4Vtbl, StopWriting),         /* 15 */
      offsetof(ITamsFileWrite4Vtbl, RestartWriting),      /* 16 */
      offsetof(ITamsFileWrite4Vtbl, SetNotifyCallbackEx), /* 17 */
      offsetof(ITamsFileWrite4Vtbl, SetFileName),         /* 18 */
      offsetof(ITamsFileWrite4Vtbl, GetFileName),         /* 19 */
      offsetof(ITamsFileWrite4Vtbl, SetWriteFlags),       /* 20 */
  };
  const int count = (int)(sizeof(slots) / sizeof(slots[0]));
  int i;
  /* The list names known members only, so an extra member in the table shows up just in its size.
     21 pointers make 84 bytes in a 32-bit build and 168 in a 64-bit one; with any other size
     nothing is written to `offsets`. */
  if (sizeof(ITamsFileWrite4Vtbl) != sizeof(slots)) return -1;
  /* A small `capacity` cuts the copy short but not the result: with 5, five offsets are written
     and 21 is returned. Zero or less writes none. */
  for (i = 0; i < count && i < capacity; ++i) offsets[i] = slots[i];
  return count;
}

/* Whether the member's type is the documented method signature with the
 * calling convention `cc`. */
#define SLOT_IS(cc, member, result, ...)                                      \
  __builtin_types_compatible_p(__typeof__(((ITamsFileWrite4Vtbl*)0)->member), \
                               result(cc*)(ITamsFileWrite4 * This, ##__VA_ARGS__))

/* Each SLOT_IS yields 1 or 0 at compile time, so the sum is the number of matching members. One
   wrong signature gives 20 instead of a compile error, and does not tell which member it was. The
   null table pointer inside SLOT_IS is never read, since `__typeof__` only takes the type. */
#define COUNT_SLOTS(cc)                                                                     \
  (SLOT_IS(cc, QueryInterface, HRESULT, REFIID, void**) + SLOT_IS(cc, AddRef, ULONG) +      \
   SLOT_IS(cc, Release, ULONG) +                                                            \
   SLOT_IS(cc, SetFileNameA, HRESULT, LPCSTR, const AM_MEDIA_TYPE*) +                       \
   SLOT_IS(cc, GetFileNameA, HRESULT, LPSTR, AM_MEDIA_TYPE*) +                              \
   SLOT_IS(cc, SetNotifyCallback, HRESULT, FileWriteNotifyProc) +                           \
   SLOT_IS(cc, SetWriteFlagsA, HRESULT, DWORD, LPCSTR) +                                    \
   SLOT_IS(cc, SetSegmentLength, HRESULT, ULONGLONG, ULONGLONG*) +                          \
   SLOT_IS(cc, GetByteCounts, HRESULT, ULONGLONG*, ULONGLONG*) +                            \
   SLOT_IS(cc, PauseWriting, HRESULT) + SLOT_IS(cc, ResumeWriting, HRESULT) +               \
   SLOT_IS(cc, GetStopState, HRESULT, BOOL*) + SLOT_IS(cc, GetPauseState, HRESULT, BOOL*) + \
   SLOT_IS(cc, GetWriteFlags, HRESULT, DWORD*) +                                            \
   SLOT_IS(cc, GetSegmentLength, HRESULT, ULONGLONG*) + SLOT_IS(cc, StopWriting, HRESULT) + \
   SLOT_IS(cc, RestartWriting, HRESULT) +                                                   \
   SLOT_IS(cc, SetNotifyCallbackEx, HRESULT, FileWriteNotifyExProc, DWORD) +                \
   SLOT_IS(cc, SetFileName, HRESULT, LPCWSTR, const AM_MEDIA_TYPE*) +                       \
   SLOT_IS(cc, GetFileName, HRESULT, LPWSTR, AM_MEDIA_TYPE*) +                              \
   SLOT_IS(cc, SetWriteFlags, HRESULT, DWORD, LPCWSTR))

void TamsHeaderCGetFacts(TamsHeaderCFacts* facts) {
  facts->tableBytes = sizeof(ITamsFileWrite4Vtbl);
  facts->objectBytes = sizeof(ITamsFileWrite4);
  facts->callbackBytes = sizeof(FileWriteNotifyProc);
  facts->callbackExBytes = sizeof(FileWriteNotifyExProc);
  /* In a 32-bit build the two conventions are distinct types, so at most one of this pair can be
     1. On x86-64 both keywords name the same convention and both results agree. */
  facts->callbackStdcall =
      __builtin_types_compatible_p(FileWriteNotifyProc, void(__stdcall*)(const WCHAR*));
  facts->callbackCdecl =
      __builtin_types_compatible_p(FileWriteNotifyProc, void(__cdecl*)(const WCHAR*));
  facts->callbackExStdcall =
      __builtin_types_compatible_p(FileWriteNotifyExProc, void(__stdcall*)(const WCHAR*, DWORD));
  facts->callbackExCdecl =
      __builtin_types_compatible_p(FileWriteNotifyExProc, void(__cdecl*)(const WCHAR*, DWORD));
  facts->slotsStdcall = COUNT_SLOTS(__stdcall);
  facts->slotsCdecl = COUNT_SLOTS(__cdecl);
}

/* Unlike SLOT_IS, this fixes the convention and expects `This` to be an ITamsFileWrite5 pointer. A
   member declared with the ITamsFileWrite4 type there counts as 0. */
#define SLOT5_IS(member, result, ...)                                         \
  __builtin_types_compatible_p(__typeof__(((ITamsFileWrite5Vtbl*)0)->member), \
                               result(__stdcall*)(ITamsFileWrite5 * This, ##__VA_ARGS__))

void TamsHeaderCGetEventFacts(TamsHeaderCEventFacts* facts) {
  facts->tableBytes = sizeof(ITamsFileWrite5Vtbl);
  /* SetWriteFlags is the last of the inherited slots, so its offset shows whether the fifth table
     starts with the same 21 entries: 80 in a 32-bit build, 160 in a 64-bit one. */
  facts->firstSlots = offsetof(ITamsFileWrite5Vtbl, SetWriteFlags);
  facts->advise = offsetof(ITamsFileWrite5Vtbl, Advise);
  facts->unadvise = offsetof(ITamsFileWrite5Vtbl, Unadvise);
  facts->switchFile = offsetof(ITamsFileWrite5Vtbl, SwitchFile);
  facts->slotsStdcall = SLOT5_IS(Advise, HRESULT, TamsFileWriteEventProc, void*, DWORD*) +
                        SLOT5_IS(Unadvise, HRESULT, DWORD) + SLOT5_IS(SwitchFile, HRESULT, LPCWSTR);
  facts->setRetention = offsetof(ITamsFileWrite5Vtbl, SetRetention);
  facts->getRetention = offsetof(ITamsFileWrite5Vtbl, GetRetention);
  facts->setDuration = offsetof(ITamsFileWrite5Vtbl, SetSegmentDuration);
  facts->getDuration = offsetof(ITamsFileWrite5Vtbl, GetSegmentDuration);
  facts->ringSlotsStdcall = SLOT5_IS(SetRetention, HRESULT, DWORD, ULONGLONG, DWORD) +
                            SLOT5_IS(GetRetention, HRESULT, DWORD*, ULONGLONG*, DWORD*) +
                            SLOT5_IS(SetSegmentDuration, HRESULT, LONGLONG, DWORD) +
                            SLOT5_IS(GetSegmentDuration, HRESULT, LONGLONG*, DWORD*);
  facts->retainFreeSpace = TAMS_RETAIN_FREE_SPACE;
  facts->cutAtSyncPoint = TAMS_CUT_AT_SYNC_POINT;
  facts->eventBytes = sizeof(TAMS_FILEWRITE_EVENT);
  facts->cbSize = offsetof(TAMS_FILEWRITE_EVENT, cbSize);
  facts->dwKind = offsetof(TAMS_FILEWRITE_EVENT, dwKind);
  facts->hr = offsetof(TAMS_FILEWRITE_EVENT, hr);
  /* The first offset that depends on the build: `hr` ends at byte 12, where a 4-byte pointer can
     follow at once, while an 8-byte one is aligned up to 16. */
  facts->pszPath = offsetof(TAMS_FILEWRITE_EVENT, pszPath);
  facts->ullFileBytes = offsetof(TAMS_FILEWRITE_EVENT, ullFileBytes);
  facts->ullTotalBytes = offsetof(TAMS_FILEWRITE_EVENT, ullTotalBytes);
  facts->procStdcall = __builtin_types_compatible_p(
      TamsFileWriteEventProc, void(__stdcall*)(const TAMS_FILEWRITE_EVENT*, void*));
  /* The index order matters: the test expects `kinds[i]` to equal i + 1, so a new kind belongs at
     the end and needs a larger array. */
  facts->kinds[0] = TAMS_EVENT_FILE_OPENED;
  facts->kinds[1] = TAMS_EVENT_FILE_CLOSED;
  facts->kinds[2] = TAMS_EVENT_OPEN_FAILED;
  facts->kinds[3] = TAMS_EVENT_WRITE_FAILED;
  facts->kinds[4] = TAMS_EVENT_FINISHED;
  facts->kinds[5] = TAMS_EVENT_NO_ROOM;
  facts->kinds[6] = TAMS_EVENT_NO_DRIVE;
  facts->kinds[7] = TAMS_EVENT_FILE_DELETED;
  facts->kinds[8] = TAMS_EVENT_DELETE_FAILED;
}

/* ---- A host in C ---- */

static TamsHeaderCTrip* g_trip;

/* Reaches its record through `g_trip`, because this callback form carries no context. It may run
   only between TamsHeaderCStart and the end of TamsHeaderCFinish, while that pointer is set. */
static void CALLBACK OnSimple(const WCHAR* text) {
  (void)text;
  ++g_trip->simpleCalls;
}

static void CALLBACK OnExtended(const WCHAR* text, DWORD context) {
  ++g_trip->extendedCalls;
  /* The 8 is the size of `lastText` and includes the terminator, so at most 7 characters are kept.
     Each notification overwrites the one before. */
  lstrcpynW(g_trip->lastText, text, 8);
  g_trip->lastContext = context;
}

/* Expects `control` to be an ITamsFileWrite4 pointer already, as it is cast and not queried.
   Results are stored, not acted on, so later calls run even after one fails. `trip` must stay
   alive until TamsHeaderCFinish, since the callbacks write to it. */
void TamsHeaderCStart(void* control, const WCHAR* path, TamsHeaderCTrip* trip) {
  ITamsFileWrite4* This = (ITamsFileWrite4*)control;
  const ITamsFileWrite4Vtbl* v = This->lpVtbl;
  memset(trip, 0, sizeof(*trip));
  g_trip = trip;
  trip->setFlags = v->SetWriteFlags(This, 0x80000000u, L"ignored");
  trip->getFlags = v->GetWriteFlags(This, &trip->flags);
  trip->setNameA = v->SetFileNameA(This, "c:\\tamsheader\\narrow.ts", NULL);
  /* Read back before the wide path is set below, which replaces this name. */
  trip->getNameA = v->GetFileNameA(This, trip->nameA, NULL);
  trip->setName = v->SetFileName(This, path, NULL);
  trip->getName = v->GetFileName(This, trip->name, NULL);
  /* Both halves of the 64-bit value set: 5 * 2^32 + 3 KB. */
  trip->setLongLength = v->SetSegmentLength(This, 0x0000000500000003ull, &trip->longEffectiveKB);
  /* Gives the length as requested, not the effective one, and must precede the next call, which
     replaces the request with 1 KB. */
  trip->getLongLength = v->GetSegmentLength(This, &trip->longRequestKB);
  trip->setLength = v->SetSegmentLength(This, 1, &trip->effectiveKB);
  trip->setCallback = v->SetNotifyCallback(This, OnSimple);
  trip->setCallbackEx = v->SetNotifyCallbackEx(This, OnExtended, TAMS_HEADER_C_CONTEXT);
  /* Comes after the path, length and callbacks, so that writing starts with all of them in place. */
  trip->restart = v->RestartWriting(This);
  trip->countsAtStart = v->GetByteCounts(This, &trip->fileBytesAtStart, &trip->totalBytesAtStart);
}

void TamsHeaderCFinish(void* control, TamsHeaderCTrip* trip) {
  ITamsFileWrite4* This = (ITamsFileWrite4*)control;
  const ITamsFileWrite4Vtbl* v = This->lpVtbl;
  /* Read before StopWriting, so the figures describe the file while writing is still on. */
  trip->countsAtEnd = v->GetByteCounts(This, &trip->fileBytesAtEnd, &trip->totalBytesAtEnd);
  trip->stop = v->StopWriting(This);
  trip->stopState = v->GetStopState(This, &trip->stopped);
  /* Both callbacks are withdrawn before `g_trip` is cleared, as a notification arriving later
     would go through a null pointer. */
  v->SetNotifyCallbackEx(This, NULL, 0);
  v->SetNotifyCallback(This, NULL);
  g_trip = NULL;
}

#if defined(__i386__)
int TamsHeaderCStackMovedByCall(void* object, int slot, ULONG_PTR first, ULONG_PTR second) {
  /* The call is made here by hand, so that no compiler's idea of the callee
   * restores the stack pointer. */
  struct {
    /* The assembly below reads these fields by fixed offset: function 0, object 4, first 8, second
       12, moved 16. Reordering them means changing it too. */
    void* function;
    void* object;
    ULONG_PTR first, second;
    int moved;
  } call = {(*(void***)object)[slot], object, first, second, 0};
  /* Arguments are pushed last to first, 12 bytes in all. ESI keeps the old stack pointer and EDI
     the address of `call`; both survive the call, as either convention makes the callee preserve
     them. If the callee pops its arguments the difference is 0, otherwise -12. ESP is then
     restored from ESI in both cases, and the method's own result in EAX is dropped. */
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl 12(%0)\n\t"
      "pushl 8(%0)\n\t"
      "pushl 4(%0)\n\t"
      "call *(%0)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%esi, %%eax\n\t"
      "movl %%eax, 16(%0)\n\t"
      "movl %%esi, %%esp\n\t"
      :
      : "D"(&call)
      : "eax", "ecx", "edx", "esi", "memory", "cc");
  return call.moved;
}
#endif
