// A process that opens named objects through the platform layer and runs the steps given on
// its command line:
//   event-set NAME         sets the event
//   event-wait NAME MS     prints "signalled" or "timeout"
//   mutex-lock NAME MS     prints "locked" or "busy" (a lock obtained is never released)
//   ready                  prints "ready"
//   hold                   waits until its stdin ends
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

using namespace zemcom::platform;

int main(int argc, char** argv) {
  auto ns = ObjectNamespace::openDefault();
  if (!ns) {
    std::fprintf(stderr, "objects directory refused\n");
    return 3;
  }
  std::vector<Event> events;  // kept open until the process ends
  std::vector<NamedMutex> mutexes;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "event-set" && i + 1 < argc) {
      auto event = Event::open(*ns, argv[++i]);
      if (!event) return 4;
      event->set();
      events.push_back(std::move(*event));
    } else if (step == "event-wait" && i + 2 < argc) {
      auto event = Event::open(*ns, argv[++i]);
      if (!event) return 4;
      const Milliseconds timeout(std::atoi(argv[++i]));
      std::printf(event->wait(timeout) == WaitResult::signalled ? "signalled\n" : "timeout\n");
      events.push_back(std::move(*event));
    } else if (step == "mutex-lock" && i + 2 < argc) {
      auto mutex = NamedMutex::open(*ns, argv[++i]);
      if (!mutex) return 4;
      const Milliseconds timeout(std::atoi(argv[++i]));
      std::printf(mutex->lock(timeout) ? "locked\n" : "busy\n");
      mutexes.push_back(std::move(*mutex));
    } else if (step == "ready") {
      std::printf("ready\n");
    } else if (step == "hold") {
      std::fflush(stdout);
      while (std::getchar() != EOF) {
      }
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
