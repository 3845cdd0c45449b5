// Macros that return a result code from the calling function when a step
// fails, so a sequence of steps reads as one and no failure is dropped. Each
// evaluates its arguments once (a call inside one is made once).
#pragma once

#include "platform/WinTypes.h"

// Returns a failed HRESULT.
#define TAMS_RETURN_IF_FAILED(expression)  \
  do {                                     \
    const HRESULT tams_hr_ = (expression); \
    if (FAILED(tams_hr_)) return tams_hr_; \
  } while (0)

// Returns a Win32 error other than ERROR_SUCCESS (a DWORD or an LSTATUS),
// folded into an HRESULT.
#define TAMS_RETURN_IF_WIN32_ERROR(expression)                                      \
  do {                                                                              \
    const DWORD tams_error_ = static_cast<DWORD>(expression);                       \
    if (tams_error_ != ERROR_SUCCESS) return ::tams::HresultFromWin32(tams_error_); \
  } while (0)

// Returns `hr` when `condition` holds.
#define TAMS_RETURN_HR_IF(hr, condition) \
  do {                                   \
    if (condition) return (hr);          \
  } while (0)

// Returns `hr` when `pointer` is null.
#define TAMS_RETURN_HR_IF_NULL(hr, pointer) \
  do {                                      \
    if ((pointer) == nullptr) return (hr);  \
  } while (0)
