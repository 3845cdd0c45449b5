/*
 * Builds the engine's owned strings: both copies go through AllocateString, which asks the gate
 * first, so a refusal and exhausted memory alike come back as null.
 */
#include "engine/Allocation.h"

#include <atomic>
#include <new>

namespace tams {

namespace {
std::atomic<AllocationGate> g_gate{nullptr};
}  // namespace

void SetAllocationGate(AllocationGate gate) { g_gate.store(gate); }

bool MayAllocate() {
  AllocationGate gate = g_gate.load(std::memory_order_relaxed);
  return gate == nullptr || !gate();
}

OwnedString AllocateString(std::size_t capacity) {
  if (!MayAllocate()) return nullptr;
  OwnedString text(new (std::nothrow) WCHAR[capacity]);
  // Needs a capacity of at least 1.
  if (text) text[0] = 0;
  return text;
}

OwnedString CopyString(const WCHAR* text, std::size_t length) {
  OwnedString copy = AllocateString(length + 1);
  if (!copy) return nullptr;
  for (std::size_t i = 0; i < length; ++i) copy[i] = text[i];
  copy[length] = 0;
  return copy;
}

OwnedString CopyString(const WCHAR* text) { return CopyString(text, StringLength(text)); }

std::size_t StringLength(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

bool SameText(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  // The loop stops at the first difference or a's end, so "ab" against "abc" compares 0 with 'c':
  // false.
  return *a == *b;
}

}  // namespace tams
