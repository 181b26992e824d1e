// A stand-in for the companion, built as "tarvex.exe". It appends one line per start to the
// file named by ZEMCOM_STANDIN_REPORT: its arguments and the descriptors it was given. With
// ZEMCOM_STANDIN_WINDOW set it announces that window title, prints "announced", and keeps it
// for ZEMCOM_STANDIN_HOLD_MS milliseconds (default 2000).
#include <fcntl.h>
#include <unistd.h>
#include <zemcom/zemcom_presence.h>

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

std::u16string ascii(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "argc=" + std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += "|argv" + std::to_string(i) + "=" + argv[i];
  line += "|fds=";
  for (const int fd : openDescriptors()) line += std::to_string(fd) + ",";
  line += "\n";

  if (const char* report = std::getenv("ZEMCOM_STANDIN_REPORT")) {
    const int fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // One write per start, so lines of concurrent starts never mix.
      [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }

  if (const char* title = std::getenv("ZEMCOM_STANDIN_WINDOW")) {
    const std::u16string wide = ascii(title);
    zemcom::AnnouncedWindow window(wide.c_str());
    if (!window.announced()) return 2;
    std::printf("announced\n");
    std::fflush(stdout);
    const char* hold = std::getenv("ZEMCOM_STANDIN_HOLD_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(hold ? std::atoi(hold) : 2000));
  }
  return 0;
}
