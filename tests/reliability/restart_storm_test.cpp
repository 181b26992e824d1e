// The restart storm: a host and a companion run the whole exchange at full rate (frames, taps,
// requests) while one of them, chosen at random, is killed with SIGKILL at a random moment and
// started again, over and over for a bounded time (8 s, times ZEMCOM_RELIABILITY_SCALE).
//
// Across all of it: no request is answered with the reply to another, no command is served
// twice, and no operation waits longer than it takes on a loaded machine (1 s is counted, 3 s
// fails) unless a kill fell inside it (the one wait in progress at a kill may run out its own
// time-out).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "reliability/reliability_scale.h"
#include "reliability/resilience_support.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

// An operation over 1 s is counted; one over the allowance, with no kill inside it, is a stall.
constexpr std::int64_t kSlowUs = 1'000'000;
constexpr std::int64_t kStallUs = kLateAllowance.count() * 1000;

class RestartStormTest : public IsolatedObjects {};

TEST_F(RestartStormTest, RandomKillsAndRestartsLoseNothingAndInventNothing) {
  // A peer killed while it waits on an event or holds the list lock is seen dead through its
  // robust list only.
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  const auto duration = std::chrono::seconds(8) * reliabilityScale();
  std::mt19937 random(std::random_device{}());
  std::unique_ptr<Peer> peers[2] = {std::make_unique<Peer>(RESILIENCE_PEER, Side::host),
                                    std::make_unique<Peer>(RESILIENCE_PEER, Side::companion)};
  for (auto& peer : peers) ASSERT_TRUE(peer->awaitReady(test::kStartAllowance));

  std::vector<PeerLines> gone;
  // From each kill to the moment its replacement is running: the peer is away meanwhile.
  struct Away {
    std::int64_t from;
    std::int64_t until;
  };
  std::vector<Away> kills;
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 300)(random)));
    std::unique_ptr<Peer>& victim = peers[std::uniform_int_distribution<int>(0, 1)(random)];
    const Side side = victim->side();
    const std::int64_t killedAt = nowMicroseconds();
    victim->process().kill(9);
    ASSERT_EQ(victim->process().wait(5000ms), 128 + 9);
    gone.push_back(victim->lines());
    victim = std::make_unique<Peer>(RESILIENCE_PEER, side);
    ASSERT_TRUE(victim->awaitReady(test::kStartAllowance));
    kills.push_back({killedAt, nowMicroseconds()});
  }
  // The survivors finish what they were doing when the last kill came.
  std::this_thread::sleep_for(6500ms);
  for (auto& peer : peers) gone.push_back(peer->lines());

  Verdict verdict;
  verdict.add(gone);
  // An operation that a kill fell inside, or that waited while its peer was away, may run out
  // its own time-out: that is the wait in progress at a kill.
  const auto killInside = [&](std::int64_t start, std::int64_t took) {
    for (const Away& away : kills) {
      if (away.from <= start + took && away.until >= start) return true;
    }
    return false;
  };
  std::int64_t longestAway = 0;
  for (const Away& away : kills) longestAway = std::max(longestAway, away.until - away.from);
  int stalls = 0;
  int slow = 0;
  int waitsAtAKill = 0;
  std::size_t paints = 0;
  std::size_t requests = 0;
  std::size_t answered = 0;
  for (const PeerLines& lines : gone) {
    paints += lines.paints.size();
    requests += lines.requests.size();
    const auto judge = [&](std::int64_t start, std::int64_t took) {
      if (took <= kSlowUs) return;
      if (killInside(start, took)) {
        ++waitsAtAKill;
      } else {
        ++slow;
        if (took > kStallUs) {
          ++stalls;
          std::printf("stall: an operation of %lld ms from %lld us, with no kill inside\n",
                      static_cast<long long>(took / 1000), static_cast<long long>(start));
        }
      }
    };
    for (const PaintCall& call : lines.paints) judge(call.start, call.took);
    for (const Request& request : lines.requests) {
      if (request.answered()) ++answered;
      judge(request.start, request.took);
    }
  }
  std::printf(
      "[ figures ] restart storm: %zu kills in %lld s, %zu paint calls, %zu requests (%zu "
      "answered); false answers %d, duplicated commands %d, operations over 1 s %d (over %lld "
      "ms: %d), waits in progress at a kill %d; a replacement was running %.0f ms after its kill "
      "at the latest\n",
      kills.size(), static_cast<long long>(duration.count()), paints, requests, answered,
      verdict.falseAnswers, verdict.duplicatedCommands, slow,
      static_cast<long long>(kLateAllowance.count()), stalls, waitsAtAKill,
      static_cast<double>(longestAway) / 1000.0);
  EXPECT_EQ(verdict.falseAnswers, 0);
  EXPECT_EQ(verdict.duplicatedCommands, 0);
  EXPECT_EQ(stalls, 0);
  EXPECT_GT(kills.size(), 10U);
  EXPECT_GT(answered, requests / 2) << "the exchange went on between the kills";
}

}  // namespace
}  // namespace zemcom::test
