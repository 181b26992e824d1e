// The soak: a host and a companion written the way integrators write them (soak_peer), as real
// processes over the built library. The host draws back to back and at 30 to 1000 frames/s
// while its user interface switches the green state every 1 to 2 ms and taps POIs and the bare
// map, a position thread reports positions and a command thread serves; the companion takes
// every turn with random drawing times and sends every request kind, each carrying a key its
// reply is derived from.
//
// A wait that runs out its time-out between two live peers is a failure (a paint call of the
// host or of the companion, a request), and so is an answer that is not the one for its
// command, or a command served twice. The kill storm does the same while the companion, and
// sometimes the host, is killed at random and started again: only a wait that overlaps the
// absence of its peer is excused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/line_reading_peer.h"
#include "reliability/reliability_scale.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

// The library's own limits: the host's wait for the companion's drawing, and each of the
// companion's timed waits for the host's next frame (its wait has no limit, renewed at this).
constexpr std::int64_t kHostPaintTimeoutUs = 6'000'000;
constexpr std::int64_t kCompanionRenewalUs = 6'222'000;

struct Timed {
  std::string what;
  std::int64_t start;
  std::int64_t took;
};

// One word for a command: the key's generation, its cycle and the code (a code is below 16, and
// no run reaches 2^28 cycles of one companion). Kept as one word so that a long soak's millions
// of commands are judged by sorting, not in a tree of nodes.
std::uint64_t commandId(std::uint32_t code, std::uint64_t key) {
  const std::uint64_t generation = key & 0xFFFFFFFF00000000ULL;
  const std::uint64_t cycle = key & 0x0FFFFFFFULL;
  return generation | (cycle << 4U) | (code & 0xFU);
}

// What one soak peer has printed so far.
struct SoakLines {
  bool ready = false;
  bool done = false;
  std::map<std::string, long long> tally;
  std::vector<Timed> slow;
  std::vector<Timed> timeouts;
  std::vector<std::string> falseAnswers;
  std::vector<std::uint64_t> served;  // commandId() of each command served
  int mixed = 0;

  [[nodiscard]] long long at(const std::string& key) const {
    const auto found = tally.find(key);
    return found == tally.end() ? 0 : found->second;
  }
};

// Adds one line of a soak peer to what it has printed.
void parseSoakLine(SoakLines& lines, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "ready") {
    lines.ready = true;
  } else if (word == "done") {
    lines.done = true;
  } else if (word == "tally") {
    std::string key;
    long long value = 0;
    while (in >> key >> value) lines.tally[key] = value;
  } else if (word == "slow" || word == "timeout") {
    Timed timed{};
    in >> timed.what >> timed.start >> timed.took;
    (word == "slow" ? lines.slow : lines.timeouts).push_back(timed);
  } else if (word == "false") {
    lines.falseAnswers.push_back(line);
  } else if (word == "served") {
    std::uint32_t code = 0;
    std::uint64_t key = 0;
    in >> code >> key;
    lines.served.push_back(commandId(code, key));
  } else if (word == "mixed") {
    ++lines.mixed;
    std::printf("%s\n", line.c_str());
  }
}

// A soak peer, its lines read on a thread of its own.
class SoakPeer : public LineReadingPeer<SoakLines> {
 public:
  explicit SoakPeer(const std::vector<std::string>& arguments)
      : LineReadingPeer(SOAK_PEER, arguments, parseSoakLine) {}

  // Waits until the peer has printed "ready", or "done"; false when it did not in time.
  bool awaitReady(std::chrono::milliseconds timeout) {
    return awaitState(timeout, [](const SoakLines& l) { return l.ready; });
  }
  bool awaitDone(std::chrono::milliseconds timeout) {
    return awaitState(timeout, [](const SoakLines& l) { return l.done; });
  }
};

// From a peer's kill to the moment its replacement was running: the peer was away meanwhile.
struct Away {
  std::int64_t from;
  std::int64_t until;
};

bool overlaps(const std::vector<Away>& absences, std::int64_t start, std::int64_t took) {
  for (const Away& away : absences) {
    if (away.from <= start + took && away.until >= start) return true;
  }
  return false;
}

