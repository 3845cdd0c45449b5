#include "engine/TimeCut.h"

namespace tams {

HRESULT CheckSegmentDuration(std::int64_t duration, DWORD flags) {
  return (duration < 0 || (flags & ~kCutAtSyncPoint) != 0) ? E_INVALIDARG : S_OK;
}

void CTimeCut::OnFileOpened(std::int64_t openedAt) {
  m_OpenedAt = openedAt;
  m_HasFirst = false;
  m_Timed = false;
  m_Reference = 0;
  m_Pending = CutReason::kNone;
}

void CTimeCut::Admit(const SampleMarks& sample) {
  m_HasFirst = true;
  m_Timed = sample.timed;
  m_Reference = sample.timed ? sample.start : 0;
}

bool CTimeCut::DurationReached(std::int64_t duration, const SampleMarks& sample,
                               std::int64_t now) const {
  // Both differences are of a later time less an earlier one: unsigned, they
  // cannot overflow.
  if (!m_Timed) {
    return now >= m_OpenedAt &&
           static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(m_OpenedAt) >=
               static_cast<std::uint64_t>(duration);
  }
  return sample.timed && sample.start >= m_Reference &&
         static_cast<std::uint64_t>(sample.start) - static_cast<std::uint64_t>(m_Reference) >=
             static_cast<std::uint64_t>(duration);
}

}  // namespace tams
