// zemcom-inspect --events against the demo's real host and companion processes: every event
// of the run, in order and with its fields; nothing missed at 1,000 frames a second; the
// filters and --since over what the journal still holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journal_lease.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/sim_timing.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

// One JSON line of the inspector, by the members the tests look at.
struct Line {
  std::string raw;
  std::string event;
  std::string side;
  long long pid = 0;
  long long counter = 0;
  long long code = 0;
  long long missed = -1;
};

// The members by plain search: thousands of lines, and a regular expression built for each
// member of each line took most of a minute under a sanitizer.
std::optional<long long> number(const std::string& json, const std::string& key) {
  const std::string member = "\"" + key + "\":";
  const auto at = json.find(member);
  if (at == std::string::npos) return {};
  const char* digits = json.c_str() + at + member.size();
  char* end = nullptr;
  const long long value = std::strtoll(digits, &end, 10);
  if (end == digits) return {};
  return value;
}

std::string text(const std::string& json, const std::string& key) {
  const std::string member = "\"" + key + "\":\"";
  const auto at = json.find(member);
  if (at == std::string::npos) return {};
  const auto from = at + member.size();
  const auto to = json.find('"', from);
  return to == std::string::npos ? std::string() : json.substr(from, to - from);
}

Line parse(const std::string& raw) {
  Line line{raw, text(raw, "event"), text(raw, "side")};
  line.pid = number(raw, "pid").value_or(0);
  line.counter = number(raw, "counter").value_or(0);
  line.code = number(raw, "code").value_or(0);
  line.missed = number(raw, "missed").value_or(-1);
  return line;
}

// The test wants records before anything starts, so no event of the run can come before the
// inspector's own first look.
class JournalProcessTest : public JournalLeaseTest {
 protected:
  void SetUp() override {
    JournalLeaseTest::SetUp();
    // The demo's timing rules are not what these tests are about (sim_timing.h).
    setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", kCompanionTimingAsTheLibrarys);
  }
  void TearDown() override {
    setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", "");
    JournalLeaseTest::TearDown();
  }

  // Runs the demo with the inspector following; every line the inspector printed until both
  // processes of the demo had unloaded the library.
  std::vector<Line> followDemo(std::vector<std::string> demoArguments) {
    auto inspector =
        ChildProcess::start(ZEMCOM_INSPECT_PATH, {"--events", "--json", "--since", "600"});
    const auto timing = hostTimingAsTheLibrarys();
    demoArguments.insert(demoArguments.end(), timing.begin(), timing.end());
    auto demo = ChildProcess::start(ZEMCOM_DEMO_HOST, demoArguments);
    // The demo's own lines are read too, on a thread of their own: a demo whose output nobody
    // reads blocks once the pipe is full, and what it said tells why it failed.
    std::string demoOutput;
    std::thread drain([&] {
      while (auto line = demo.readLine(kStartAllowance * 4)) demoOutput += *line + "\n";
    });
    // Read as fast as the inspector writes, and parsed afterwards: a test slower than the
    // inspector would fill the pipe and make the inspector, not the journal, fall behind.
    std::vector<std::string> raws;
    int unloaded = 0;
    // A bound for a demo that never ends; a slow one (a sanitizer, a busy machine) is waited for.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (unloaded < 2 && std::chrono::steady_clock::now() < deadline) {
      lease_->want();
      auto raw = inspector.readLine(5s);
      if (!raw) continue;
      if (raw->find(R"("event":"libraryUnloaded")") != std::string::npos) ++unloaded;
      raws.push_back(std::move(*raw));
    }
    EXPECT_EQ(unloaded, 2) << "both sides unload within the deadline";
    drain.join();
    EXPECT_EQ(demo.wait(30s), 0) << demoOutput;
    std::vector<Line> lines;
    lines.reserve(raws.size());
    for (const std::string& raw : raws) lines.push_back(parse(raw));
    return lines;
  }

  static std::vector<Line> of(const std::vector<Line>& lines, const std::string& event) {
    std::vector<Line> found;
    for (const Line& line : lines) {
      if (line.event == event) found.push_back(line);
    }
    return found;
  }

  static void expectNothingMissed(const std::vector<Line>& lines) {
    for (const Line& line : lines) EXPECT_EQ(line.missed, -1) << line.raw;
  }
};

