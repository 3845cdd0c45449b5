// The destination of a new object, until a host sets one. The property page
// shows it too, before it has read the filter's.
#pragma once

#include "platform/WinTypes.h"

namespace tams {

constexpr WCHAR kDefaultPath[] = W16("c:\\tamsdump.mpg");

}  // namespace tams
