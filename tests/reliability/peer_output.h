// The clock and the line output of the helper processes of the reliability tests, which print
// one line per thing they did, with its time, for the test to judge.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zemcom::test {

// Microseconds on the monotonic clock, which every process of the machine shares.
inline std::int64_t nowMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Prints a line in one write, so that lines of several threads of a helper never mix.
inline void sayLine(const std::string& line) {
  const std::string out = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
}

}  // namespace zemcom::test
