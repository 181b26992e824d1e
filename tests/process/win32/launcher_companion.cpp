// A stand-in for the companion on Windows, built as "tarvex.exe". It appends one line per start
// to the file named by ZEMCOM_STANDIN_REPORT: its arguments. With ZEMCOM_STANDIN_WINDOW set it
// creates a real top-level window of that title, prints "announced", and keeps it for
// ZEMCOM_STANDIN_HOLD_MS milliseconds (default 2000).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <zemcom/zemcom_presence.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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
  line += "\n";

  if (const char* report = std::getenv("ZEMCOM_STANDIN_REPORT")) {
    // One write per start, so lines of concurrent starts never mix.
    if (std::FILE* out = std::fopen(report, "ab")) {
      std::fwrite(line.data(), 1, line.size(), out);
      std::fclose(out);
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
