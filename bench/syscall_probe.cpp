// Repeats one platform operation N times so that `strace -c` can count the system calls it
// makes: run once with N = 0 and once with a large N; the difference is the operations' own.
//   syscall_probe event-set|event-set-wait|mutex-lock-unlock|host-paint|journal-off|journal-on
//                 N [sandboxed]
// `sandboxed` first installs a seccomp filter that refuses process_vm_readv and memfd_create
// with EPERM, as a sandbox may; host-paint is the host's paint call with no companion.
// journal-off is an event point while no reader wants records; journal-on the same while a
// reader of this process wants them (its lease renewed every 100,000) and reads none.
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_objects.h"
#include "exchange/paint_handshake.h"
#include "journal/event_point.h"
#include "journal/journal_reader.h"
#include "platform/platform.h"
#include "state/instance.h"

using namespace zemcom::platform;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: %s event-set|event-set-wait|mutex-lock-unlock|host-paint|journal-off|"
                 "journal-on N [sandboxed]\n",
                 argv[0]);
    return 2;
  }
  const std::string op = argv[1];
  const long count = std::atol(argv[2]);
  if (argc == 4) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr ||
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(process_vm_readv), 0) != 0 ||
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(memfd_create), 0) != 0 ||
        seccomp_load(filter) != 0) {
      return 1;
    }
    seccomp_release(filter);
  }
  zemcom::bench::isolateObjects();
  if (op == "host-paint") {
    auto host = zemcom::Instance::attach();
    if (!host) return 1;
    PaintInfo frame{};
    for (long i = 0; i < count; ++i) {
      frame.hostPaintValue1 = static_cast<std::uint32_t>(i);
      zemcom::paint::hostPaint(*host, &frame);
    }
    return 0;
  }
  if (op == "journal-off" || op == "journal-on") {
    auto instance = zemcom::Instance::attach();
    auto ns = ObjectNamespace::openDefault();
    if (!instance || !ns) return 1;
    auto reader = zemcom::journal::JournalReader::open(*ns);
    if (!reader) return 1;
    const bool on = op == "journal-on";
    if (on) reader->want();
    for (long i = 0; i < count; ++i) {
      if (on && i % 100000 == 0) reader->want();
      ZEMCOM_EVENT(*instance, framePublished, static_cast<std::int32_t>(i), 0, std::int64_t{i});
    }
    // The run counts only when the journal was what the operation says to the end.
    return instance->journal().on() == on ? 0 : 1;
  }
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
