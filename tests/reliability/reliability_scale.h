// Reliability tests run a short form by default. ZEMCOM_RELIABILITY_SCALE=N multiplies their
// repetitions by N for a longer run (see docs/reliability.md).
#pragma once

#include <cstdlib>

namespace zemcom::test {

inline int reliabilityScale() {
  const char* scale = std::getenv("ZEMCOM_RELIABILITY_SCALE");  // NOLINT(concurrency-mt-unsafe)
  const int value = scale != nullptr ? std::atoi(scale) : 1;
  return value > 0 ? value : 1;
}

}  // namespace zemcom::test
