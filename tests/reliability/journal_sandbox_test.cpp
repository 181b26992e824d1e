// The journal's event points under a seccomp filter that ends the process at any system call
// not allowed: with nobody reading, an event point makes none at all; while a reader wants
// records, none but the clock's (which most machines read without one, through the vDSO), and
// what it writes can be read.
#include <seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include "journal/event_point.h"
#include "journal/journal_reader.h"
#include "state/instance.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

// Allows only the named calls; any other ends the process with SIGSYS. Once it is loaded,
// nothing is freed (an allocator may give memory back with a system call).
bool allowOnly(std::initializer_list<const char*> allowed) {
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (context == nullptr) return false;
  bool ok = true;
  for (const char* name : allowed) {
    const int call = seccomp_syscall_resolve_name(name);
    ok = ok && call != __NR_SCMP_ERROR && seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0) == 0;
  }
  ok = ok && seccomp_load(context) == 0;
  if (!ok) seccomp_release(context);
  return ok;
}

// Ends the filtered child at once: the C library's exit, and a sanitizer's (which checks for
// leaks with calls of its own), would run into the filter. Not declared noreturn: before a call
// to such a function AddressSanitizer looks at the signal stack, with a system call.
void endFilteredChild() { ::syscall(SYS_exit_group, 0); }

constexpr int kEventPoints = 100000;

void runEventPoints(Instance& instance) {
  for (int i = 0; i < kEventPoints; ++i) {
    ZEMCOM_EVENT(instance, positionStored, i, 0, 0);
    ZEMCOM_EVENT_TEXT(instance, noticeSent, i, 7, 0, "Radar 50");
  }
}

class JournalSandboxTest : public test::IsolatedObjects {};

TEST_F(JournalSandboxTest, EventPointsMakeNoSystemCallWhileNobodyReads) {
  const test::ForkedOutcome outcome = test::runForked([](test::ForkedReport& report) {
    auto instance = Instance::attach();
    report.check(instance != nullptr, "the instance attaches");
    if (!instance) return;
    report.check(!instance->journal().on(), "nobody reads");
    // The report's pipe and the end of the process, nothing else.
    if (!allowOnly({"write", "exit_group", "exit"})) report.skip("no seccomp filter here");
    runEventPoints(*instance);
    endFilteredChild();
  });
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes << " signal "
                                << outcome.signal;
}

TEST_F(JournalSandboxTest, EventPointsWhileAReaderWantsThemCallNothingButTheClock) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns) << ns.reason();
  auto reader = journal::JournalReader::open(*ns);
  ASSERT_TRUE(reader);
  reader->want();
  // The reader goes on wanting records for as long as the child writes them, as the inspector
  // does: on a loaded machine the child's event points can take longer than one lease, and a
  // lease that runs out turns the journal off in the middle of them.
  std::atomic<bool> childDone{false};
  std::thread renewer([&] {
    while (!childDone.load()) {
      reader->want();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const test::ForkedOutcome outcome = test::runForked([](test::ForkedReport& report) {
    auto instance = Instance::attach();
    report.check(instance != nullptr, "the instance attaches");
    if (!instance) return;
    report.check(instance->journal().on(), "the reader's wish is seen");
    if (!allowOnly({"write", "exit_group", "exit", "clock_gettime", "gettimeofday"})) {
      report.skip("no seccomp filter here");
    }
    runEventPoints(*instance);
    endFilteredChild();
  });
  childDone.store(true);
  renewer.join();
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes << " signal "
                                << outcome.signal;
  // The newest records are the child's, whole.
  reader->startAtOldest();
  std::uint64_t missed = 0;
  std::optional<journal::Entry> last;
  std::size_t read = 0;
  journal::Entry batch[256];
  while (const std::size_t n = reader->read(batch, 256, missed)) {
    read += n;
    last = batch[n - 1];
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->eventName(), "noticeSent");
  EXPECT_EQ(last->counter, kEventPoints - 1);
  EXPECT_EQ(last->textView(), "Radar 50");
  EXPECT_EQ(read + missed, journal::kSlotCount) << "the ring holds the newest records";
  EXPECT_EQ(missed, 0U);
}

}  // namespace
}  // namespace zemcom