// The verdicts over every host and companion process of a run.
struct Verdict {
  int hostPaintRunOuts = 0;      // host paint calls that waited out their 6000 ms
  int companionTurnRunOuts = 0;  // companion paint calls that ran out a 6222 ms wait
  int requestsTimedOut = 0;      // requests that returned 0
  int falseAnswers = 0;          // answers not derived from their own command
  int mixedCommands = 0;         // commands whose parts came from different requests
  int servedTwice = 0;           // commands the host served more than once
  int excusedWaits = 0;          // waits that overlapped the absence of their peer
  int slowOperations = 0;        // operations over 1 s that no absence explains
  long long overwrittenByStart = 0;
  long long hostDownSeen = 0;

  Verdict(const std::vector<SoakLines>& hosts, const std::vector<SoakLines>& companions,
          const std::vector<Away>& hostAway, const std::vector<Away>& companionAway) {
    std::vector<std::uint64_t> served;
    for (const SoakLines& host : hosts) {
      mixedCommands += host.mixed;
      served.insert(served.end(), host.served.begin(), host.served.end());
      for (const Timed& paint : host.slow) {
        if (overlaps(companionAway, paint.start, paint.took)) {
          ++excusedWaits;
        } else {
          ++slowOperations;
          if (paint.took >= kHostPaintTimeoutUs) ++hostPaintRunOuts;
        }
      }
    }
    std::sort(served.begin(), served.end());
    for (auto same = served.begin(); same != served.end();) {
      const auto next = std::upper_bound(same, served.end(), *same);
      if (next - same > 1) ++servedTwice;
      same = next;
    }
    for (const SoakLines& companion : companions) {
      falseAnswers += static_cast<int>(companion.falseAnswers.size());
      for (const std::string& line : companion.falseAnswers) std::printf("%s\n", line.c_str());
      overwrittenByStart += companion.at("overwritten_by_start");
      hostDownSeen += companion.at("host_down_seen");
      for (const Timed& request : companion.timeouts) {
        if (overlaps(hostAway, request.start, request.took)) {
          ++excusedWaits;
        } else {
          ++requestsTimedOut;
          std::printf("timed out: %s from %lld us, %lld ms\n", request.what.c_str(),
                      static_cast<long long>(request.start),
                      static_cast<long long>(request.took / 1000));
        }
      }
      for (const Timed& slow : companion.slow) {
        if (overlaps(hostAway, slow.start, slow.took)) {
          if (slow.what != "request") ++excusedWaits;  // timed-out requests counted above
        } else {
          ++slowOperations;
          if (slow.what == "turn" && slow.took >= kCompanionRenewalUs) ++companionTurnRunOuts;
        }
      }
    }
  }

  void expectSound() const {
    EXPECT_EQ(hostPaintRunOuts, 0) << "a host paint call waited out its time between live peers";
    EXPECT_EQ(companionTurnRunOuts, 0)
        << "a companion paint call ran out its wait while the host drew";
    EXPECT_EQ(requestsTimedOut, 0) << "a request of a live companion to a live host timed out";
    EXPECT_EQ(falseAnswers, 0) << "a request was answered with the reply to another command";
    EXPECT_EQ(mixedCommands, 0) << "the host received a command made of two requests";
    EXPECT_EQ(servedTwice, 0) << "a command was served twice";
  }

  void print(const char* name) const {
    std::printf(
        "[ figures ] %s violations: host paint calls that waited out their time %d, companion "
        "paint calls that ran out theirs %d, requests timed out %d, false answers %d, mixed "
        "commands %d, commands served twice %d; operations over 1 s %d, waits excused by an "
        "absent peer %d, answers overwritten by a starting host %lld, snapshots with the host "
        "down %lld\n",
        name, hostPaintRunOuts, companionTurnRunOuts, requestsTimedOut, falseAnswers, mixedCommands,
        servedTwice, slowOperations, excusedWaits, overwrittenByStart, hostDownSeen);
  }
};

