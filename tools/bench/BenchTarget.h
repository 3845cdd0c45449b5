// A benchmark judges its own targets: its result line ends with
//   target=>=0.97 verdict=PASS
// (MISS when the measure falls short), and run.sh only shows what it says.
#pragma once

#include <cmath>
#include <cstdio>

namespace tams::bench {

struct CTarget {
  bool atLeast = true;  // the measure must reach the bound, or else stay under it
  double shown = 0;     // the target as the table gives it
  double limit = 0;     // what the measure is held to: a hundredth below "level" still counts
};

inline CTarget AtLeast(double target, double limit) { return {true, target, limit}; }
inline CTarget AtLeast(double target) { return {true, target, target}; }
inline CTarget AtMost(double target) { return {false, target, target}; }

// Judged on the value as printed with DECIMALS, as a reader of the table sees it.
inline void PrintTarget(double value, int decimals, const CTarget& target) {
  const double scale = std::pow(10.0, decimals);
  const double shown = std::round(value * scale) / scale;
  const bool met = target.atLeast ? shown >= target.limit : shown <= target.limit;
  std::printf(" target=%s%g verdict=%s", target.atLeast ? ">=" : "<=", target.shown,
              met ? "PASS" : "MISS");
}

}  // namespace tams::bench
