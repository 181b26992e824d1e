/*
 * Computes percentiles by sorting a copy, so samples keep their arrival order.
 */
#include "latency.h"

#include <algorithm>
#include <cmath>

namespace zemcom::sim {

double LatencySamples::percentile(double p) const {
  if (samplesMs_.empty()) return 0.0;
  std::vector<double> sorted = samplesMs_;
  std::sort(sorted.begin(), sorted.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  // For 150 samples, p = 0.99 gives rank 149, index 148; clamping stops rank 0 wrapping.
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace zemcom::sim
