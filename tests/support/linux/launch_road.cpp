/*
 * Puts a program's arguments and open descriptors into one line and compares such a line with that
 * of a silent start.
 */
#include "support/launch_road.h"

#include <sys/wait.h>

#include <cerrno>

#include "support/open_descriptors.h"

namespace zemcom::test {
namespace {

std::string arguments(int argc, char** argv) {
  std::string line = "argc=" + std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += "|argv" + std::to_string(i) + "=" + argv[i];
  return line;
}

}  // namespace

// For /x started with Start_Silent_POI and only the standard streams open:
// argc=2|argv0=/x|argv1=Start_Silent_POI|fds=0,1,2, with the closing comma.
std::string standInStartLine(int argc, char** argv) {
  std::string line = arguments(argc, argv) + "|fds=";
  for (const int fd : openDescriptors()) line += std::to_string(fd) + ",";
  return line;
}

::testing::AssertionResult isSilentStartOf(const std::string& line,
                                           const std::string& programPath) {
  const std::string expected = "argc=2|argv0=" + programPath + "|argv1=Start_Silent_POI|fds=0,1,2,";
  if (line == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << line << "\n  is not\n" << expected;
}

// With WNOHANG, waitpid gives 0 while children still run, and the id of an ended one, which it
// reaps.
bool noChildToReap() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace zemcom::test
