// The rule of every timed operation, on a scripted backend: the policy that Event::wait,
// NamedMutex::lock and the creation lock share on every platform, so this runs on each of them.
// An attempt that ends early is made again for what remains; a refusal is a time-out that comes
// only when the time has passed; success ends the operation at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/creation_lock.h"
#include "platform/timed_operation.h"
#include "support/timing.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The attempts a test scripts, one outcome each in turn (the last one repeats). Each attempt
// first waits `each` of what remains, as a system wait that ends early would.
class ScriptedAttempts {
 public:
  ScriptedAttempts(std::vector<Attempt> outcomes, double each)
      : outcomes_(std::move(outcomes)), each_(each) {}

  Attempt operator()(const Deadline& deadline) {
    const auto share = std::chrono::duration_cast<Clock::duration>(deadline.remaining() * each_);
    std::this_thread::sleep_for(share);
    const Attempt outcome = outcomes_[std::min(made_, outcomes_.size() - 1)];
    ++made_;
    return outcome;
  }
  [[nodiscard]] std::size_t made() const { return made_; }

 private:
  std::vector<Attempt> outcomes_;
  double each_;
  std::size_t made_ = 0;
};

struct Timed {
  bool succeeded;
  Clock::duration took;
};

Timed run(Attempt first, Milliseconds timeout, ScriptedAttempts& attempts) {
  const auto start = Clock::now();
  const bool succeeded =
      completeWithin(first, timeout, [&](const Deadline& d) { return attempts(d); });
  return {succeeded, Clock::now() - start};
}

TEST(TimedOperationTest, FirstAttemptThatSucceedsOrThatMayNotWaitEndsAtOnce) {
  for (const Attempt first : {Attempt::succeeded, Attempt::timedOut, Attempt::refused}) {
    for (const Milliseconds timeout : {0ms, 200ms}) {
      if (first != Attempt::succeeded && timeout > 0ms) continue;
      SCOPED_TRACE(testing::Message()
                   << "first " << static_cast<int>(first) << ", timeout " << timeout.count());
      ScriptedAttempts attempts({Attempt::succeeded}, 0);
      const Timed timed = run(first, timeout, attempts);
      EXPECT_EQ(timed.succeeded, first == Attempt::succeeded);
      EXPECT_EQ(attempts.made(), 0U) << "no waiting attempt";
      EXPECT_LT(timed.took, test::kShortLateAllowance);
    }
  }
}

TEST(TimedOperationTest, AttemptsThatEndEarlyAreMadeAgainForWhatRemains) {
  // Each attempt sleeps half of what remains and reports "not yet", as a system wait that a
  // timer tick or a signal ends early.
  ScriptedAttempts never({Attempt::timedOut}, 0.5);
  const Timed failed = run(Attempt::timedOut, 120ms, never);
  EXPECT_FALSE(failed.succeeded);
  EXPECT_GE(failed.took, 120ms) << "never before its time";
  EXPECT_LT(failed.took, 120ms + test::kLateAllowance);
  EXPECT_GE(never.made(), 2U);

  ScriptedAttempts third({Attempt::timedOut, Attempt::timedOut, Attempt::succeeded}, 0.01);
  const Timed succeeded = run(Attempt::timedOut, 5000ms, third);
  EXPECT_TRUE(succeeded.succeeded);
  EXPECT_EQ(third.made(), 3U) << "and not one more after the success";
}

