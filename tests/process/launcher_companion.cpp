// A stand-in for the companion, built as "tarvex.exe" beside the stand-in host. It appends one
// line per start to the file named by ZEMCOM_STANDIN_REPORT: its arguments and what it was
// given (test::standInStartLine). With ZEMCOM_STANDIN_WINDOW set to a title it announces that
// window (on Windows a real top-level window), prints "announced", and keeps it for
// ZEMCOM_STANDIN_HOLD_MS milliseconds (default 2000).
#include <zemcom/zemcom_presence.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/launch_road.h"

namespace {

std::u16string ascii(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Told before the report is opened, so that it is not among what the program was given.
  const std::string line = zemcom::test::standInStartLine(argc, argv) + "\n";

  if (const char* report = std::getenv("ZEMCOM_STANDIN_REPORT")) {
    // Appended with one write per start (the line fits the stream's buffer), so lines of
    // concurrent starts never mix.
    if (std::FILE* out = std::fopen(report, "ab")) {
      std::fwrite(line.data(), 1, line.size(), out);
      std::fclose(out);
    }
  }

  const char* title = std::getenv("ZEMCOM_STANDIN_WINDOW");
  if (title != nullptr && *title != 0) {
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
