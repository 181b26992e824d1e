// The fault-safe read of the host's frame record inside a sandbox: a real seccomp filter
// (libseccomp) refuses system calls as systemd's SystemCallFilter= and container profiles do,
// with EPERM or ENOSYS. Whatever it refuses among the calls the read may use, a readable
// record is copied exactly and an unreadable one is refused without a signal; a host under the
// filter gives a companion process every turn, and its unreadable frame changes nothing.
#include <pthread.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exchange/paint_handshake.h"
#include "platform/platform.h"
#include "reliability/fault_support.h"
#include "state/block_access.h"
#include "state/instance.h"
#include "support/forked_run.h"
#include "support/guarded_pages.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;

struct Filter {
  const char* what;
  std::vector<const char*> refused;
  int error;
};

// Every call not named stays allowed; each named one fails with `error`.
bool installFilter(const Filter& filter, test::ForkedReport& report) {
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  if (context == nullptr) return false;
  bool ok = true;
  for (const char* name : filter.refused) {
    const int call = seccomp_syscall_resolve_name(name);
    ok = ok && call != __NR_SCMP_ERROR &&
         seccomp_rule_add(context, SCMP_ACT_ERRNO(static_cast<std::uint16_t>(filter.error)), call,
                          0) == 0;
  }
  ok = ok && seccomp_load(context) == 0;
  seccomp_release(context);
  report.check(ok, std::string("the filter is installed: ") + filter.what);
  return ok;
}

const Filter kFilters[] = {
    {"nothing refused", {}, EPERM},
    {"process_vm_readv refused (EPERM)", {"process_vm_readv"}, EPERM},
    {"process_vm_readv and memfd_create refused (EPERM)",
     {"process_vm_readv", "memfd_create"},
     EPERM},
    {"memfd_create refused (ENOSYS)", {"memfd_create", "process_vm_readv"}, ENOSYS},
    {"pwrite refused after the memory file was made (EPERM)",
     {"pwrite64", "process_vm_readv"},
     EPERM},
};

TEST(SandboxTest, FaultSafeReadCopiesAndRefusesExactlyUnderEveryFilter) {
  for (const Filter& filter : kFilters) {
    SCOPED_TRACE(filter.what);
    const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
      if (!installFilter(filter, report)) return;
      // Readable records, from several threads at once, each its own.
      std::atomic<int> wrong{0};
      std::vector<std::thread> readers;
      // The records lie on the heap: one on the reader's own stack is read without the kernel.
      for (int t = 0; t < 8; ++t) {
        readers.emplace_back([t, &wrong] {
          std::vector<unsigned char> source(81);
          unsigned char copy[81];
          for (int i = 0; i < 5000; ++i) {
            std::memset(source.data(), (t * 31 + i) & 0xFF, source.size());
            if (!platform::faultSafeRead(copy, source.data(), sizeof copy) ||
                std::memcmp(copy, source.data(), sizeof copy) != 0) {
              ++wrong;
            }
          }
        });
      }
      for (auto& reader : readers) reader.join();
      report.check(wrong == 0, "every readable record is copied exactly");

      // Unreadable: no page at all, a page without access, a record running into one.
      test::GuardedPages pages;
      report.check(pages.ready(), "guarded pages");
      const void* unreadable[] = {reinterpret_cast<const void*>(std::uintptr_t{64}),
                                  pages.boundary(), pages.boundary() - 40};
      for (const void* source : unreadable) {
        unsigned char untouched[81];
        std::memset(untouched, 0xAB, sizeof untouched);
        report.check(!platform::faultSafeRead(untouched, source, sizeof untouched),
                     "an unreadable record is refused");
        bool kept = true;
        for (const unsigned char byte : untouched) kept = kept && byte == 0xAB;
        report.check(kept, "and nothing of it is copied");
      }
      // A record larger than one slot of the memory file, and one larger than a pipe's
      // atomic write.
      std::vector<unsigned char> large(10000);
      for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i * 7);
      std::vector<unsigned char> largeCopy(large.size());
      report.check(platform::faultSafeRead(largeCopy.data(), large.data(), large.size()) &&
                       largeCopy == large,
                   "a large record is copied exactly");
      report.check(
          !platform::faultSafeRead(largeCopy.data(), pages.boundary() - 5000, large.size()),
          "a large record running into an unreadable page is refused");
      report.check(platform::faultSafeRead(largeCopy.data(), large.data(), 81),
                   "and the next read works");
    });
    EXPECT_EQ(outcome.signal, 0) << strsignal(outcome.signal);
    EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
  }
}

