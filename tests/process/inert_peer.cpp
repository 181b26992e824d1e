// A process over the built library whose objects directory is unusable, so that the library is
// inert. It runs the steps given on its command line and prints what each saw:
//   versions            HX_SetVersion(9), then "versions <module> <companion> <host>"
//   request             "request <result> <ms>" for one PLUGIN_RefreshMap
//   host-paint          "paint <ms>" for one HX_StartExternalPaintNow_V01
//   handler-until-exit  HX_CommandHandler on a thread of its own; after 300 ms, HX_Exit_V01;
//                       "handler <still waiting before the exit: 0/1> <processor ms>"
//   companion-waits     TARVEX_PaintFinishedGiveNext_V01 on a thread of its own; after 1000 ms,
//                       "companion <still waiting: 0/1> <processor ms>"; the process then ends
//                       with the call still waiting
#include <zemcom/zemcom.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "support/peer_roles.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

long processorMs() { return static_cast<long>(std::clock() * 1000 / CLOCKS_PER_SEC); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (std::strcmp(step, "versions") == 0) {
      const std::uint32_t version = 9;
      HX_SetVersion(&version);
      const VersionTriple v = DLL_GetVersion();
      std::printf("versions %u %u %u\n", v.moduleVersion, v.companionVersion, v.hostVersion);
    } else if (std::strcmp(step, "request") == 0) {
      const auto start = Clock::now();
      const std::int32_t result = PLUGIN_RefreshMap();
      std::printf("request %d %ld\n", result, msSince(start));
    } else if (std::strcmp(step, "host-paint") == 0) {
      PaintInfo info{};
      const auto start = Clock::now();
      HX_StartExternalPaintNow_V01(&info);
      std::printf("paint %ld\n", msSince(start));
    } else if (std::strcmp(step, "handler-until-exit") == 0) {
      std::atomic<bool> returned{false};
      const long before = processorMs();
      std::thread handler([&] {
        CommandArea command{};
        const ReplyArea reply{};
        HX_CommandHandler(&command, 0, &reply);
        returned = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const bool waiting = !returned;
      HX_Exit_V01();
      handler.join();
      std::printf("handler %d %ld\n", waiting ? 1 : 0, processorMs() - before);
    } else if (std::strcmp(step, "companion-waits") == 0) {
      std::atomic<bool> returned{false};
      const long before = processorMs();
      std::thread companion([&] {
        (void)zemcom::test::peer::nextTurn();
        returned = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      std::printf("companion %d %ld\n", returned ? 0 : 1, processorMs() - before);
      std::fflush(stdout);
      std::_Exit(0);
    } else {
      std::fprintf(stderr, "unknown step %s\n", step);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
