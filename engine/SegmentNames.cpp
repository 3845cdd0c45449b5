#include "engine/SegmentNames.h"

#include <algorithm>

#include "engine/Composer.h"
#include "engine/PathSplit.h"

namespace tams {

namespace {

// A composed segment name: drive, directory, base name with its collision
// suffixes, "_", number, extension. Longer names are refused before use.
constexpr std::size_t kComposeCapacity = 4 * kPartCapacity + 64;

void ComposeSegmentName(CComposer* name, const WCHAR* prefix, int collision, std::int32_t index,
                        const WCHAR* extension) {
  name->Add(prefix);
  if (collision > 0) name->Add('(').AddNumber(collision).Add(')');
  name->Add('_').AddNumber(index).Add(extension);
}

}  // namespace

SegmentResult NameNextSegment(const SegmentNameParts& parts, CNameClaimer* claimer,
                              SegmentName* name) {
  const WCHAR* oldBase = parts.baseName;
  const std::size_t oldBaseLength = StringLength(oldBase);
  // The part of the base name that the name is composed from: all of it,
  // or only the destination's own when the numbers added since no longer fit.
  std::size_t baseLength = oldBaseLength;

  WCHAR prefix[kComposeCapacity];
  CComposer prefixComposer(prefix, kComposeCapacity);
  prefixComposer.Add(parts.head).Add(parts.directory).Add(oldBase, baseLength);

  // The path before any name is tried, the longer base name only when a
  // name is taken or the fall-back below needs a number: out of memory for
  // it is kSegmentNameNoMemory, which only a collision number gives.
  OwnedString path = AllocateString(kMaxPath + 1);
  if (!path) return kSegmentFailed;
  constexpr std::size_t kSuffixRoom = 16;  // "(j)" and the terminator
  const std::size_t renamedCapacity = oldBaseLength + kSuffixRoom;
  OwnedString renamed;

  int collision = 0;
  for (;; ++collision) {
    CComposer composer(path.get(), kMaxPath + 1);
    ComposeSegmentName(&composer, prefix, collision, parts.index, parts.extension);
    // The caller's GetFileName buffer holds kMaxPath + 1 units.
    if (composer.Length() > kMaxPath || prefixComposer.Length() >= kComposeCapacity) {
      // Each RestartWriting numbers from 1 again, meets its own earlier
      // segment and lengthens the base name, so a long recording outgrows
      // the limit; it goes on under the destination's base name with a
      // number that is free.
      const std::size_t destinationLength = std::min(parts.destinationBaseLength, oldBaseLength);
      if (baseLength == destinationLength) return kSegmentFailed;
      baseLength = destinationLength;
      // The destination's base name always takes a collision number here.
      if (!renamed) {
        renamed = AllocateString(renamedCapacity);
        if (!renamed) return kSegmentNameNoMemory;
      }
      prefixComposer = CComposer(prefix, kComposeCapacity);
      prefixComposer.Add(parts.head).Add(parts.directory).Add(oldBase, baseLength);
      collision = 0;
      continue;
    }
    const NameClaim claim = claimer->Claim(path.get());
    if (claim == NameClaim::kClaimed) break;
    if (claim == NameClaim::kFailed) return kSegmentFailed;
    if (!renamed) {
      renamed = AllocateString(renamedCapacity);
      if (!renamed) return kSegmentNameNoMemory;
    }
  }

  if (collision > 0) {
    CComposer(renamed.get(), renamedCapacity)
        .Add(oldBase, baseLength)
        .Add('(')
        .AddNumber(collision)
        .Add(')');
    name->baseName = std::move(renamed);
  }
  name->path = std::move(path);
  return kSegmentOpened;
}

}  // namespace tams
