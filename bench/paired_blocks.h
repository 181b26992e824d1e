// A ratio that a busy shared machine cannot move: the case and its anchor run in short blocks
// that take turns, both with their peers alive throughout (the one not measured asleep in its
// wait), and the ratio is taken per pair of neighbouring blocks. Whatever else the machine does
// changes slowly against a block of some milliseconds, so it weighs on both blocks of a pair
// alike and leaves their ratio; the median of the pairs' ratios over the whole run, with its
// quartiles, is what a run reports.
//
// Fixed before any figure was seen, and not to be tuned toward a goal:
// - a block of a round trip is 1000 round trips, each timed on its own; a block of a call that
//   does not wait (a few hundred nanoseconds to microseconds) is 128 samples of 16 calls each,
//   so that the two clock reads around a sample do not weigh on the ratio;
// - a block's figure is the median of its samples (time per call);
// - 40 pairs a run (40,000 round trips of each side, as many as the single-block cases);
// - the two blocks of a pair swap their order from one pair to the next, so a drift within a
//   pair raises half the ratios and lowers the other half instead of moving the median;
// - quartiles interpolate between the two nearest ranks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace zemcom::bench {

struct BlockShape {
  std::size_t samples = 0;
  int callsPerSample = 0;
};

inline constexpr BlockShape kRoundTripBlock{1000, 1};
inline constexpr BlockShape kLoneCallBlock{128, 16};
inline constexpr int kPairsPerRun = 40;

// The q-quantile (0..1) of `sorted` (ascending, not empty), between the two nearest ranks.
inline double quantile(const std::vector<double>& sorted, double q) {
  const double rank = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(rank);
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double weight = rank - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * weight;
}

struct Quartiles {
  double q1 = 0;
  double median = 0;
  double q3 = 0;
};

// Sorts `values` (not empty) and gives their quartiles.
inline Quartiles quartilesOf(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return {quantile(values, 0.25), quantile(values, 0.5), quantile(values, 0.75)};
}

// One block of `shape` of `work`: the median time per call in µs. `samples` is the caller's
// buffer of shape.samples entries, so a block allocates nothing.
template <typename Work>
double blockMedian(const BlockShape& shape, std::vector<double>& samples, Work& work) {
  using Clock = std::chrono::steady_clock;
  for (double& sample : samples) {
    const auto start = Clock::now();
    for (int call = 0; call < shape.callsPerSample; ++call) work();
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    sample = took.count() / shape.callsPerSample;
  }
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

// The medians of one pair of neighbouring blocks, µs per call.
struct BlockPair {
  double anchor = 0;
  double subject = 0;
};

// Measures pair number `index`: anchor first in even pairs, the subject first in odd ones.
template <typename Anchor, typename Subject>
BlockPair measurePair(int index, const BlockShape& shape, std::vector<double>& samples,
                      Anchor& anchor, Subject& subject) {
  BlockPair pair;
  if (index % 2 == 0) {
    pair.anchor = blockMedian(shape, samples, anchor);
    pair.subject = blockMedian(shape, samples, subject);
  } else {
    pair.subject = blockMedian(shape, samples, subject);
    pair.anchor = blockMedian(shape, samples, anchor);
  }
  return pair;
}

}  // namespace zemcom::bench
