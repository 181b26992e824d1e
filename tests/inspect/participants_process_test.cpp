// zemcom-inspect against real processes that take part (participant_peer over the built
// library): it lists the host and the companions by process id and role, points out a second
// companion, shows each announced window with the process that shows it, and what the host's
// launcher did last. On Linux, and on Windows as zemcom-inspect.exe under wine.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/isolated_objects.h"
#include "support/participant_peer.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

// Everything the inspector prints, and its exit code.
struct Printed {
  std::string text;
  std::optional<int> exitCode;
};

Printed runInspector(const std::vector<std::string>& arguments) {
  ChildProcess inspector = ChildProcess::start(ZEMCOM_INSPECT_PATH, arguments);
  Printed printed;
  while (auto line = inspector.readLine(kStartAllowance)) printed.text += *line + "\n";
  printed.exitCode = inspector.wait(kStartAllowance);
  return printed;
}

// The JSON object of the participant with this process id, as one line.
std::string participantJson(const std::string& json, std::uint32_t processId) {
  std::string flat;
  for (const char c : json) {
    if (c != '\n' && c != ' ') flat.push_back(c);
  }
  const std::string key = "{\"pid\":" + std::to_string(processId) + ",";
  const std::size_t at = flat.find(key);
  if (at == std::string::npos) return {};
  // A participant's object holds at most one nested object (its launch): up to the second "}".
  std::size_t end = flat.find('}', at);
  if (flat.find("\"launch\":{", at) < end) end = flat.find('}', end + 1);
  return flat.substr(at, end - at + 1);
}

using InspectParticipantsTest = IsolatedObjects;

TEST_F(InspectParticipantsTest, ListsTheHostTheCompanionsAndTheAnnouncedWindows) {
  ParticipantPeer announcer(ZEMCOM_PARTICIPANT_PEER);
  ASSERT_TRUE(announcer.command("announce Tarvex", "announced"));  // the host starts nothing
  ParticipantPeer host(ZEMCOM_PARTICIPANT_PEER);
  ASSERT_TRUE(host.command("init", "init"));
  ASSERT_TRUE(awaitParticipant(host.id(), [](const ParticipantView& p) {
    return p.launchResult == participants::LaunchResult::windowFound;
  }));
  ParticipantPeer first(ZEMCOM_PARTICIPANT_PEER);
  ParticipantPeer second(ZEMCOM_PARTICIPANT_PEER);
  for (ParticipantPeer* companion : {&first, &second}) {
    ASSERT_TRUE(companion->command("paint", "painting"));
    ASSERT_TRUE(
        awaitParticipant(companion->id(), [](const ParticipantView& p) { return p.inPaintCall; }));
  }

  const Printed json = runInspector({"--json"});
  EXPECT_EQ(json.exitCode, 0) << json.text;
  const std::string hostRow = participantJson(json.text, host.id());
  EXPECT_NE(hostRow.find("\"roles\":[\"host\"]"), std::string::npos) << json.text;
  EXPECT_NE(hostRow.find("\"result\":\"windowFound\""), std::string::npos) << hostRow;
  EXPECT_NE(hostRow.find("participant_peer"), std::string::npos) << "the program's name";
  for (const ParticipantPeer* companion : {&first, &second}) {
    const std::string row = participantJson(json.text, companion->id());
    EXPECT_NE(row.find("\"roles\":[\"companion\"]"), std::string::npos) << json.text;
    EXPECT_NE(row.find("\"inPaintCall\":true"), std::string::npos) << row;
  }
  EXPECT_TRUE(participantJson(json.text, announcer.id()).empty())
      << "a process that only shows a window takes no part";
  EXPECT_TRUE(
      std::regex_search(json.text, std::regex("\"title\": \"Tarvex\",\\s*\"pids\": \\[\\s*" +
                                              std::to_string(announcer.id()) + "\\s*\\]")))
      << json.text;
  EXPECT_NE(json.text.find("2 companions take part"), std::string::npos) << json.text;

  const Printed table = runInspector({});
  EXPECT_EQ(table.exitCode, 0);
  for (const std::string& part :
       {std::string("Processes taking part"), "pid " + std::to_string(host.id()),
        std::string("last launch: a companion window exists: nothing started"),
        std::string("waiting in its paint call"), std::string("warning: 2 companions take part"),
        std::string("Announced windows"),
        "\"Tarvex\"                pid " + std::to_string(announcer.id())}) {
    EXPECT_NE(table.text.find(part), std::string::npos) << table.text << "\nlacks: " << part;
  }

  ASSERT_TRUE(host.command("exit", "exit"));
  for (ParticipantPeer* companion : {&first, &second})
    EXPECT_TRUE(companion->awaitLine("paint ended"));
  const Printed after = runInspector({"--json"});
  EXPECT_NE(participantJson(after.text, host.id()).find("\"roles\":[]"), std::string::npos)
      << "the host's role ends with HX_Exit_V01: " << after.text;
}

}  // namespace
}  // namespace zemcom::test