TEST(SandboxTest, ParentAndForkedChildReadAtOnceWithoutMeetingInTheChannel) {
  const test::ForkedOutcome outcome = test::runForked([](test::ForkedReport& report) {
    Filter refusingMemoryFiles{"", {"memfd_create"}, EPERM};
    // On the heap, so that the reads go through the channel (see above).
    std::vector<unsigned char> sourceMemory(81);
    unsigned char* const source = sourceMemory.data();
    unsigned char copy[81];
    // Each side's channel is made before the fork here, and used by both after it: through
    // the pipe (refused memory files) in the second round.
    for (int round = 0; round < 2; ++round) {
      if (round == 1 && !installFilter(refusingMemoryFiles, report)) return;
      std::memset(source, 1, 81);
      report.check(platform::faultSafeRead(copy, source, sizeof copy), "the channel is made");
      const test::ForkedOutcome child = test::runForked([](test::ForkedReport& inner) {
        std::vector<unsigned char> mineMemory(81);
        unsigned char* const mine = mineMemory.data();
        unsigned char got[81];
        int wrong = 0;
        for (int i = 0; i < 20000; ++i) {
          std::memset(mine, 0xC0 | (i & 0x3F), 81);
          if (!platform::faultSafeRead(got, mine, sizeof got) ||
              std::memcmp(got, mine, sizeof got) != 0) {
            ++wrong;
          }
        }
        inner.check(wrong == 0, "the child reads its own records");
      });
      int wrong = 0;
      for (int i = 0; i < 20000; ++i) {
        std::memset(source, i & 0x3F, 81);
        if (!platform::faultSafeRead(copy, source, sizeof copy) ||
            std::memcmp(copy, source, sizeof copy) != 0) {
          ++wrong;
        }
      }
      report.check(wrong == 0, "the parent reads its own records");
      report.check(child.passed(), "child: " + child.failures);
    }
  });
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
}

// A record on the calling thread's own stack, between the call and the stack's top, is read
// without the kernel: with every channel of the kernel's copy refused, it is still copied, on
// the main thread and on a thread of its own, while a record on the heap is refused.
TEST(SandboxTest, RecordOnTheCallersOwnStackIsReadWithoutTheKernel) {
  const test::ForkedOutcome outcome = test::runForked([](test::ForkedReport& report) {
    const auto readsItsOwnRecord = [] {
      unsigned char record[81];
      for (std::size_t i = 0; i < sizeof record; ++i)
        record[i] = static_cast<unsigned char>(i ^ 0x5A);
      unsigned char copy[81] = {};
      return platform::faultSafeRead(copy, record, sizeof copy) &&
             std::memcmp(copy, record, sizeof copy) == 0;
    };
    // The thread starts before the filter: the sanitizers' runtime checks memory through a
    // pipe, which the filter refuses.
    std::atomic<bool> filtered{false};
    bool onItsThread = false;
    std::thread reader([&] {
      while (!filtered.load()) std::this_thread::yield();
      onItsThread = readsItsOwnRecord();
    });
    const Filter noChannel{"", {"memfd_create", "pipe2", "pipe", "process_vm_readv"}, EPERM};
    const bool installed = installFilter(noChannel, report);
    filtered = true;
    reader.join();
    if (!installed) return;
    report.check(readsItsOwnRecord(), "the main thread's record is copied exactly");
    report.check(onItsThread, "a thread's own record is copied exactly");
    std::vector<unsigned char> onTheHeap(81, 0x11);
    unsigned char copy[81];
    report.check(!platform::faultSafeRead(copy, onTheHeap.data(), sizeof copy),
                 "a record elsewhere needs the kernel, which the filter refuses");
  });
  EXPECT_EQ(outcome.signal, 0) << strsignal(outcome.signal);
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
}

// The bounds of "the caller's own stack": a record at the top of a thread's stack that runs
// past it into a page without access, and, from a signal handler running on a stack of its
// own, a record that lies between that stack and the thread's (so above the handler's frame
// and below the thread stack's top) on a page without access: both refused without a signal.
unsigned char* gUnreadableForTheHandler = nullptr;
std::atomic<int> gHandlerRead{-1};

void readFromTheSignalStack(int /*signal*/) {
  unsigned char copy[81];
  gHandlerRead = platform::faultSafeRead(copy, gUnreadableForTheHandler - 40, sizeof copy) ? 1 : 0;
}

