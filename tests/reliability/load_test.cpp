// Load: a host with paint, notice and command threads at full rate, a companion with its
// drawing loop and a requester, and a second companion reading the block with every query, as
// three processes over the built library. Afterwards the change counter equals the count of
// changes made, every command came once and in order and was answered, and no single-store
// field was ever seen torn.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "reliability/reliability_scale.h"
#include "support/child_process.h"
#include "support/isolated_objects.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
using Results = std::map<std::string, long long>;

// "key value key value ..." lines up to "done", all in one map.
Results readResults(ChildProcess& child, std::chrono::milliseconds timeout) {
  Results results;
  for (;;) {
    const auto line = child.readLine(timeout);
    if (!line || *line == "done") break;
    std::istringstream words(*line);
    std::string key;
    long long value = 0;
    while (words >> key >> value) results[key] = value;
  }
  return results;
}

long long at(const Results& results, const char* key) {
  const auto found = results.find(key);
  return found == results.end() ? -1 : found->second;
}

class LoadTest : public IsolatedObjects {};

TEST_F(LoadTest, ThreeProcessesAtFullRateLoseNoUpdateAndTearNoField) {
  const long long ms = 2000LL * reliabilityScale();
  const std::string duration = std::to_string(ms);
  ChildProcess host = ChildProcess::start(LOAD_PEER, {"host", duration});
  ASSERT_TRUE(host.waitForLine("ready", 10000ms));
  ChildProcess companion = ChildProcess::start(LOAD_PEER, {"companion", duration});
  ChildProcess reader = ChildProcess::start(LOAD_PEER, {"reader", duration});

  const auto timeout = std::chrono::milliseconds(ms + 20000);
  Results h = readResults(host, timeout);
  const Results c = readResults(companion, timeout);
  const Results r = readResults(reader, timeout);
  // The companion's last request has been answered: now the host's command count is final.
  host.writeLine("commands");
  h.merge(readResults(host, timeout));
  for (ChildProcess* child : {&host, &companion, &reader}) {
    child->writeLine("quit");
    EXPECT_EQ(child->wait(10000ms), 0);
  }

  const long long changes =
      at(h, "locked") + at(h, "timeouts") + at(h, "greens") + at(h, "clicklocked");
  const long long torn = at(h, "torn") + at(c, "torn") + at(r, "torn");
  const double seconds = static_cast<double>(ms) / 1000.0;
  auto rate = [seconds](long long count) { return static_cast<double>(count) / seconds; };
  std::printf(
      "[ figures ] load, %lld ms: host paints %.0f/s (%lld got the lock, %lld waited out their "
      "time), green notices %.0f/s, click notices %.0f/s (%lld got the lock), position updates "
      "%.0f/s\n",
      ms, rate(at(h, "paints")), at(h, "locked"), at(h, "timeouts"), rate(at(h, "greens")),
      rate(at(h, "clicks")), at(h, "clicklocked"), rate(at(h, "positions")));
  std::printf(
      "[ figures ] load, %lld ms: companion turns %.0f/s, requests %.0f/s, queries of the "
      "second companion %.0f/s\n",
      ms, rate(at(c, "frames")), rate(at(c, "requests")), rate(at(r, "queries")));
  std::printf(
      "[ figures ] load violations: change counter %lld for %lld changes (%lld lost updates), "
      "%lld commands received for %lld requests, %lld out of order, %lld requests unanswered, "
      "%lld wrong answers, %lld torn fields\n",
      at(h, "counter"), changes, changes - at(h, "counter"), at(h, "commands"), at(c, "requests"),
      at(h, "disorder"), at(c, "failed"), at(c, "wrong"), torn);

  ASSERT_GT(at(h, "paints"), 0);
  ASSERT_GT(at(c, "requests"), 0);
  ASSERT_GT(at(r, "queries"), 0);
  EXPECT_EQ(at(h, "timeouts"), 0) << "a paint call waited out its time between live peers";
  EXPECT_EQ(at(h, "counter"), changes) << "no update of the change counter is lost";
  EXPECT_EQ(at(h, "commands"), at(c, "requests")) << "every command reached the host once";
  EXPECT_EQ(at(h, "disorder"), 0) << "commands came in the order sent";
  EXPECT_EQ(at(c, "failed"), 0) << "every request was answered";
  EXPECT_EQ(at(c, "wrong"), 0) << "each answer belongs to its request";
  EXPECT_EQ(torn, 0) << "no single-store field seen torn";
  EXPECT_GT(at(c, "frames"), 0) << "the companion had turns";
}

}  // namespace
}  // namespace zemcom::test
