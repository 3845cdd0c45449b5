/* The public header compiled as C: the offsets of the vtable's members, in
 * the order the documentation gives the slots. */
#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <stddef.h>

#include "include/TamsFileWrite.h"

int TamsHeaderCSlotOffsets(size_t* offsets, int capacity) {
  const size_t slots[] = {
      offsetof(ITamsFileWrite4Vtbl, QueryInterface),    /* 0 */
      offsetof(ITamsFileWrite4Vtbl, AddRef),            /* 1 */
      offsetof(ITamsFileWrite4Vtbl, Release),           /* 2 */
      offsetof(ITamsFileWrite4Vtbl, SetFileNameA),      /* 3 */
      offsetof(ITamsFileWrite4Vtbl, GetFileNameA),      /* 4 */
      offsetof(ITamsFileWrite4Vtbl, SetNotifyCallback), /* 5 */
      offsetof(ITamsFileWrite4Vtbl, SetWriteFlagsA),    /* 6 */
      offsetof(ITamsFileWrite4Vtbl, SetSegmentLength),  /* 7 */
      offsetof(ITamsFileWrite4Vtbl, GetByteCounts),     /* 8 */
      offsetof(ITamsFileWrite4Vtbl, PauseWriting),      /* 9 */
      offsetof(ITamsFileWrite4Vtbl, ResumeWriting),     /* 10 */
      offsetof(ITamsFileWrite4Vtbl, GetStopState),      /* 11 */
      offsetof(ITamsFileWrite4Vtbl, GetPauseState),     /* 12 */
      offsetof(ITamsFileWrite4Vtbl, GetWriteFlags),     /* 13 */
      offsetof(ITamsFileWrite4Vtbl, GetSegmentLength),  /* 14 */
      offsetof(ITamsFileWrite4Vtbl, StopWriting),       /* 15 */
      offsetof(ITamsFileWrite4Vtbl, RestartWriting),    /* 16 */
      offsetof(ITamsFileWrite4Vtbl, SetNotifyCallbackEx), /* 17 */
      offsetof(ITamsFileWrite4Vtbl, SetFileName),       /* 18 */
      offsetof(ITamsFileWrite4Vtbl, GetFileName),       /* 19 */
      offsetof(ITamsFileWrite4Vtbl, SetWriteFlags),     /* 20 */
  };
  const int count = (int)(sizeof(slots) / sizeof(slots[0]));
  int i;
  if (sizeof(ITamsFileWrite4Vtbl) != sizeof(slots)) return -1;
  for (i = 0; i < count && i < capacity; ++i) offsets[i] = slots[i];
  return count;
}
