// A process killed between any two steps of an event or mutex operation. The victim is a forked
// child over the library variant with kill points, armed to end itself with SIGKILL at one
// step; the survivor is the test process. After every kill the survivor's next operations must
// behave as if the victim had never been there: a set reaches a live waiter at once, a set with
// nobody waiting stays pending exactly once, and the mutex can be taken at once. A victim that
// is stopped at a step instead, holding what it holds there, costs the others no more than
// their own time-outs.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <random>
#include <thread>
#include <utility>

#include "platform/kill_points.h"
#include "platform/linux/object_memory.h"
#include "platform/platform.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;
using killpoints::KillPoint;
using Clock = std::chrono::steady_clock;

// A lost wake-up costs a whole time-out (8000 ms here); anything less is a loaded machine.
constexpr auto kPrompt = test::kLateAllowance;

std::string nameOf(KillPoint point) {
  return std::string(killpoints::kKillPointNames[static_cast<std::size_t>(point)]);
}

class StepKillTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    ns_ = ObjectNamespace::openDefault();
    ASSERT_TRUE(ns_);
    event_ = Event::open(*ns_, "Victim");
    mutex_ = NamedMutex::open(*ns_, "VictimLock");
    ASSERT_TRUE(event_ && mutex_);
  }

  // Runs `victim` over the test's event and mutex in a forked child that `arm` has armed first
  // (the point was not on the way when it ends with 0); the child's status as waitpid() gives
  // it with `options`.
  template <typename Arm, typename Victim>
  static std::pair<pid_t, int> runArmed(Arm arm, Victim victim, int options) {
    const pid_t child = ::fork();
    if (child == 0) {
      auto ns = ObjectNamespace::openDefault();
      auto event = Event::open(*ns, "Victim");
      auto mutex = NamedMutex::open(*ns, "VictimLock");
      arm();
      victim(*event, *mutex);
      ::_exit(0);
    }
    return {child, statusOf(child, options)};
  }

  static int statusOf(pid_t child, int options) {
    int status = 0;
    while (::waitpid(child, &status, options) < 0 && errno == EINTR) {
    }
    return status;
  }

  // Runs `victim` in a forked child armed to die at `point`; true when it died there.
  template <typename Victim>
  bool killedAt(KillPoint point, Victim victim) {
    const int status = runArmed([point] { killpoints::arm(point, 1); }, victim, 0).second;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Runs `victim` in a forked child armed to stop itself at `point`; the child, stopped there,
  // or 0 when it ended without reaching the point.
  template <typename Victim>
  pid_t stoppedAt(KillPoint point, Victim victim) {
    const auto [child, status] =
        runArmed([point] { killpoints::armStop(point, 1); }, victim, WUNTRACED);
    return WIFSTOPPED(status) ? child : 0;
  }

  // Continues a stopped child and waits for its end: its exit code, or -1 for a signal.
  static int continueAndReap(pid_t child) {
    ::kill(child, SIGCONT);
    const int status = statusOf(child, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A waiter on a thread of its own; gives its result and how long it waited.
  struct Waiter {
    std::future<std::pair<WaitResult, Clock::duration>> outcome;
    std::atomic<std::uint64_t> tid{0};
  };
  void startWaiter(Waiter& waiter) {
    waiter.outcome = std::async(std::launch::async, [this, &waiter] {
      waiter.tid = test::currentThreadId();
      const auto start = Clock::now();
      const WaitResult result = event_->wait(8000ms);
      return std::make_pair(result, Clock::now() - start);
    });
  }

  // A live waiter that a set reaches at once, then a set that stays pending for one wait.
  void expectEventWorksOn() {
    Waiter waiter;
    startWaiter(waiter);
    // The set comes once the waiter sleeps in the kernel, so it has to find the waiter's slot;
    // a stall shows as a wait that ends only after its 8000 ms.
    ASSERT_TRUE(sleepsInTheKernel(waiter));
    event_->set();
    const auto [result, waited] = waiter.outcome.get();
    EXPECT_EQ(result, WaitResult::signalled);
    EXPECT_LT(waited, kPrompt) << "a later set did not reach the live waiter";
    EXPECT_EQ(event_->wait(0ms), WaitResult::timeout) << "no signal left over";
    event_->set();
    EXPECT_EQ(event_->wait(0ms), WaitResult::signalled);
    EXPECT_EQ(event_->wait(0ms), WaitResult::timeout);
  }

  // The event's shared state as a peer sees it: the file, mapped. Its words begin after the
  // file's header; the first of them is the event's header, whose upper half marks the slots
  // that hold a waiter.
  struct Mapped {
    explicit Mapped(const std::string& path) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
      words = static_cast<std::uint32_t*>(
          ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      ::close(fd);
    }
    ~Mapped() { ::munmap(words, size); }
    std::uint32_t* words;
    std::size_t size;
  };

  static bool sleepsInTheKernel(const Waiter& waiter) {
    while (waiter.tid.load() == 0) std::this_thread::sleep_for(1ms);
    return test::awaitKernelWait(waiter.tid.load(), 5000ms);
  }

  // Writes `garbage` into every word that holds the waiting state and wakes it; gives how many.
  int scribbleWaitingWords(std::uint32_t garbage) {
    const Mapped event(objectsDir() + "/Victim");
    int count = 0;
    const std::size_t first = linux_os::kObjectFileHeaderSize / sizeof(std::uint32_t) + 1;
    for (std::size_t i = first; i < event.size / sizeof(std::uint32_t); ++i) {
      std::atomic_ref<std::uint32_t> word(event.words[i]);
      if (word.load() != 1) continue;
      word.store(garbage);
      ::syscall(SYS_futex, &event.words[i], FUTEX_WAKE, 1, nullptr, nullptr, 0);
      ++count;
    }
    return count;
  }

  std::optional<ObjectNamespace> ns_;
  std::optional<Event> event_;
  std::optional<NamedMutex> mutex_;
};

TEST_F(StepKillTest, WaiterKilledAtAnyStepLeavesNoStall) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  for (const KillPoint point :
       {KillPoint::eventWaitEnter, KillPoint::eventWaitOwnsSlot, KillPoint::eventWaitLocked,
        KillPoint::eventWaitMarked, KillPoint::eventWaitCounted, KillPoint::eventWaitWoken,
        KillPoint::eventWaitGaveUp, KillPoint::eventWaitUncounted}) {
    SCOPED_TRACE(nameOf(point));
    // A short wait that times out passes every step of the wait.
    ASSERT_TRUE(killedAt(point, [](Event& event, NamedMutex&) { event.wait(100ms); }));
    expectEventWorksOn();
  }
}

TEST_F(StepKillTest, SetterKilledAtAnyStepLeavesNoStall) {
  struct Case {
    KillPoint point;
    bool withWaiter;
  };
  // A set with nobody waiting passes only its first two steps; one with a waiter hands the
  // signal over under the slot's lock.
  for (const Case step :
       {Case{KillPoint::eventSetEnter, true}, Case{KillPoint::eventSetSignalled, true},
        Case{KillPoint::eventSetSignalled, false}, Case{KillPoint::eventSetLocked, true},
        Case{KillPoint::eventSetTaken, true}, Case{KillPoint::eventSetWoken, true}}) {
    SCOPED_TRACE(nameOf(step.point) + (step.withWaiter ? " with a waiter" : " alone"));
    Waiter waiter;
    if (step.withWaiter) {
      startWaiter(waiter);
      // The victim's set must find the waiter in its slot: until then, sets would leave the
      // event signalled and never pass the release.
      ASSERT_TRUE(sleepsInTheKernel(waiter));
    }
    ASSERT_TRUE(killedAt(step.point, [](Event& event, NamedMutex&) { event.set(); }));
    if (step.withWaiter) {
      // The victim died before or after its release; either way a set of ours ends the wait at
      // once (a second signal, if the victim's came through, stays pending and is dropped).
      const auto start = Clock::now();
      event_->set();
      EXPECT_EQ(waiter.outcome.get().first, WaitResult::signalled);
      EXPECT_LT(Clock::now() - start, kPrompt) << "the waiter slept through a set";
      event_->reset();
    } else {
      EXPECT_EQ(event_->wait(0ms), WaitResult::signalled) << "the set was complete";
    }
    expectEventWorksOn();
  }
}

TEST_F(StepKillTest, ResetKilledAtAnyStepLeavesTheEventAsBeforeOrReset) {
  event_->set();
  ASSERT_TRUE(
      killedAt(KillPoint::eventResetEnter, [](Event& event, NamedMutex&) { event.reset(); }));
  EXPECT_EQ(event_->wait(0ms), WaitResult::signalled) << "the reset never happened";
  expectEventWorksOn();
  event_->set();
  ASSERT_TRUE(
      killedAt(KillPoint::eventResetDropped, [](Event& event, NamedMutex&) { event.reset(); }));
  EXPECT_EQ(event_->wait(0ms), WaitResult::timeout) << "the reset was complete";
  expectEventWorksOn();
}

TEST_F(StepKillTest, MutexHolderKilledAtAnyStepHandsTheMutexOn) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  for (const KillPoint point : {KillPoint::mutexLockEnter, KillPoint::mutexLocked,
                                KillPoint::mutexUnlockEnter, KillPoint::mutexUnlocked}) {
    SCOPED_TRACE(nameOf(point));
    ASSERT_TRUE(killedAt(point, [](Event&, NamedMutex& mutex) {
      if (mutex.lock(1000ms)) mutex.unlock();
    }));
    const auto start = Clock::now();
    ASSERT_TRUE(mutex_->lock(5000ms));
    EXPECT_LT(Clock::now() - start, kPrompt);
    mutex_->unlock();
    EXPECT_TRUE(mutex_->lock(0ms)) << "and it stays usable";
    mutex_->unlock();
  }
}

