// An event's wait that the system refuses, under a real seccomp filter that fails the kernel
// wait the event sleeps in (as a sandbox that knows only the calls a C library makes might).
// The wait is a time-out that comes when its time has passed, never at once and never by
// spinning; the slot it took is given back, and a signal set meanwhile is never lost.
#include <linux/futex.h>
#include <seccomp.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using RefusedWaitTest = test::IsolatedObjects;

// Fails with `error` every futex wait on a shared word with an absolute deadline, the event's
// only way to sleep; every other call stays allowed (the setter's wake-ups included).
bool refuseEventSleeps(int error) {
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  if (context == nullptr) return false;
  const bool ok =
      seccomp_rule_add(context, SCMP_ACT_ERRNO(static_cast<std::uint16_t>(error)), SCMP_SYS(futex),
                       1, SCMP_A1(SCMP_CMP_EQ, FUTEX_WAIT_BITSET)) == 0 &&
      seccomp_load(context) == 0;
  seccomp_release(context);
  return ok;
}

std::chrono::nanoseconds threadProcessorTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(RefusedWaitTest, RefusedSleepWaitsOutItsTimeGivesItsSlotBackAndLosesNoSignal) {
  for (const int error : {EPERM, ENOSYS}) {
    SCOPED_TRACE(error == EPERM ? "EPERM" : "ENOSYS");
    const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
      auto ns = platform::ObjectNamespace::openDefault();
      std::optional<platform::Event> event;
      if (ns) event = platform::Event::open(*ns, "ZemTestRefusedWait");
      report.check(event.has_value(), "the event opens");
      if (!event) return;
      report.check(refuseEventSleeps(error), "the filter is installed");

      for (const platform::Milliseconds timeout : {15ms, 150ms}) {
        const auto processor = threadProcessorTime();
        const auto start = Clock::now();
        const platform::WaitResult result = event->wait(timeout);
        const auto took = Clock::now() - start;
        const std::string what = " (" + std::to_string(timeout.count()) + " ms)";
        report.check(result == platform::WaitResult::timeout, "a refusal is never success" + what);
        report.check(took >= timeout, "the refusal comes only after the time-out" + what);
        report.check(took < timeout + test::kLateAllowance, "and not much later" + what);
        report.check(threadProcessorTime() - processor < 100ms, "without spinning" + what);
      }

      // The refused waits left no waiter counted: a set with nobody waiting stays pending for
      // exactly one wait.
      event->set();
      report.check(event->wait(0ms) == platform::WaitResult::signalled, "the slot was given back");
      report.check(event->wait(0ms) == platform::WaitResult::timeout, "one signal, one wait");

      // A set that comes while a wait is refused goes to that wait or stays pending for the
      // next one, whichever it meets.
      std::atomic<bool> waiting{false};
      std::thread setter([&] {
        while (!waiting.load()) std::this_thread::yield();
        event->set();
      });
      waiting = true;
      int signalled = event->wait(100ms) == platform::WaitResult::signalled ? 1 : 0;
      setter.join();
      signalled += event->wait(0ms) == platform::WaitResult::signalled ? 1 : 0;
      report.check(signalled == 1,
                   "the signal reached exactly one wait, got " + std::to_string(signalled));
    });
    EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
  }
}

}  // namespace
}  // namespace zemcom
