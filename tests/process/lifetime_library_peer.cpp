// A process that loads the built library and runs the steps given on its command line:
//   set-host-version N   HX_SetVersion
//   print-versions       prints "versions <module> <companion> <host>"
//   ready                prints "ready"
//   hold                 waits until its stdin ends
//   busy-threads         starts threads that call the library without pause until the process
//                        ends (queries, position updates, turn checks), once they all run
//   waiting-thread       starts a command thread, once it waits in HX_CommandHandler
//   exchanging-threads   starts a command thread and a thread that sends requests to it
//                        without pause, once the first requests were answered
// The process then returns from main() with those threads still inside the library, most of
// them waiting on an event or just woken from one.
#include <zemcom/zemcom.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "support/kernel_wait.h"
#include "support/peer_roles.h"

namespace {

std::atomic<int> callersRunning{0};
std::atomic<std::uint64_t> commandThread{0};
std::atomic<int> requestsAnswered{0};

void callWithoutPause() {
  for (std::uint32_t i = 0;; ++i) {
    if (i == 100) callersRunning.fetch_add(1);
    const StatusBlock status =
        TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
    HX_SetPosition(PositionRecord{{i, 0, 0, 0, 0}});
    static_cast<void>(TARVEX_PaintAllowed_V01(status.changeCounter));
  }
}

void serveCommands() {
  commandThread.store(zemcom::test::currentThreadId());
  zemcom::test::peer::serveCommands([](const CommandArea&) { return std::optional(ReplyArea{}); });
}

void requestWithoutPause() {
  for (;;) {
    if (PLUGIN_RefreshMap() == 1) requestsAnswered.fetch_add(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (std::strcmp(step, "set-host-version") == 0 && i + 1 < argc) {
      const uint32_t version = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      HX_SetVersion(&version);
    } else if (std::strcmp(step, "print-versions") == 0) {
      const VersionTriple v = DLL_GetVersion();
      std::printf("versions %u %u %u\n", v.moduleVersion, v.companionVersion, v.hostVersion);
    } else if (std::strcmp(step, "ready") == 0) {
      std::printf("ready\n");
    } else if (std::strcmp(step, "busy-threads") == 0) {
      constexpr int kCallers = 3;
      for (int t = 0; t < kCallers; ++t) std::thread(callWithoutPause).detach();
      while (callersRunning.load() < kCallers) std::this_thread::yield();
    } else if (std::strcmp(step, "waiting-thread") == 0) {
      std::thread(serveCommands).detach();
      while (commandThread.load() == 0) std::this_thread::yield();
      if (!zemcom::test::awaitKernelWait(commandThread.load(), std::chrono::seconds(30))) return 1;
    } else if (std::strcmp(step, "exchanging-threads") == 0) {
      std::thread(serveCommands).detach();
      std::thread(requestWithoutPause).detach();
      while (requestsAnswered.load() < 100) std::this_thread::yield();
    } else if (std::strcmp(step, "hold") == 0) {
      std::fflush(stdout);
      while (std::getchar() != EOF) {
      }
    } else {
      std::fprintf(stderr, "unknown step %s\n", step);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
