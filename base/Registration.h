// Registration of the module's classes: COM server keys for every template
// and filter-mapper entries for every template with a filter setup record.
#pragma once

#include <windows.h>

namespace tams::base {

// TRUE registers, FALSE unregisters. Registering writes the COM keys first
// and then the mapper's entries; unregistering removes them the other way
// round. Unregistering what is not registered succeeds.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

}  // namespace tams::base