// Set and wait racing at every step: at each kill point, threads are held up at random, so
// that a set meets its waiter in every phase of taking its slot, sleeping and leaving it. No
// wait may run out its time: each set must reach the waiter that the ping-pong has waiting.
TEST_F(StepKillTest, JitteredPingPongLosesNoWakeUp) {
  auto pong = Event::open(*ns_, "VictimPong");
  ASSERT_TRUE(pong);
  killpoints::jitter(300);
  constexpr int kRounds = 4000;
  std::atomic<int> lost{0};
  std::thread echo([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (event_->wait(2000ms) != WaitResult::signalled) ++lost;
      pong->set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    event_->set();
    if (pong->wait(2000ms) != WaitResult::signalled) ++lost;
  }
  echo.join();
  killpoints::jitter(0);
  EXPECT_EQ(lost.load(), 0);
}

// A peer's garbage in a waiter's word, followed by a wake-up, costs at most a spurious
// wake-up: the waiter sleeps on, it does not spin.
TEST_F(StepKillTest, GarbageInAWaitersWordCostsNoSpin) {
  std::atomic<std::int64_t> processorNs{0};
  Waiter sleeper;
  auto waiter = std::async(std::launch::async, [&] {
    sleeper.tid = test::currentThreadId();
    timespec before{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    const WaitResult result = event_->wait(2000ms);
    timespec after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    processorNs = (std::int64_t{after.tv_sec} - before.tv_sec) * 1'000'000'000 +
                  (after.tv_nsec - before.tv_nsec);
    return result;
  });
  ASSERT_TRUE(sleepsInTheKernel(sleeper));
  // Every word of the event that holds the "waiting" state gets a value of no meaning, and
  // every such word is woken, as a hostile peer of the same user could do.
  const int scribbled = scribbleWaitingWords(0x40);
  EXPECT_GE(scribbled, 1);
  waiter.get();
  EXPECT_LT(processorNs.load(), 200'000'000L) << "the waiter spun on the garbage";
  expectEventWorksOn();
}

// The processor time a thread has used, in nanoseconds.
std::int64_t threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A peer of the same user writing garbage into the event's words, one write every 100 µs
// (each followed by a wake-up of that word), into the header and every slot's word, while a
// thread waits in a loop and another sets: nothing crashes or hangs, neither thread spins while
// the garbage flows nor after it stopped with the garbage left in place (waits of 2000 ms, a set
// every 20 ms: a few milliseconds of processor time a second, against most of a second for a
// waiter that spins until the next set), and after one reset, which drops a signal the garbage may
// have left, the event works as before. The slots' mutexes are the kernel's words and are not
// written (docs/behaviour-differences.md).
TEST_F(StepKillTest, GarbageFlowingIntoTheEventsWordsCostsNoSpinAndTheEventWorksOn) {
  const Mapped event(objectsDir() + "/Victim");
  // The event's words as its format lays them out (src/platform/linux/event.cpp): the header,
  // then sixteen slots, each a word and two process-shared mutexes.
  struct Slot {
    std::uint32_t word;
    pthread_mutex_t owner;
    pthread_mutex_t releaseLock;
  };
  struct Words {
    std::uint32_t header;
    Slot slots[16];
  };
  auto* words = reinterpret_cast<Words*>(reinterpret_cast<unsigned char*>(event.words) +
                                         linux_os::kObjectFileHeaderSize);
  ASSERT_LE(linux_os::kObjectFileHeaderSize + sizeof(Words), event.size);

  // Each thread's processor time in the phase that `phase` names (0: the garbage flows, 1: it
  // stopped), measured by the thread itself.
  std::atomic<int> phase{0};
  std::atomic<bool> stop{false};
  struct PhaseTimes {
    std::atomic<std::int64_t> ns[2] = {0, 0};
  };
  PhaseTimes waiterTimes;
  PhaseTimes setterTimes;
  const auto loop = [&](auto step, PhaseTimes& times) {
    int current = 0;
    std::int64_t from = threadCpuNs();
    while (!stop.load()) {
      if (phase.load() != current) {
        const std::int64_t now = threadCpuNs();
        times.ns[current] = now - from;
        from = now;
        current = phase.load();
      }
      step();
    }
    times.ns[current] = threadCpuNs() - from;
  };
  std::thread waiter([&] { loop([&] { event_->wait(2000ms); }, waiterTimes); });
  std::thread setter([&] {
    loop(
        [&] {
          event_->set();
          std::this_thread::sleep_for(20ms);
        },
        setterTimes);
  });

  std::minstd_rand random(20261219);
  constexpr std::uint32_t kValues[] = {0, 1, 2, 3, 4, 5, 8, 9, 0x10000, 0xFFFF0001, 0xFFFFFFFF};
  const auto garbage = [&] {
    const auto pick = static_cast<std::uint32_t>(random());
    return pick % 3 == 0 ? static_cast<std::uint32_t>(random())
                         : kValues[pick % std::size(kValues)];
  };
  long writes = 0;
  for (const auto until = Clock::now() + 1000ms; Clock::now() < until; ++writes) {
    const std::size_t at = random() % 17;
    std::uint32_t* word = at == 16 ? &words->header : &words->slots[at].word;
    std::atomic_ref<std::uint32_t>(*word).store(garbage());
    ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    std::this_thread::sleep_for(100us);
  }
  // The garbage stays where it is; the threads go on without more of it for a second.
  phase = 1;
  std::this_thread::sleep_for(1000ms);
  stop = true;
  event_->set();  // ends the waiter's last wait
  waiter.join();
  setter.join();
  std::printf(
      "[ figures ] event garbage: %ld writes in 1 s; processor time while it flowed: waiter "
      "%.1f ms, setter %.1f ms; in the second after it: waiter %.1f ms, setter %.1f ms\n",
      writes, static_cast<double>(waiterTimes.ns[0].load()) / 1e6,
      static_cast<double>(setterTimes.ns[0].load()) / 1e6,
      static_cast<double>(waiterTimes.ns[1].load()) / 1e6,
      static_cast<double>(setterTimes.ns[1].load()) / 1e6);
  EXPECT_GT(writes, 500);
  // Sleeping, each thread takes a few milliseconds of its phase's second (5 to 10 here, a
  // sanitizer some more); a waiter that spins on its word until the next set took 140 ms when
  // its clearing of the nudge was taken out, a spin that never ends the whole second.
  constexpr std::int64_t kSpin = 100'000'000;
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p == 0 ? "while the garbage flowed" : "after it, left in place");
    EXPECT_LT(waiterTimes.ns[p].load(), kSpin) << "the waiter spun";
    EXPECT_LT(setterTimes.ns[p].load(), kSpin) << "the setter spun";
  }
  event_->reset();
  expectEventWorksOn();
}

