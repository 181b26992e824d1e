// The part of ChildProcess that is the same on every backend: the lines of what was read, and
// waiting for a given line.
#include "support/child_process.h"

namespace zemcom::test {

std::optional<std::string> ChildProcess::takeBufferedLine() {
  const auto newline = buffer_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, newline);
  buffer_.erase(0, newline + 1);
  return line;
}

bool ChildProcess::waitForLine(const std::string& expected, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = readLine(left.count() > 0 ? left : std::chrono::milliseconds(0));
    if (!line) return false;
    if (*line == expected) return true;
  }
}

}  // namespace zemcom::test
