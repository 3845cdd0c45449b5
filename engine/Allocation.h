// Every allocation the engine makes goes through here, so a test can make the
// k-th one fail and walk each out-of-memory path.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/WinTypes.h"

namespace tams {

// Returns true when the allocation about to be made must fail. Null (the
// default) lets every allocation through.
using AllocationGate = bool (*)();
void SetAllocationGate(AllocationGate gate);

using OwnedString = std::unique_ptr<WCHAR[]>;

// Room for `capacity` units, starting as an empty string; null when out of
// memory.
OwnedString AllocateString(std::size_t capacity);

// A NUL-terminated copy of `length` units of `text`; null when out of memory.
OwnedString CopyString(const WCHAR* text, std::size_t length);
OwnedString CopyString(const WCHAR* text);

std::size_t StringLength(const WCHAR* text);
bool SameText(const WCHAR* a, const WCHAR* b);

// False when the gate refuses the allocation about to be made; for the
// engine's arrays, which are made with new (std::nothrow) beside it.
bool MayAllocate();

}  // namespace tams
