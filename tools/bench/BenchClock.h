// The clock and the median every Wine benchmark reports with.
#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

namespace tams::bench {

inline double Seconds() {
  // Queried once, on the first call, since the counter's frequency is fixed while the system runs.
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

// Sorts its own copy, so the caller's order survives; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace tams::bench
