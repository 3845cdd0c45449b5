// Defines the public identifiers once for the module. The platform headers
// come first so that only ours are defined here.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <initguid.h>

#include "include/TamsFileWrite.h"
