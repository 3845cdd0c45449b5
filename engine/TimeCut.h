// Cuts by time and at sync points: whether the sample at hand starts a new
// file, and why. No lock and no clock of its own: the engine guards it and
// hands it the storage's clock, read only when a file has no times.
#pragma once

#include <cstdint>

#include "engine/WriteFlags.h"

namespace tams {

// A cut that the length or the duration calls for waits for the next sync
// point.
constexpr DWORD kCutAtSyncPoint = TAMS_CUT_AT_SYNC_POINT;

// E_INVALIDARG for a negative duration or any flag but kCutAtSyncPoint.
HRESULT CheckSegmentDuration(std::int64_t duration, DWORD flags);

struct CutSettings {
  std::int64_t duration = 0;  // 100 ns units; 0 for none
  DWORD flags = 0;            // kCutAtSyncPoint
  // Whether the engine needs to ask at all; without either the length and
  // the limits alone cut, as they always have.
  bool Any() const { return duration != 0 || (flags & kCutAtSyncPoint) != 0; }
};

// What a sample carries beside its bytes.
struct SampleTimes {
  bool hasStart = false;   // the sample had a start time
  bool syncPoint = false;  // the sample is a sync point
  std::int64_t start = 0;  // 100 ns units
};

enum class CutReason {
  kNone,      // into the current file
  kLength,    // the segment length
  kDuration,  // the segment duration
  kLimit,     // the per-file ceiling or the room above the reserve: never waits
};

// The time state of the current file.
class CTimeCut {
 public:
  // A file was opened at `openedAt` on the storage's clock, no sample in it
  // yet. A pending cut is forgotten: the new file is the cut.
  void OnFileOpened(std::uint64_t openedAt);

  // The sample that starts the file just opened (the one a cut was made
  // before): its time becomes the file's reference; without one the file
  // measures on the clock from its opening.
  void Admit(const SampleTimes& sample);

  // For the sample about to go into the current file: kNone when it goes
  // there, else why a new file starts before it. `lengthReached` is the
  // segment length's test, `limitReached` that of the ceiling and the room.
  // `now` is called only for a file whose first sample had no time.
  template <class Clock>
  CutReason Decide(const CutSettings& settings, const SampleTimes& sample, bool lengthReached,
                   bool limitReached, Clock&& now);

 private:
  bool DurationReached(std::int64_t duration, const SampleTimes& sample, std::uint64_t now) const;

  std::uint64_t m_OpenedAt = 0;
  bool m_HasFirst = false;       // a sample of this file has been seen
  bool m_Timed = false;          // that first sample had a time: the file measures by times
  std::int64_t m_Reference = 0;  // the first sample's start time, or the earliest since
  CutReason m_Pending = CutReason::kNone;  // called for, waiting for a sync point
};

template <class Clock>
CutReason CTimeCut::Decide(const CutSettings& settings, const SampleTimes& sample,
                           bool lengthReached, bool limitReached, Clock&& now) {
  if (limitReached) return CutReason::kLimit;
  const bool first = !m_HasFirst;
  const std::uint64_t clock = (settings.duration != 0 && !first && !m_Timed) ? now() : 0;
  if (first) {
    // A duration never cuts before a file's first sample: an opening long
    // before the first sample would leave the file with none.
    Admit(sample);
  } else if (m_Timed && sample.hasStart && sample.start < m_Reference) {
    m_Reference = sample.start;  // a seek or a new stream segment: measured from here, no cut
  }
  CutReason wanted = m_Pending;
  if (wanted == CutReason::kNone) {
    if (lengthReached) {
      wanted = CutReason::kLength;
    } else if (!first && settings.duration != 0 &&
               DurationReached(settings.duration, sample, clock)) {
      wanted = CutReason::kDuration;
    }
  }
  if (wanted == CutReason::kNone) return CutReason::kNone;
  if ((settings.flags & kCutAtSyncPoint) != 0 && !sample.syncPoint) {
    m_Pending = wanted;
    return CutReason::kNone;
  }
  m_Pending = CutReason::kNone;
  return wanted;
}

}  // namespace tams
