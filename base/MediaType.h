// Deep copies of AM_MEDIA_TYPE: the format block is owned through the COM
// task allocator and the format object holds a reference.
#pragma once

#include "base/DShow.h"

namespace tams::base {

// Copies `source` into `target`; E_OUTOFMEMORY leaves `target` empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees what CopyMediaType gave `type` and leaves it empty.
void FreeMediaType(AM_MEDIA_TYPE* type);

}  // namespace tams::base
