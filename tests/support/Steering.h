// The steering threads of the stress tests: each turn calls one step of a
// table, drawn at random, so that the calls and their order follow from the
// thread's seed.
#pragma once

#include <functional>
#include <random>
#include <vector>

namespace tams::test {

using SteeringSteps = std::vector<std::function<void()>>;

inline void StepAtRandom(std::mt19937& random, const SteeringSteps& steps) {
  steps[random() % steps.size()]();
}

}  // namespace tams::test
