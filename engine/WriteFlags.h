// Write flags and notification callbacks, shared with the public header.
#pragma once

#include "platform/WinTypes.h"

#ifndef FW_FLAG_SEGMENT
#define FW_FLAG_SEGMENT 0x00000001u           // divide the recording into segment files
#define FW_FLAG_AUTO_CHANGE_DISK 0x00000002u  // a segment may move to another drive
#define FW_FLAG_FLUSH 0x00000004u             // pausing flushes the file to disk
#endif

#ifndef CALLBACK
#define CALLBACK
#endif

// The text is valid only during the call.
typedef void(CALLBACK* FileWriteNotifyProc)(const WCHAR* text);
typedef void(CALLBACK* FileWriteNotifyExProc)(const WCHAR* text, DWORD context);
