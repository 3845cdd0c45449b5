// The platform's DirectShow declarations the base layer speaks in:
// interfaces, identifiers, result codes and event codes.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>
