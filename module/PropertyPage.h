// The creation function of the property page's factory entry, defined by the
// page (page/TamsProperty.cpp).
#pragma once

#include <windows.h>

#include "base/Unknown.h"

namespace tams {

base::CUnknown* CALLBACK CreatePropertyPage(LPUNKNOWN pUnkOuter, HRESULT* phr);

}  // namespace tams
