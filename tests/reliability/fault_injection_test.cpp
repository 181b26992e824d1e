// Fault injection: a peer over the built library is killed with SIGKILL at each blocking point
// of each side, after a random delay of 0 to 30 ms from the line it prints right before the
// call. The test process survives it (a library instance of its own) and checks that its own
// calls return within their time-outs, that the list lock goes to the next locker, and that a
// restarted peer resumes the exchange with no wake-up lost.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "exchange/command_channel.h"
#include "reliability/fault_support.h"
#include "state/object_names.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPaintCall = "entering HX_StartExternalPaintNow_V01";
constexpr const char* kCompanionPaintCall = "entering TARVEX_PaintFinishedGiveNext_V01";
constexpr const char* kCommandCall = "entering HX_CommandHandler";
constexpr const char* kClickCall = "entering HX_Notify_Click_V02";

struct FaultFigures {
  int hangs = 0;
  int lost = 0;
  int wrong = 0;
  int handovers = 0;
  int handoversWaiting = 0;
  std::chrono::microseconds worstHandover{0};

  void record(const HandoverWatch::Result& r) {
    if (!r.obtained) {
      ++hangs;
      return;
    }
    ++handovers;
    if (r.waitedAtKill) ++handoversWaiting;
    worstHandover = std::max(worstHandover, r.latency);
  }

  void print(const char* what, int kills) const {
    std::printf(
        "[ figures ] fault %s: %d kills injected, %d hangs, %d lost wake-ups, %d wrong answers",
        what, kills, hangs, lost, wrong);
    if (handovers > 0) {
      std::printf("; lock handed over %d times (%d to a locker already waiting), worst %.1f ms",
                  handovers, handoversWaiting, static_cast<double>(worstHandover.count()) / 1000.0);
    }
    std::printf("\n");
  }

  void expectClean() const {
    EXPECT_EQ(hangs, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(worstHandover, kLateAllowance) << "the list lock went to the next locker too late";
  }
};

class FaultInjectionTest : public IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    survivor_ = Instance::attach();
    ASSERT_TRUE(survivor_);
  }
  void TearDown() override {
    survivor_.reset();
    IsolatedObjects::TearDown();
  }

  static ChildProcess peer(const std::vector<std::string>& arguments,
                           const std::string& program = FAULT_PEER) {
    return ChildProcess::start(program, arguments);
  }

  // The list lock is never left "not recoverable": it can be taken at once after a death.
  void expectLockUsable() {
    ASSERT_TRUE(survivor_->listMutex().lock(0ms));
    survivor_->listMutex().unlock();
  }

  // Waits until `holder` enters `call` (where it holds the list lock), kills it, records how
  // soon a waiting locker got the lock and checks it is usable. False when the holder hung.
  bool killLockHolderIn(ChildProcess& holder, const std::string& call) {
    if (!holder.waitForLine(call, test::kStartAllowance)) return false;
    HandoverWatch watch(survivor());
    if (!killer_.kill(holder, &watch)) return false;
    figures_.record(watch.finish());
    expectLockUsable();
    return true;
  }

  Instance& survivor() { return *survivor_; }
  StatusBlock& block() { return survivor_->block(); }

  std::unique_ptr<Instance> survivor_;
  RandomKiller killer_;
  FaultFigures figures_;
};

// Reads lines up to one that starts with `prefix`; the rest of that line, or nothing.
std::optional<std::string> lineAfter(ChildProcess& child, const std::string& prefix,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = FaultClock::now() + timeout;
  while (FaultClock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - FaultClock::now());
    auto line = child.readLine(std::max(left, 1ms));
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
  }
  return std::nullopt;
}

TEST_F(FaultInjectionTest, HostKilledInItsPaintWaitHandsTheLockOnAndARestartedHostPaints) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  const int repetitions = faultRepetitions(12);
  for (int rep = 0; rep < repetitions; ++rep) {
    // The host's paint call holds the list lock while it waits up to 6000 ms for a companion.
    storeShared(block().companionWaiting, std::uint8_t{1});
    ChildProcess host = peer({"host-paint", "0"});
    if (!killLockHolderIn(host, kPaintCall)) {
      ++figures_.hangs;
      break;
    }

    SurvivorCompanion companion(survivor());
    ASSERT_TRUE(companion.waiting(5000ms));
    ChildProcess restarted = peer({"host-paint", "3"});
    for (int k = 1; k <= 3; ++k) {
      const auto ms = lineAfter(restarted, "frame " + std::to_string(k) + " ", 8000ms);
      if (!ms) {
        ++figures_.hangs;
        break;
      }
      // A frame that waited out its time was never answered: the companion missed its turn.
      if (std::stol(*ms) > kLateAllowance.count()) ++figures_.lost;
    }
    const auto deadline = FaultClock::now() + kLateAllowance;
    while (companion.lastFrame() != 1003 && FaultClock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (companion.lastFrame() != 1003) ++figures_.lost;
    EXPECT_EQ(restarted.wait(5000ms), 0);
  }
  figures_.print("host paint wait", killer_.kills());
  figures_.expectClean();
  EXPECT_EQ(killer_.kills(), repetitions);
}