TEST(SandboxTest, RecordPastTheTopOfTheCallersStackOrOnAnotherStackIsRefusedWithoutASignal) {
  const test::ForkedOutcome outcome = test::runForked([](test::ForkedReport& report) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Made first, so that the signal stack below lies under it (mappings go downwards).
    test::GuardedPages guarded;
    report.check(guarded.ready(), "guarded pages");
    const std::size_t stackSize = 64 * page;
    auto* memory = static_cast<unsigned char*>(::mmap(
        nullptr, stackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    report.check(memory != MAP_FAILED, "the thread's stack is mapped");
    if (memory == MAP_FAILED || !guarded.ready()) return;
    report.check(::mprotect(memory + stackSize, page, PROT_NONE) == 0, "no access above it");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, memory, stackSize);
    struct Reads {
      unsigned char* top;
      bool pastTheTop = true;
      bool atTheTop = false;
    } reads{memory + stackSize};
    pthread_t thread;
    const bool started = pthread_create(
                             &thread, &attributes,
                             [](void* argument) -> void* {
                               auto& r = *static_cast<Reads*>(argument);
                               unsigned char copy[81];
                               r.pastTheTop =
                                   platform::faultSafeRead(copy, r.top - 40, sizeof copy);
                               r.atTheTop = platform::faultSafeRead(copy, r.top - 81, sizeof copy);
                               return nullptr;
                             },
                             &reads) == 0;
    report.check(started, "the thread starts on that stack");
    if (started) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    report.check(!reads.pastTheTop, "a record running past the stack's top is refused");
    report.check(reads.atTheTop, "the last 81 bytes of the stack are read");

    std::vector<unsigned char> signalStack(64 * 1024);
    report.check(signalStack.data() < guarded.boundary(), "the signal stack lies lower");
    stack_t alternate{};
    alternate.ss_sp = signalStack.data();
    alternate.ss_size = signalStack.size();
    struct sigaction action {};
    action.sa_handler = readFromTheSignalStack;
    action.sa_flags = SA_ONSTACK;
    gUnreadableForTheHandler = guarded.boundary();
    if (::sigaltstack(&alternate, nullptr) == 0 && ::sigaction(SIGUSR1, &action, nullptr) == 0) {
      ::raise(SIGUSR1);
      report.check(gHandlerRead.load() == 0, "a record read on the signal stack is checked");
    } else {
      report.check(false, "the signal stack is set up");
    }
  });
  EXPECT_EQ(outcome.signal, 0) << strsignal(outcome.signal);
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
}

// A host process under the filter paints frames for a companion in another process (this
// one), then hands in a record it cannot read.
class SandboxedHostTest : public test::IsolatedObjects {};

TEST_F(SandboxedHostTest, HostUnderTheFilterGivesTheCompanionEveryTurn) {
  constexpr std::uint32_t kFrames = 200;
  auto companion = Instance::attach();
  ASSERT_TRUE(companion);
  std::atomic<std::uint32_t> turns{0};
  std::atomic<std::uint32_t> outOfOrder{0};
  std::atomic<bool> stop{false};
  std::thread drawing([&] {
    StatusBlock snapshot;
    std::int32_t counter = 0;
    while (!stop.load()) {
      paint::companionPaintFinishedGiveNext(*companion, kPaintAccess, &counter, snapshot);
      if (stop.load()) break;  // the test's own last wake-up
      const std::uint32_t frame = snapshot.hostPaintValue1;
      if (frame != turns.load() + 1) ++outOfOrder;
      turns.store(frame);
    }
  });
  const auto waiting = test::FaultClock::now();
  while (loadShared(companion->block().companionWaiting) == 0 &&
         test::elapsedSince(waiting) < 5000ms) {
    std::this_thread::sleep_for(1ms);
  }

  const Filter sandbox{"", {"process_vm_readv", "memfd_create"}, EPERM};
  const test::ForkedOutcome host = test::runForked([&](test::ForkedReport& report) {
    if (!installFilter(sandbox, report)) return;
    auto instance = Instance::attach();
    report.check(instance != nullptr, "the host loads under the filter");
    if (!instance) return;
    for (std::uint32_t k = 1; k <= kFrames; ++k) {
      PaintInfo frame{};
      frame.hostPaintValue1 = k;
      frame.hostPaintFlag = 1;
      paint::hostPaint(*instance, &frame);
    }
    test::GuardedPages pages;
    StatusBlock before;
    copyShared(&before, &instance->block(), sizeof before);
    paint::hostPaint(*instance, reinterpret_cast<const PaintInfo*>(pages.boundary() - 40));
    StatusBlock after;
    copyShared(&after, &instance->block(), sizeof after);
    report.check(std::memcmp(&before, &after, sizeof before) == 0,
                 "an unreadable frame changes nothing in the block");
  });
  stop.store(true);
  // One more wake-up lets the drawing thread see the stop.
  companion->paintStartEvent().set();
  drawing.join();
  EXPECT_TRUE(host.passed()) << host.failures << host.notes;
  std::printf(
      "[ figures ] sandboxed host: %u of %u frames reached the companion, %u out of order\n",
      turns.load(), kFrames, outOfOrder.load());
  EXPECT_EQ(turns.load(), kFrames);
  EXPECT_EQ(outOfOrder.load(), 0U);
}

}  // namespace
}  // namespace zemcom
