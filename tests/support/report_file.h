// A report file that helper programs append their lines to (a stand-in companion, one line per
// start), read by the test as the lines arrive.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zemcom::test {

// The file's lines once `count` have arrived, or whatever came within `patience`.
inline std::vector<std::string> reportLines(const std::string& path, std::size_t count,
                                            std::chrono::milliseconds patience) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  do {
    lines.clear();
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return lines;
}

}  // namespace zemcom::test