TEST_F(FaultInjectionTest, CompanionKilledInItsPaintWaitCostsOneTimeOutAndNoLaterTurn) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  PaintInfo frame{};
  {
    ChildProcess companion = peer({"companion-paint"});
    ASSERT_TRUE(companion.waitForLine(kCompanionPaintCall, test::kStartAllowance));
    ASSERT_TRUE(test::awaitChildKernelWait(static_cast<std::uint64_t>(companion.pid()), 5000ms));
    ASSERT_TRUE(killer_.kill(companion));
  }
  // Nobody answers now: the host waits out its 6000 ms once, and no longer.
  const std::int32_t before = loadShared(block().changeCounter);
  const auto start = FaultClock::now();
  paint::hostPaint(survivor(), &frame);
  const auto took = elapsedSince(start);
  EXPECT_GE(took, 6000ms);
  EXPECT_LE(took, 6000ms + kLateAllowance) << "one time-out, not two";
  EXPECT_EQ(loadShared(block().changeCounter), before + 2);
  EXPECT_EQ(loadShared(block().companionWaiting), 0);

  const int repetitions = faultRepetitions(20);
  for (int rep = 0; rep < repetitions; ++rep) {
    ChildProcess companion = peer({"companion-paint"});
    if (!companion.waitForLine(kCompanionPaintCall, test::kStartAllowance) ||
        !test::awaitChildKernelWait(static_cast<std::uint64_t>(companion.pid()), 5000ms)) {
      ++figures_.hangs;
      break;
    }
    std::uint32_t last = 0;
    for (int k = 1; k <= 3; ++k) {
      last = frame.hostPaintValue1 = static_cast<std::uint32_t>(rep * 10 + k);
      const auto paintStart = FaultClock::now();
      paint::hostPaint(survivor(), &frame);
      if (elapsedSince(paintStart) > kLateAllowance) ++figures_.lost;
    }
    // The last frame reached the companion, which is back in its paint call.
    if (!companion.waitForLine("frame " + std::to_string(last), kLateAllowance) ||
        !companion.waitForLine(kCompanionPaintCall, kLateAllowance)) {
      ++figures_.lost;
    }
    if (!killer_.kill(companion)) ++figures_.hangs;
  }
  figures_.print("companion paint wait", killer_.kills());
  figures_.expectClean();
}

TEST_F(FaultInjectionTest, HostKilledInCommandHandlerCostsOneRequestTimeOutAndNoLaterCommand) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  {
    ChildProcess host = peer({"host-commands"});
    ASSERT_TRUE(host.waitForLine(kCommandCall, test::kStartAllowance));
    ASSERT_TRUE(test::awaitChildKernelWait(static_cast<std::uint64_t>(host.pid()), 5000ms));
    ASSERT_TRUE(killer_.kill(host));
  }
  // No host serves now: the request gives up after its 5000 ms.
  CoordinateQuery query{};
  std::int32_t answer[2] = {0, 0};
  const auto start = FaultClock::now();
  EXPECT_EQ(commands::getCoordinates(survivor(), query, answer), commands::kNotAnswered);
  EXPECT_GE(elapsedSince(start), 5000ms);
  EXPECT_LE(elapsedSince(start), 5000ms + kLateAllowance) << "one time-out, not two";

  const int repetitions = faultRepetitions(20);
  for (int rep = 0; rep < repetitions; ++rep) {
    ChildProcess host = peer({"host-commands"});
    if (!host.waitForLine(kCommandCall, test::kStartAllowance) ||
        !test::awaitChildKernelWait(static_cast<std::uint64_t>(host.pid()), 5000ms)) {
      ++figures_.hangs;
      break;
    }
    for (int k = 1; k <= 3; ++k) {
      const auto id = static_cast<std::uint32_t>(rep * 10 + k);
      query.words[0] = id;
      const auto requestStart = FaultClock::now();
      const std::int32_t result = commands::getCoordinates(survivor(), query, answer);
      if (result != commands::kAnswered || elapsedSince(requestStart) > kLateAllowance) {
        ++figures_.lost;
      } else if (answer[0] != static_cast<std::int32_t>(id)) {
        ++figures_.wrong;
      }
      // Each command reached the host once and in order; then it waits again.
      if (lineAfter(host, "command ", kLateAllowance) != std::to_string(id)) ++figures_.wrong;
      if (!host.waitForLine(kCommandCall, kLateAllowance)) ++figures_.hangs;
    }
    if (!killer_.kill(host)) ++figures_.hangs;
  }
  figures_.print("host command handler", killer_.kills());
  figures_.expectClean();
}

