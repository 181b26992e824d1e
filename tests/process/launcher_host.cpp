// A stand-in host for the launcher's road tests. It lives in the same folder as the stand-in
// companion "tarvex.exe" and runs the launcher with the real services: the first run finds the
// companion in the host's own folder (the first root of the search) and starts it. With the
// argument "twice" it waits, after that run, until the companion's window "Tarvex" exists and
// runs the launcher once more, which must start nothing. It prints what it saw, line by line:
// among them "no child" once the start's watch (which ends when the companion shows its window)
// has ended and left no child of the host behind.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "launcher/companion_launcher.h"
#include "platform/launch_primitives.h"
#include "state/instance.h"
#include "support/launch_road.h"

namespace {

using zemcom::launcher::LaunchOutcome;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

const char* what(LaunchOutcome outcome) {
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

}  // namespace

int main(int argc, char** argv) {
  auto host = zemcom::Instance::attach();
  if (!host) return 2;
  say(what(zemcom::launcher::launchCompanion(*host)));
  const auto watchEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!zemcom::test::noChildToReap() && std::chrono::steady_clock::now() < watchEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  say(zemcom::test::noChildToReap() ? "no child" : "child left");
  if (argc < 2 || std::strcmp(argv[1], "twice") != 0) return 0;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!zemcom::platform::windowExists(u"Tarvex")) {
    if (std::chrono::steady_clock::now() > deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  say("window seen");
  say(zemcom::launcher::launchCompanion(*host) == LaunchOutcome::windowFound
          ? "launched again: window found"
          : "launched again: no window");
  return 0;
}
