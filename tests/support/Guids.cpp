// Defines the module's public identifiers for the tests, as a host would.
#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <initguid.h>

#include "include/TamsFileWrite.h"