// The host's command thread, played by the test: answers each command with replyX equal to its
// first query word, after a random delay, and records the order in which commands came.
class SurvivorHost {
 public:
  explicit SurvivorHost(Instance& instance) : instance_(instance), thread_([this] { run(); }) {}
  SurvivorHost(const SurvivorHost&) = delete;
  SurvivorHost& operator=(const SurvivorHost&) = delete;
  ~SurvivorHost() {
    // As host end releases it: a bare signal is no command, and the service waits on.
    stop_.store(true);
    instance_.commandService().announceHostEnd();
    while (!ended_.load()) {
      instance_.handlerStartEvent().set();
      std::this_thread::sleep_for(1ms);
    }
    thread_.join();
  }
  std::vector<std::int32_t> seen() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }
  // True once its command-service call sleeps in its wait for a command.
  [[nodiscard]] bool waiting(std::chrono::milliseconds timeout) const {
    while (threadId_.load() == 0) std::this_thread::yield();
    return test::awaitKernelWait(threadId_.load(), timeout);
  }

 private:
  void run() {
    threadId_.store(test::currentThreadId());
    ReplyArea reply{};
    CommandArea command{};
    RandomKiller timing;
    while (!stop_.load()) {
      commands::serveCommands(instance_, command, reply);
      if (stop_.load()) break;
      std::int32_t id = 0;
      std::memcpy(&id, command.commandTarget.bytes, sizeof id);
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back(id);
      }
      std::this_thread::sleep_for(timing.delay());
      reply.replyX = id;
    }
    ended_.store(true);
  }

  Instance& instance_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::vector<std::int32_t> seen_;
  std::atomic<std::uint64_t> threadId_{0};
  std::thread thread_;
};

// A requester killed just as the host's reply releases it (woken, but dead before it took the
// release) must take that release with it: were it left in the event, the next requester's
// first request would return at once with the dead one's reply, and the next one or two would
// be answered one behind. Such companions are counted as "stale releases"; there must be none.
TEST_F(FaultInjectionTest, CompanionKilledWaitingForItsReplyLeavesTheChannelWorking) {
  SurvivorHost host(survivor());
  ASSERT_TRUE(host.waiting(5000ms));
  const int repetitions = faultRepetitions(20);
  int staleReleases = 0;
  for (int rep = 0; rep < repetitions; ++rep) {
    const std::size_t firstSeen = host.seen().size();
    ChildProcess companion = peer({"companion-request"});
    int wrongHere = 0;
    bool firstAnsweredEarly = false;
    for (int k = 1; k <= 3; ++k) {
      const auto answered = lineAfter(companion, "answered " + std::to_string(k) + " ", 6000ms);
      if (!answered) {
        ++figures_.hangs;
        break;
      }
      std::istringstream words(*answered);
      int result = 0;
      int x = 0;
      words >> result >> x;
      if (result != 1) {
        ++figures_.lost;
      } else if (x != k) {
        ++wrongHere;
        if (k == 1) firstAnsweredEarly = true;
      }
    }
    // Commands of this companion reached the host once each and in order, after any that
    // its dead predecessor left on the way.
    const auto seen = host.seen();
    std::int32_t previous = 0;
    for (std::size_t i = firstSeen; i < seen.size(); ++i) {
      if (previous == 0 && seen[i] != 1) continue;
      if (seen[i] != previous + 1) ++wrongHere;
      previous = seen[i];
    }
    if (firstAnsweredEarly) ++staleReleases;
    if (wrongHere > 0) {
      figures_.wrong += wrongHere;
      ADD_FAILURE() << "companion " << rep << ": answers or commands out of step";
    }
    // Killed 0 to 30 ms after its fourth request began; the host answers each after 0 to 30 ms,
    // so the kill meets a request waiting for its reply, just answered, or just sent.
    if (!companion.waitForLine("entering PLUGIN_GetCoordinates 4", 2000ms) ||
        !killer_.kill(companion)) {
      ++figures_.hangs;
    }
    // The host hands in its reply to the dead requester before the next one starts.
    if (!host.waiting(5000ms)) ++figures_.hangs;
  }
  figures_.print("companion request", killer_.kills());
  std::printf("[ figures ] fault companion request: %d stale releases left by a dead requester\n",
              staleReleases);
  EXPECT_EQ(staleReleases, 0);
  figures_.expectClean();
}