// A process stopped (SIGSTOP, a debugger) between two steps, holding what it holds there, and
// continued later. Stopped in a set while it holds the release lock of the waiter's slot, it
// must cost nobody else a wait: a set of another process gets round it at once (it nudges the
// waiter to take the signal from the header), and once continued the stopped set ends as
// usual and the event works on.
TEST_F(StepKillTest, SetterStoppedHoldingASlotIsGotRoundByTheNextSet) {
  for (const KillPoint point : {KillPoint::eventSetLocked, KillPoint::eventSetTaken}) {
    SCOPED_TRACE(nameOf(point));
    Waiter waiter;
    startWaiter(waiter);
    ASSERT_TRUE(sleepsInTheKernel(waiter));
    const pid_t child = stoppedAt(point, [](Event& event, NamedMutex&) { event.set(); });
    ASSERT_GT(child, 0) << "the set did not stop at the step";
    const auto start = Clock::now();
    event_->set();
    const auto setTook = Clock::now() - start;
    const auto [result, waited] = waiter.outcome.get();
    EXPECT_EQ(result, WaitResult::signalled);
    EXPECT_LT(Clock::now() - start, kPrompt) << "the waiter waited for the stopped setter";
    EXPECT_LT(setTook, kPrompt) << "the set waited for the stopped setter";
    EXPECT_EQ(continueAndReap(child), 0) << "the stopped set ended as usual once continued";
    event_->reset();
    expectEventWorksOn();
  }
}

// Stopped holding the mutex: another locker's timed lock ends at its time (not earlier, and
// not for good), and takes the mutex at once when the holder is continued and lets go.
TEST_F(StepKillTest, MutexHolderStoppedCostsOthersTheirTimeOutOnly) {
  const pid_t child = stoppedAt(KillPoint::mutexLocked, [](Event&, NamedMutex& mutex) {
    if (mutex.lock(1000ms)) mutex.unlock();
  });
  ASSERT_GT(child, 0) << "the lock did not stop at the step";
  const auto start = Clock::now();
  EXPECT_FALSE(mutex_->lock(200ms)) << "the stopped holder still holds it";
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 200ms + kPrompt);
  EXPECT_EQ(continueAndReap(child), 0);
  const auto again = Clock::now();
  ASSERT_TRUE(mutex_->lock(5000ms));
  EXPECT_LT(Clock::now() - again, kPrompt);
  mutex_->unlock();
}

}  // namespace
}  // namespace zemcom::platform