constexpr const char* kKindNames[] = {
    "target_add",         "route_options",   "focus_to",   "get_coordinates",
    "target_clear",       "route_calculate", "route_show", "monitoring_activated",
    "monitoring_stopped", "shut_down",       "refresh_map"};

long long sum(const std::vector<SoakLines>& peers, const std::string& key) {
  long long total = 0;
  for (const SoakLines& peer : peers) total += peer.at(key);
  return total;
}

long long longest(const std::vector<SoakLines>& peers, const std::string& key) {
  long long most = 0;
  for (const SoakLines& peer : peers) most = std::max(most, peer.at(key));
  return most;
}

void printFigures(const char* name, double seconds, const std::vector<SoakLines>& hosts,
                  const std::vector<SoakLines>& companions) {
  auto rate = [seconds](long long count) { return static_cast<double>(count) / seconds; };
  const auto perSecond = [](long long count, long long ms) {
    return ms > 0 ? static_cast<double>(count) * 1000.0 / static_cast<double>(ms) : 0.0;
  };
  const long long turns = sum(companions, "turns");
  const long long frames = sum(companions, "frames_seen");
  std::printf(
      "[ figures ] %s, %.1f s: host frames/s back to back %.0f, paced %.0f (%lld frames); green "
      "notices %.0f/s, POI taps %.0f/s, map taps %.0f/s, positions %.0f/s, commands served %lld; "
      "longest paint call %.1f ms\n",
      name, seconds, perSecond(sum(hosts, "paints_back_to_back"), sum(hosts, "ms_back_to_back")),
      perSecond(sum(hosts, "paints_paced"), sum(hosts, "ms_paced")),
      sum(hosts, "paints_back_to_back") + sum(hosts, "paints_paced"), rate(sum(hosts, "greens")),
      rate(sum(hosts, "pois")), rate(sum(hosts, "map_taps")), rate(sum(hosts, "positions")),
      sum(hosts, "commands"), static_cast<double>(longest(hosts, "longest_paint_us")) / 1000.0);
  std::string kinds;
  for (const char* kind : kKindNames) {
    kinds += std::string(" ") + kind + " " + std::to_string(sum(companions, kind));
  }
  std::printf(
      "[ figures ] %s: companion turns %.0f/s for %lld frames seen (%.2f turns a frame), notices "
      "seen %lld (green %lld); requests %.0f/s (%lld answered), longest turn %.1f ms, longest "
      "request %.1f ms; per kind:%s\n",
      name, rate(turns), frames,
      frames > 0 ? static_cast<double>(turns) / static_cast<double>(frames) : 0.0,
      sum(companions, "notices_seen"), sum(companions, "greens_seen"),
      rate(sum(companions, "requests")), sum(companions, "answered"),
      static_cast<double>(longest(companions, "longest_turn_us")) / 1000.0,
      static_cast<double>(longest(companions, "longest_request_us")) / 1000.0, kinds.c_str());
}

class SoakTest : public IsolatedObjects {};

TEST_F(SoakTest, HostOfManyThreadsAndCompanionLoseNoWakeUpAndGetNoFalseAnswer) {
  const long long ms = 4000LL * reliabilityScale();
  SoakPeer host({"host"});
  ASSERT_TRUE(host.awaitReady(kStartAllowance));
  SoakPeer companion({"companion", "1", std::to_string(ms)});
  ASSERT_TRUE(companion.awaitReady(kStartAllowance));
  // Every wait the run may hold is bounded by a time-out the verdict counts; past the run's
  // length and those, a peer that is not done hangs.
  ASSERT_TRUE(companion.awaitDone(std::chrono::milliseconds(ms) + kStartAllowance));
  host.process().writeLine("stop");
  ASSERT_TRUE(host.awaitDone(kStartAllowance));
  EXPECT_EQ(host.process().wait(kStartAllowance), 0);
  companion.process().writeLine("quit");
  EXPECT_EQ(companion.process().wait(kStartAllowance), 0);

  const std::vector<SoakLines> hosts = {host.lines()};
  const std::vector<SoakLines> companions = {companion.lines()};
  const Verdict verdict(hosts, companions, {}, {});
  printFigures("soak", static_cast<double>(ms) / 1000.0, hosts, companions);
  verdict.print("soak");
  verdict.expectSound();
  EXPECT_EQ(verdict.overwrittenByStart, 0) << "no host started during the run";
  EXPECT_EQ(verdict.hostDownSeen, 0) << "a snapshot said the host was down while it ran";
  // The run did what it is for: every kind of request was answered, every answer came from a
  // command the host served, and the companion had its turns and saw the notices.
  const SoakLines& c = companions.front();
  for (const char* kind : kKindNames) EXPECT_GT(c.at(kind), 0) << kind;
  EXPECT_EQ(c.at("answered"), static_cast<long long>(hosts.front().served.size()));
  EXPECT_GT(c.at("turns"), 0);
  EXPECT_GT(c.at("greens_seen"), 0);
  EXPECT_GT(hosts.front().at("paints_paced"), 0);
}

