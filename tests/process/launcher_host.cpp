// A stand-in host for the launcher's road test. It lives in the same folder as the stand-in
// companion "tarvex.exe" and runs the launcher with the real services twice: the first run
// finds the companion in the host's own folder and starts it; once the companion has announced
// its window, the second run must start nothing. It prints what it saw, line by line.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "launcher/companion_launcher.h"
#include "platform/system_services.h"
#include "state/instance.h"

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

int main() {
  auto host = zemcom::Instance::attach();
  if (!host) return 2;
  if (zemcom::launcher::launchCompanion(*host) != zemcom::launcher::kLaunchResult) return 3;
  say(host->launcher.searchFailed ? "locating failed" : "launched");
  say(noChildLeft() ? "no child" : "child left");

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
