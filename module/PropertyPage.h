// The creation function of the property page's factory entry. The page
// defines it; until the page is part of the build, PageFallback.cpp does and
// the factory refuses the class with E_NOTIMPL.
#pragma once

#include <windows.h>

#include "base/Unknown.h"

namespace tams {

base::CUnknown* CALLBACK CreatePropertyPage(LPUNKNOWN pUnkOuter, HRESULT* phr);

}  // namespace tams