TEST_F(SoakTest, KillStormOfCompanionAndHostLosesNoWakeUpOfLivePeersAndInventsNothing) {
  // A peer killed while it waits on an event or holds the list lock is seen dead through its
  // robust list only.
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  const auto duration = std::chrono::milliseconds(4000) * reliabilityScale();
  std::mt19937 random(std::random_device{}());
  std::uint32_t generation = 1;
  auto startHost = [] { return std::make_unique<SoakPeer>(std::vector<std::string>{"host"}); };
  auto startCompanion = [&generation] {
    return std::make_unique<SoakPeer>(
        std::vector<std::string>{"companion", std::to_string(generation++), "0"});
  };
  std::unique_ptr<SoakPeer> host = startHost();
  ASSERT_TRUE(host->awaitReady(kStartAllowance));
  std::unique_ptr<SoakPeer> companion = startCompanion();
  ASSERT_TRUE(companion->awaitReady(kStartAllowance));

  std::vector<SoakLines> hosts;
  std::vector<SoakLines> companions;
  std::vector<Away> hostAway;
  std::vector<Away> companionAway;
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 300)(random)));
    // The companion three times in four: the host is killed less often, as it is in use.
    const bool killHost = std::uniform_int_distribution<int>(0, 3)(random) == 0;
    std::unique_ptr<SoakPeer>& victim = killHost ? host : companion;
    const std::int64_t killedAt = nowMicroseconds();
    victim->process().terminate();
    ASSERT_EQ(victim->process().wait(kStartAllowance), 128 + 9);
    (killHost ? hosts : companions).push_back(victim->lines());
    victim = killHost ? startHost() : startCompanion();
    ASSERT_TRUE(victim->awaitReady(kStartAllowance));
    (killHost ? hostAway : companionAway).push_back({killedAt, nowMicroseconds()});
  }
  // The survivors end as in the soak: each wait in progress at the last kill ends first.
  companion->process().writeLine("stop");
  ASSERT_TRUE(companion->awaitDone(kStartAllowance));
  host->process().writeLine("stop");
  ASSERT_TRUE(host->awaitDone(kStartAllowance));
  EXPECT_EQ(host->process().wait(kStartAllowance), 0);
  companion->process().writeLine("quit");
  EXPECT_EQ(companion->process().wait(kStartAllowance), 0);
  hosts.push_back(host->lines());
  companions.push_back(companion->lines());

  const Verdict verdict(hosts, companions, hostAway, companionAway);
  printFigures("kill storm", std::chrono::duration<double>(duration).count(), hosts, companions);
  std::printf("[ figures ] kill storm: %zu companion kills, %zu host kills\n", companionAway.size(),
              hostAway.size());
  verdict.print("kill storm");
  verdict.expectSound();
  EXPECT_EQ(verdict.hostDownSeen, 0) << "no host ended during the storm";
  EXPECT_GT(companionAway.size() + hostAway.size(), 5U);
  EXPECT_GT(sum(companions, "answered"), sum(companions, "requests") / 2)
      << "the exchange went on between the kills";
}

}  // namespace
}  // namespace zemcom::test
