// The timeline of zemcom-sim: one readable line per event, from the host and the companion
// alike. A host and the companion it starts print to the same terminal (the companion inherits
// the host's output), so every line is formatted in a buffer first and handed to a single
// write(): lines of two processes and of several threads never mix.
//
//     1234.5 ms  host       frame 30 handed over, companion done after 0.09 ms (counter 31)
//     1234.6 ms  companion  turn for frame 30 (counter 31): drew 3 POIs
//
// Times are milliseconds of CLOCK_MONOTONIC since the run's start. The clock is the same in
// every process of the machine, so the two sides' times can be compared line by line.
#pragma once

#include <cstdint>

namespace zemcom::sim {

// Nanoseconds of CLOCK_MONOTONIC.
std::int64_t monotonicNanoseconds();

// Milliseconds between two readings of monotonicNanoseconds().
inline double millisecondsBetween(std::int64_t earlierNs, std::int64_t laterNs) {
  return static_cast<double>(laterNs - earlierNs) / 1e6;
}

class Timeline {
 public:
  // `side` names the process in every line ("host", "companion"); it must outlive the
  // timeline. `epochNs` is the run's start on CLOCK_MONOTONIC. Lines go to `fd` (standard
  // output, or standard error when the report itself goes to standard output).
  Timeline(const char* side, std::int64_t epochNs, int fd)
      : side_(side), epochNs_(epochNs), fd_(fd) {}

  // Prints one line: the time, the side, then the formatted text. Any thread. A text too long
  // for one line is cut, never split.
  void event(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  [[nodiscard]] std::int64_t epochNs() const { return epochNs_; }
  // Milliseconds since the run's start at `ns`, as the lines show them.
  [[nodiscard]] double msAt(std::int64_t ns) const { return millisecondsBetween(epochNs_, ns); }

 private:
  const char* side_;
  std::int64_t epochNs_;
  int fd_;
};

// Whether the n-th event of a long series (n from 1) gets a line of its own: the first three,
// then every `every`-th. Series are counted in full all the same; the timeline stays readable.
constexpr bool worthShowing(std::uint64_t n, std::uint64_t every) {
  return n <= 3 || (every != 0 && n % every == 0);
}

// Writes all of `data` to `fd`, retrying after signals; gives up quietly when nobody reads.
void writeWhole(int fd, const char* data, std::size_t size);

}  // namespace zemcom::sim
