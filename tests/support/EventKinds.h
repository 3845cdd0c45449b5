// The event kinds as the documentation numbers them, typed in for the tests
// of every level (native, and the documented hosts under Wine). Includes
// nothing of the product.
#pragma once

#include <cstdint>

namespace tams::documented {

enum : std::uint32_t {
  kEventOpened = 1,
  kEventClosed = 2,
  kEventOpenFailed = 3,
  kEventWriteFailed = 4,
  kEventFinished = 5,
  kEventNoRoom = 6,
  kEventNoDrive = 7,
  kEventDeleted = 8,
  kEventDeleteFailed = 9,
};

}  // namespace tams::documented
