// A host and a companion as two real processes over the built library: every frame is handed
// over and drawn, every command answered in order, and the change counter ends at the number
// of frames painted.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/isolated_objects.h"

namespace {

using std::chrono::milliseconds;
using zemcom::test::ChildProcess;

// Reads "word value word value ..." lines up to "done" into one map keyed by the first word of
// the line plus each later word: "painted 300 counter 300" gives painted=300, counter=300.
std::map<std::string, long> readResults(ChildProcess& child) {
  std::map<std::string, long> results;
  for (;;) {
    const auto line = child.readLine(milliseconds(60000));
    if (!line || *line == "done") break;
    std::istringstream words(*line);
    std::string key;
    long value = 0;
    while (words >> key >> value) results[key] = value;
  }
  return results;
}

class ExchangeProcessTest : public zemcom::test::IsolatedObjects {};

TEST_F(ExchangeProcessTest, HostAndCompanionRunHundredsOfTurnsAndCommands) {
  constexpr long kFrames = 400;
  constexpr long kCommands = 400;
  const std::vector<std::string> arguments{std::to_string(kFrames), std::to_string(kCommands)};

  ChildProcess host = ChildProcess::start(EXCHANGE_HOST_PEER, arguments);
  ASSERT_TRUE(host.waitForLine("ready", milliseconds(10000)));
  ChildProcess companion = ChildProcess::start(EXCHANGE_COMPANION_PEER, arguments);

  const auto companionResults = readResults(companion);
  const auto hostResults = readResults(host);
  host.writeLine("quit");
  companion.writeLine("quit");
  EXPECT_EQ(host.wait(milliseconds(10000)), 0);
  EXPECT_EQ(companion.wait(milliseconds(10000)), 0);

  auto at = [](const std::map<std::string, long>& m, const char* key) {
    const auto found = m.find(key);
    return found == m.end() ? -1 : found->second;
  };
  EXPECT_EQ(at(hostResults, "painted"), kFrames);
  EXPECT_EQ(at(hostResults, "slow"), 0) << "no paint call waited out its time";
  EXPECT_EQ(at(hostResults, "counter"), kFrames) << "one change per frame, and no other";
  EXPECT_EQ(at(hostResults, "commands"), kCommands);
  EXPECT_EQ(at(hostResults, "wrong"), 0) << "each command arrived whole and in order";

  EXPECT_EQ(at(companionResults, "frames"), kFrames) << "every frame was handed over";
  EXPECT_EQ(at(companionResults, "requests"), kCommands);
  EXPECT_EQ(at(companionResults, "failed"), 0) << "every request was answered";
  EXPECT_EQ(at(companionResults, "wrong"), 0) << "answers as the host sent them";
  EXPECT_EQ(at(companionResults, "broken"), 0) << "snapshots as the host painted them";
}

}  // namespace
