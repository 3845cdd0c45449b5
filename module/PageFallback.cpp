// Stands in for the property page while it is not built into the module.
#include "module/PropertyPage.h"

namespace tams {

base::CUnknown* CALLBACK CreatePropertyPage(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}

}  // namespace tams
