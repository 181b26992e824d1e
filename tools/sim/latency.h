// Latency figures of zemcom-sim: every sample kept, median and 99th percentile at the end.
#pragma once

#include <cstddef>
#include <vector>

namespace zemcom::sim {

class LatencySamples {
 public:
  // Room for `expected` samples up front, so that adding one on a hot path allocates nothing
  // until that many are in.
  explicit LatencySamples(std::size_t expected) { samplesMs_.reserve(expected); }

  void add(double ms) { samplesMs_.push_back(ms); }
  [[nodiscard]] std::size_t count() const { return samplesMs_.size(); }

  // The nearest-rank percentile (0 < p <= 1) of the samples so far; 0 without samples.
  [[nodiscard]] double percentile(double p) const;

 private:
  std::vector<double> samplesMs_;
};

}  // namespace zemcom::sim