TEST_F(JournalProcessTest, EveryEventOfTheDemoIsShownInOrderWithItsFields) {
  const auto lines = followDemo({"--frames", "60"});
  expectNothingMissed(lines);
  for (const Line& line : lines) {
    EXPECT_FALSE(line.event.empty()) << line.raw;
    EXPECT_GT(line.pid, 0) << line.raw;
  }

  // The host starts, finds and starts the companion, whose library loads in a process of its own.
  const auto started = of(lines, "hostStarted");
  ASSERT_EQ(started.size(), 1U);
  const long long host = started[0].pid;
  const auto companionStarted = of(lines, "companionStarted");
  ASSERT_EQ(companionStarted.size(), 1U);
  ASSERT_EQ(of(lines, "searchRun").size(), 1U);
  EXPECT_EQ(of(lines, "searchRun")[0].code, 1) << "found";
  long long companion = 0;
  for (const Line& line : of(lines, "libraryLoaded")) {
    if (line.pid != host) companion = line.pid;
  }
  ASSERT_NE(companion, 0);

  // Every frame: published by the host, taken by the companion with the frame's counter, and
  // finished. The turn comes before the finish, unless the companion was still in a turn that a
  // notice or a position woke when the frame came: the host's paint call does not wait for such
  // a turn, and the companion's next paint call, which ends it, lets the frame's call go on; the
  // frame's wake-up is then dropped or taken by a turn nobody waits for (the protocol,
  // docs/protocol.md). The host's end after the last frame.
  std::set<long long> noticeOrPosition;
  for (const Line& line : lines) {
    if (line.event == "noticeSent" || line.event == "positionStored") {
      noticeOrPosition.insert(line.counter);
    }
  }
  // The companion reads the counter when it wakes: a notice that came between the frame and
  // that moment raised it, and the frame's turn carries the notice's counter.
  std::set<long long> notices;
  for (const Line& line : of(lines, "noticeSent")) notices.insert(line.counter);
  const auto takesTheFrame = [&notices](long long frame, long long turn) {
    if (turn == frame) return true;
    const auto notice = notices.upper_bound(frame);
    return turn > frame && notice != notices.end() && *notice <= turn;
  };
  std::size_t at = 0;
  int frames = 0;
  for (const Line& published : of(lines, "framePublished")) {
    ++frames;
    EXPECT_EQ(published.pid, host);
    while (at < lines.size() && lines[at].raw != published.raw) ++at;
    long long turnBefore = -1;  // the counter of the companion's last turn before the frame
    for (std::size_t i = 0; i < at; ++i) {
      if (lines[i].event == "turnTaken" && lines[i].pid == companion) turnBefore = lines[i].counter;
    }
    bool taken = false;
    bool finished = false;
    for (std::size_t i = at + 1; i < lines.size() && !(taken && finished); ++i) {
      if (lines[i].event == "turnTaken" && lines[i].pid == companion &&
          takesTheFrame(published.counter, lines[i].counter)) {
        taken = true;
      }
      if (lines[i].counter != published.counter) continue;
      if (lines[i].event == "frameFinished" && !finished) {
        finished = true;
        EXPECT_TRUE(taken || noticeOrPosition.count(turnBefore) != 0)
            << "the turn of counter " << published.counter << " comes first, after a turn of "
            << turnBefore;
        EXPECT_EQ(lines[i].code, 1) << lines[i].raw;
      }
    }
    // A frame that came while the companion drew a turn woken by a notice or a position is
    // finished by that turn's end, and the companion's next paint call drops its wake-up with
    // the other pending ones: the companion's next turn is the next frame's.
    EXPECT_TRUE(taken || noticeOrPosition.count(turnBefore) != 0)
        << "the turn of counter " << published.counter << ", after a turn of " << turnBefore;
    EXPECT_TRUE(finished) << "frame of counter " << published.counter;
  }
  EXPECT_EQ(frames, 60);

  // The notices, the positions and every command, each once on each side.
  EXPECT_EQ(of(lines, "noticeSent").size(), 4U);
  EXPECT_EQ(of(lines, "noticeSeen").size(), 4U);
  EXPECT_EQ(of(lines, "positionStored").size(), 5U);
  const std::size_t sent = of(lines, "commandSent").size();
  EXPECT_GT(sent, 200U);
  EXPECT_EQ(of(lines, "commandReceived").size(), sent);
  EXPECT_EQ(of(lines, "commandReplied").size(), sent);
  EXPECT_EQ(of(lines, "commandAnswered").size(), sent);
  EXPECT_TRUE(of(lines, "commandTimedOut").empty());
  const auto tap = of(lines, "noticeSent")[0];
  EXPECT_NE(tap.raw.find(R"("text":"Radar 50#Müllerstraße 12#)"), std::string::npos) << tap.raw;
  ASSERT_EQ(of(lines, "hostEnded").size(), 1U);
  EXPECT_EQ(of(lines, "hostEnded")[0].pid, host);
}

// The demo's whole mix at 1,000 frames a second: the inspector keeps up with every record.
TEST_F(JournalProcessTest, NothingIsMissedAtAThousandFramesASecond) {
  constexpr int kFrames = 3000;
  const auto lines = followDemo({"--frames", std::to_string(kFrames), "--fps", "1000"});
  expectNothingMissed(lines);
  EXPECT_EQ(of(lines, "framePublished").size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(of(lines, "commandAnswered").size(), of(lines, "commandSent").size());
}

// Filters and --since, over what the journal holds after the run (the test's own reader holds
// it, so it outlives the demo's processes).
TEST_F(JournalProcessTest, SinceSideAndKindPickFromWhatTheJournalHolds) {
  followDemo({"--frames", "30"});
  auto picked = ChildProcess::start(
      ZEMCOM_INSPECT_PATH, {"--events", "--json", "--since", "600", "--side", "companion", "--kind",
                            "commandSent,turnTaken", "--count", "12"});
  std::vector<Line> lines;
  while (auto raw = picked.readLine(10s)) lines.push_back(parse(*raw));
  EXPECT_EQ(picked.wait(5s), 0);
  ASSERT_EQ(lines.size(), 12U);
  for (const Line& line : lines) {
    EXPECT_EQ(line.side, "companion") << line.raw;
    EXPECT_TRUE(line.event == "commandSent" || line.event == "turnTaken") << line.raw;
  }

  // As a table: a header, then one row per event.
  auto table = ChildProcess::start(
      ZEMCOM_INSPECT_PATH, {"--events", "--since", "600", "--kind", "hostStarted", "--count", "1"});
  std::vector<std::string> rows;
  while (auto row = table.readLine(10s)) rows.push_back(*row);
  EXPECT_EQ(table.wait(5s), 0);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_NE(rows[0].find("event"), std::string::npos) << rows[0];
  EXPECT_TRUE(std::regex_search(rows[1], std::regex(R"(^ *[0-9]+\.[0-9]{6} +[0-9]+  host +)"
                                                    R"(hostStarted +[0-9]+  HX_Init_V01$)")))
      << rows[1];

  // Names that no event has are refused before anything is opened.
  auto wrong = ChildProcess::start(ZEMCOM_INSPECT_PATH, {"--events", "--kind", "frameLost"});
  while (wrong.readLine(5s)) {
  }
  EXPECT_EQ(wrong.wait(5s), 64);
}

}  // namespace
}  // namespace zemcom::test