TEST(TimedOperationTest, RefusalCostsTheWholeTimeAndNeverCountsAsSuccess) {
  struct Case {
    const char* what;
    Attempt first;
    std::vector<Attempt> then;
    std::size_t attempts;
  };
  const Case cases[] = {
      {"the first attempt refused", Attempt::refused, {Attempt::succeeded}, 0},
      {"a waiting attempt refused", Attempt::timedOut, {Attempt::refused, Attempt::succeeded}, 1},
      {"refused after one that ended early",
       Attempt::timedOut,
       {Attempt::timedOut, Attempt::refused, Attempt::succeeded},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAttempts attempts(c.then, 0.1);
    const Timed timed = run(c.first, 150ms, attempts);
    EXPECT_FALSE(timed.succeeded);
    EXPECT_GE(timed.took, 150ms) << "a refusal is a time-out, after its time";
    EXPECT_LT(timed.took, 150ms + test::kLateAllowance);
    EXPECT_EQ(attempts.made(), c.attempts) << "nothing is tried again after a refusal";
  }
}

// A creation lock as the backend's single attempts report it: held by another process for the
// first `busy` attempts, then `after`.
class ScriptedCreationLock {
 public:
  ScriptedCreationLock(std::size_t busy, Attempt after) : busy_(busy), after_(after) {}

  Attempt operator()() {
    ++made_;
    return made_ <= busy_ ? Attempt::timedOut : after_;
  }
  [[nodiscard]] std::size_t made() const { return made_; }

 private:
  std::size_t busy_;
  Attempt after_;
  std::size_t made_ = 0;
};

constexpr std::size_t kNeverFree = ~std::size_t{0};

TEST(CreationLockRuleTest, LockIsTakenByTheFirstAttemptThatFindsItFreeAndARefusalCostsTheBudget) {
  struct Case {
    const char* what;
    std::size_t busy;
    Attempt after;
    bool taken;
    // Ample where the lock is taken (that ends the wait), short where it never is.
    Milliseconds budget;
  };
  const Case cases[] = {
      {"free at once", 0, Attempt::succeeded, true, 5000ms},
      {"held for one attempt", 1, Attempt::succeeded, true, 5000ms},
      {"held for six attempts", 6, Attempt::succeeded, true, 5000ms},
      {"held for two attempts, then refused by the system", 2, Attempt::refused, false, 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CreationWaitBudget budget(c.budget);
    ScriptedCreationLock lock(c.busy, c.after);
    const auto start = Clock::now();
    EXPECT_EQ(acquireCreationLock(budget, [&] { return lock(); }), c.taken);
    const auto took = Clock::now() - start;
    EXPECT_EQ(lock.made(), c.busy + 1) << "every attempt until the one that decided, no more";
    if (!c.taken) {
      EXPECT_GE(took, c.budget) << "a refusal is a time-out, after its time";
      EXPECT_LT(took, c.budget + test::kShortLateAllowance);
      EXPECT_EQ(budget.left(), 0ms) << "the refusal spent the budget";
    }
  }
}

TEST(CreationLockRuleTest, HolderThatNeverLetsGoCostsTheBudgetOnceThenOneAttemptEach) {
  constexpr Milliseconds kBudget{300};
  const CreationWaitBudget budget(kBudget);
  ScriptedCreationLock held(kNeverFree, Attempt::succeeded);
  const auto start = Clock::now();
  EXPECT_FALSE(acquireCreationLock(budget, [&] { return held(); }));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, kBudget) << "never before the bound";
  EXPECT_LT(took, kBudget + test::kShortLateAllowance) << "the bound is the budget";
  EXPECT_GE(held.made(), 2U) << "a first attempt, and a last one at the bound";
  // Growing intervals: a loop that asked without sleeping would make thousands.
  EXPECT_LE(held.made(), static_cast<std::size_t>(kBudget.count()))
      << "the lock was asked for more often than once a millisecond";
  EXPECT_EQ(budget.left(), 0ms);

  // Spent: each later acquisition makes one attempt, without waiting, and takes a free lock.
  ScriptedCreationLock stillHeld(kNeverFree, Attempt::succeeded);
  const auto again = Clock::now();
  EXPECT_FALSE(acquireCreationLock(budget, [&] { return stillHeld(); }));
  EXPECT_LT(Clock::now() - again, test::kShortLateAllowance);
  EXPECT_EQ(stillHeld.made(), 1U);
  ScriptedCreationLock free(0, Attempt::succeeded);
  EXPECT_TRUE(acquireCreationLock(budget, [&] { return free(); }));
  EXPECT_EQ(free.made(), 1U);
}

}  // namespace
}  // namespace zemcom::platform