// A companion killed while the host works on its command, and a fresh companion that sends
// its own request before the host answers the dead one's: the late reply must not answer the
// new request, and the new command must reach the host, once, and be answered by its own reply.
TEST_F(FaultInjectionTest, ReplyToAKilledCompanionsCommandAnswersNoOtherRequest) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int32_t> received;
  bool mayReply = false;
  std::atomic<bool> stop{false};
  std::thread hostThread([&] {
    ReplyArea reply{};
    for (;;) {
      CommandArea command{};
      commands::serveCommands(survivor(), command, reply);
      if (stop.load()) return;
      std::int32_t id = 0;
      std::memcpy(&id, command.commandTarget.bytes, sizeof id);
      std::unique_lock lock(mutex);
      received.push_back(id);
      changed.notify_all();
      // The dead companion's command is answered only once the test says so.
      if (id == 1) changed.wait(lock, [&] { return mayReply; });
      reply = ReplyArea{};
      reply.replyX = id;
    }
  });
  const auto receivedSoFar = [&] {
    const std::lock_guard lock(mutex);
    return received;
  };
  {
    ChildProcess first = peer({"companion-request", "1"});
    ASSERT_TRUE(first.waitForLine("entering PLUGIN_GetCoordinates 1", test::kStartAllowance));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::kStartAllowance, [&] { return !received.empty(); }));
    lock.unlock();
    first.kill(SIGKILL);
    ASSERT_EQ(first.wait(5000ms), 128 + SIGKILL);
  }
  ChildProcess second = peer({"companion-request", "101"});
  ASSERT_TRUE(second.waitForLine("entering PLUGIN_GetCoordinates 101", test::kStartAllowance));
  ASSERT_TRUE(test::awaitChildKernelWait(static_cast<std::uint64_t>(second.pid()), 5000ms))
      << "the new request waits for its reply";
  {
    const std::lock_guard lock(mutex);
    mayReply = true;
  }
  changed.notify_all();
  const auto answered = lineAfter(second, "answered 101 ", kStartAllowance);
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, "1 101") << "answered, by the reply to its own command";
  ASSERT_TRUE(second.waitForLine("entering PLUGIN_GetCoordinates 102", kLateAllowance));
  second.kill(SIGKILL);
  second.wait(5000ms);
  const auto seen = receivedSoFar();
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 101) << "the new command reached the host, after the dead one's";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 101), 1) << "and once";
  stop.store(true);
  survivor().commandService().announceHostEnd();
  survivor().handlerStartEvent().set();
  hostThread.join();
}

// The host's click notice runs the launcher while it holds the list lock; with no companion
// anywhere, the launcher walks the whole folder of the host's executable, twice. A copy of the
// peer lives in a folder with a large tree, so the walk lasts well beyond the kill.
class ClickDuringLaunchTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testDir()) / "host";
    fs::create_directories(folder / "tree");
    for (int i = 0; i < 40; ++i) {
      for (int j = 0; j < 100; ++j) {
        fs::create_directories(folder / "tree" / ("d" + std::to_string(i)) /
                               ("e" + std::to_string(j)));
      }
    }
    hostCopy_ = (folder / "fault_peer").string();
    fs::copy_file(FAULT_PEER, hostCopy_);
    fs::permissions(hostCopy_, fs::perms::owner_all);
  }
  std::string hostCopy_;
};

