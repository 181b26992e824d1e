// A stand-in host for the launcher's road tests on Windows. It lives in the same folder as the
// stand-in companion "tarvex.exe" and runs the launcher with the real services. With the
// argument "twice" it waits, after the first run, until the companion's window "Tarvex"
// exists and runs the launcher once more. It prints what it saw, line by line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "launcher/companion_launcher.h"
#include "platform/system_services.h"
#include "state/instance.h"

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto host = zemcom::Instance::attach();
  if (!host) return 2;
  if (zemcom::launcher::launchCompanion(*host) != zemcom::launcher::kLaunchResult) return 3;
  say(host->launcher.searchFailed ? "locating failed" : "launched");
  if (argc < 2 || std::strcmp(argv[1], "twice") != 0) return 0;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!zemcom::platform::windowExists(u"Tarvex")) {
    if (std::chrono::steady_clock::now() > deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  say("window seen");
  (void)zemcom::launcher::launchCompanion(*host);
  say("launched again");
  return 0;
}
