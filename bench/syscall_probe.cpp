// Repeats one platform operation N times so that `strace -c` can count the system calls it
// makes: run once with N = 0 and once with a large N; the difference is the operations' own.
//   syscall_probe event-set|event-set-wait|mutex-lock-unlock N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_objects.h"
#include "platform.h"

using namespace zemcom::platform;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s event-set|event-set-wait|mutex-lock-unlock N\n", argv[0]);
    return 2;
  }
  const std::string op = argv[1];
  const long count = std::atol(argv[2]);
  zemcom::bench::isolateObjects();
  auto ns = ObjectNamespace::openDefault();
  auto event = Event::open(*ns, "ProbeEvent");
  auto mutex = NamedMutex::open(*ns, "ProbeMutex");
  if (!event || !mutex) return 1;
  for (long i = 0; i < count; ++i) {
    if (op == "event-set") {
      event->set();
    } else if (op == "event-set-wait") {
      event->set();
      if (event->wait(Milliseconds(0)) != WaitResult::signalled) return 1;
    } else if (op == "mutex-lock-unlock") {
      if (!mutex->lock(Milliseconds(15))) return 1;
      mutex->unlock();
    } else {
      return 2;
    }
  }
  return 0;
}
