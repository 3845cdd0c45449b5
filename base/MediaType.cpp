/*
 * Duplicates and releases what a media type owns, so that a copy and its source can be freed
 * independently.
 */
#include "base/MediaType.h"

#include <cstring>

namespace tams::base {

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  *target = *source;
  // The structure copy still points at the source's format block; clearing it first keeps the
  // failure path from sharing ownership.
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat != 0 && source->pbFormat != nullptr) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (target->pbFormat == nullptr) {
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
  }
  if (target->pUnk != nullptr) target->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE* type) {
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  // Zeroing drops the freed pointers, so a second call does nothing.
  std::memset(type, 0, sizeof(*type));
}

}  // namespace tams::base
