// A stand-in for the companion, started by the launcher's process start. It reports its
// process id and the descriptors it was given, then ends or stays:
//   standin_companion <file>          writes the report to <file> (atomically) and ends
//   tarvex.exe Start_Silent_POI       writes the report to standin.report beside the path
//                                     it was started by, then stays until standin.stop
//                                     appears there (at most 30 s)
// It does not load the library: whatever hold on the named objects it had, it could only have
// inherited from the process that started it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/open_descriptors.h"

using zemcom::test::openDescriptors;

namespace {

bool writeReport(const std::string& path) {
  std::string report = std::to_string(::getpid()) + " fds";
  for (const int fd : openDescriptors()) report += " " + std::to_string(fd);
  report += "\n";
  const std::string partial = path + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "we");
  if (file == nullptr) return false;
  const bool written = std::fputs(report.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0;
}

// The folder of the path it was started by, which the launcher gives as argv[0]. (Its own
// executable is not always there: on the ARM legs the path holds the build machine's program
// that runs this one under the emulator.)
std::string ownFolder(const char* startedAs) {
  const std::string path = startedAs;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string argument = argv[1];
  if (argument != "Start_Silent_POI") return writeReport(argument) ? 0 : 1;

  const std::string folder = ownFolder(argv[0]);
  if (!writeReport(folder + "/standin.report")) return 1;
  const std::string stop = folder + "/standin.stop";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
