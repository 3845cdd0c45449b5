// The write flags and callback types, as the public header declares them for
// hosts, and the Windows types they are written in: the real ones under
// mingw-w64, the stand-ins natively.
#pragma once

#include "platform/WinTypes.h"
// Needs the types above: natively nothing else declares them.
#include "include/TamsFileWriteFlags.h"