TEST_F(ClickDuringLaunchTest, HostKilledInAClickNoticeDuringALaunchHandsTheLockOn) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  const int repetitions = faultRepetitions(10);
  std::chrono::milliseconds longestClick{0};
  for (int rep = 0; rep < repetitions; ++rep) {
    ChildProcess host = peer({"host-click", "0"}, hostCopy_);
    if (!killLockHolderIn(host, kClickCall)) {
      ++figures_.hangs;
      break;
    }

    // A restarted host's notice goes through and wakes the companion.
    SurvivorCompanion companion(survivor());
    ASSERT_TRUE(companion.waiting(5000ms));
    const std::int32_t x = 100 + rep;
    ChildProcess restarted = peer({"host-click", std::to_string(x)}, hostCopy_);
    const auto clickStart = FaultClock::now();
    if (!restarted.waitForLine(kClickCall, test::kStartAllowance) ||
        !restarted.waitForLine("clicked", 10000ms)) {
      ++figures_.hangs;
      break;
    }
    longestClick = std::max(longestClick, elapsedSince(clickStart));
    const auto deadline = FaultClock::now() + kLateAllowance;
    while (companion.lastClickX() != x && FaultClock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (companion.lastClickX() != x) ++figures_.lost;
    restarted.closeInput();
    EXPECT_EQ(restarted.wait(5000ms), 0);
  }
  figures_.print("click notice during a launch", killer_.kills());
  std::printf("[ figures ] fault click notice during a launch: a whole notice took up to %lld ms\n",
              static_cast<long long>(longestClick.count()));
  figures_.expectClean();
  EXPECT_EQ(killer_.kills(), repetitions);
}

// Many processes attach at once to a fresh objects directory, and some are killed while they
// attach. Whoever reads the block sees its start values (or a later peer's volume), never a
// block without them; and once every process is gone, the next load gets a new block.
class AttachRaceTest : public IsolatedObjects {};

TEST_F(AttachRaceTest, FirstAttachRaceNeverShowsABlockWithoutItsStartValues) {
  constexpr int kPeers = 16;
  const int rounds = faultRepetitions(16);
  RandomKiller timing;
  std::mt19937 coin(std::random_device{}());
  int attaches = 0;
  int killedEarly = 0;
  int halfInitialised = 0;
  int staleAfterAllGone = 0;
  int hangs = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string dir = testDir() + "/round" + std::to_string(round);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::setenv("ZEMCOM_OBJECTS_DIR", (dir + "/zemcom").c_str(), 1), 0);

    std::vector<ChildProcess> peers;
    for (int i = 0; i < kPeers; ++i) peers.push_back(ChildProcess::start(FAULT_PEER, {"attach"}));
    // About half are killed 0 to 5 ms after their start, many of them in the middle of attach.
    std::vector<bool> killed(kPeers, false);
    std::this_thread::sleep_for(timing.delay() / 6);
    for (int i = 0; i < kPeers; ++i) {
      if (coin() % 2 == 0) {
        peers[static_cast<std::size_t>(i)].kill(SIGKILL);
        killed[static_cast<std::size_t>(i)] = true;
        ++killedEarly;
      }
    }
    for (int i = 0; i < kPeers; ++i) {
      auto& p = peers[static_cast<std::size_t>(i)];
      const auto line = p.readLine(killed[static_cast<std::size_t>(i)] ? 200ms : 10000ms);
      if (!line) {
        if (!killed[static_cast<std::size_t>(i)]) ++hangs;
        continue;
      }
      ++attaches;
      long version = 0;
      long volume = 0;
      if (std::sscanf(line->c_str(), "block %ld %ld", &version, &volume) != 2 ||
          version != ZEM_MODULE_VERSION || (volume != -1 && volume != 7)) {
        ++halfInitialised;
        ADD_FAILURE() << "round " << round << ": " << *line;
      }
    }
    for (auto& p : peers) {
      p.kill(SIGKILL);
      p.wait(5000ms);
    }
    // Everyone is gone: the next load creates the block afresh.
    ChildProcess next = ChildProcess::start(FAULT_PEER, {"attach"});
    const auto line = next.readLine(10000ms);
    if (!line) {
      ++hangs;
    } else if (*line != "block " + std::to_string(ZEM_MODULE_VERSION) + " -1") {
      ++staleAfterAllGone;
      ADD_FAILURE() << "round " << round << " after all were gone: " << *line;
    }
    next.closeInput();
    EXPECT_EQ(next.wait(5000ms), 0);
  }
  ASSERT_EQ(::setenv("ZEMCOM_OBJECTS_DIR", objectsDir().c_str(), 1), 0);
  std::printf(
      "[ figures ] attach race: %d rounds of %d peers, %d peers killed while starting, %d block "
      "copies read, %d half-initialised blocks, %d old blocks after all were gone, %d hangs\n",
      rounds, kPeers, killedEarly, attaches, halfInitialised, staleAfterAllGone, hangs);
  EXPECT_EQ(halfInitialised, 0);
  EXPECT_EQ(staleAfterAllGone, 0);
  EXPECT_EQ(hangs, 0);
}

}  // namespace
}  // namespace zemcom::test
