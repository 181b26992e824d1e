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

const char* what(zemcom::launcher::LaunchOutcome outcome) {
  using zemcom::launcher::LaunchOutcome;
  switch (outcome) {
    case LaunchOutcome::started:
      return "launched";
    case LaunchOutcome::windowFound:
      return "window found";
    case LaunchOutcome::notFound:
      return "locating failed";
    default:
      return "not launched";
  }
}

bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

int main() {
  auto host = zemcom::Instance::attach();
  if (!host) return 2;
  say(what(zemcom::launcher::launchCompanion(*host)));
  say(noChildLeft() ? "no child" : "child left");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!zemcom::platform::windowExists(u"Tarvex")) {
    if (std::chrono::steady_clock::now() > deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  say("window seen");
  say(zemcom::launcher::launchCompanion(*host) == zemcom::launcher::LaunchOutcome::windowFound
          ? "launched again: window found"
          : "launched again: no window");
  return 0;
}
