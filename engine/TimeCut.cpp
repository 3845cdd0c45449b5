/*
 * Holds the current file's time reference, reset at each opening and set by its first sample, and
 * measures later samples against it.
 */
#include "engine/TimeCut.h"

namespace tams {

HRESULT CheckSegmentDuration(std::int64_t duration, DWORD flags) {
  return (duration < 0 || (flags & ~kCutAtSyncPoint) != 0) ? E_INVALIDARG : S_OK;
}

void CTimeCut::OnFileOpened(std::uint64_t openedAt) {
  m_OpenedAt = openedAt;
  m_HasFirst = false;
  m_Timed = false;
  m_Reference = 0;
  m_Pending = CutReason::kNone;
}

void CTimeCut::Admit(const SampleTimes& sample) {
  m_HasFirst = true;
  m_Timed = sample.hasStart;
  m_Reference = sample.hasStart ? sample.start : 0;
}

bool CTimeCut::DurationReached(std::int64_t duration, const SampleTimes& sample,
                               std::uint64_t now) const {
  // A later time less an earlier one: unsigned, it cannot overflow.
  if (!m_Timed) {
    // A clock reading before the opening would wrap to a huge span, so it counts as not reached.
    return now >= m_OpenedAt && now - m_OpenedAt >= static_cast<std::uint64_t>(duration);
  }
  // A sample without a start time never reaches the duration here. From reference 1000 with
  // duration 500, 1499 falls short and 1500 reaches it.
  return sample.hasStart && sample.start >= m_Reference &&
         static_cast<std::uint64_t>(sample.start) - static_cast<std::uint64_t>(m_Reference) >=
             static_cast<std::uint64_t>(duration);
}

}  // namespace tams
