// What a test reads from its helper programs' output: whole lines, looked for by pattern, and
// shown in full when a check fails.
#pragma once

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace zemcom::test {

// Every line that `child` prints until its output ends (which a process it started and that
// shares its output holds open too), or until `patience` has passed.
inline std::vector<std::string> readToTheEnd(ChildProcess& child,
                                             std::chrono::milliseconds patience) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (auto line = child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    lines.push_back(*line);
  }
  return lines;
}

// The first line in which `pattern` (ECMAScript) matches, with its groups; empty when none.
inline std::smatch findLine(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  std::smatch match;
  for (const std::string& line : lines) {
    if (std::regex_search(line, match, re)) return match;
  }
  return {};
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& pattern) {
  return !findLine(lines, pattern).empty();
}

inline std::string transcript(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

}  // namespace zemcom::test
