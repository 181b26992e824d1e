#include "support/launch_road.h"

namespace zemcom::test {

// Windows tells no list of inherited handles; the start asks for none (handle inheritance
// off), which the unit tests of the process start show.
std::string standInStartLine(int argc, char** argv) {
  std::string line = "argc=" + std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += "|argv" + std::to_string(i) + "=" + argv[i];
  return line;
}

::testing::AssertionResult isSilentStartOf(const std::string& line,
                                           const std::string& programPath) {
  // The program's folder as the system names it, but for its drive, which the line tells.
  std::string path = programPath;
  for (char& c : path) c = c == '/' ? '\\' : c;
  const std::string start = "argc=2|argv0=";
  if (line.size() < start.size() + 2 || line.compare(0, start.size(), start) != 0 ||
      line[start.size() + 1] != ':') {
    return ::testing::AssertionFailure() << line << "\n  names no program with its drive";
  }
  const std::string expected =
      start + line.substr(start.size(), 2) + path + "|argv1=Start_Silent_POI";
  if (line == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << line << "\n  is not\n" << expected;
}

// A Windows process is nobody's to reap: its end needs nobody to wait for it.
bool noChildToReap() { return true; }

}  // namespace zemcom::test
