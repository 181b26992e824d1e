// zemcom-inspect --events --trace against the demo's real host and companion: the trace holds
// every exchange of the run, in order, with the records' times, and is the same as the trace
// made from a saved capture of the same run; it stays valid JSON when the capture is cut short
// (Ctrl-C, a request to terminate, the terminal closing, the host killed) and whenever the
// inspector is stopped; the bounds end a capture; a saved capture that is wrong is refused.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "journal_lease.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/forked_run.h"
#include "support/sim_timing.h"
#include "support/timing.h"
#include "trace_rules.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A demo run to its end: a couple of seconds on a quiet machine, far more on a busy one, where
// the demo host also serves the companion's requests to the last.
constexpr auto kDemoRunAllowance = 90s;

// The trace in `path`, every rule checked.
json validTrace(const std::string& path) {
  std::string error;
  auto trace = parseTrace(readTraceFile(path), error);
  EXPECT_TRUE(trace) << path << ": " << error;
  if (!trace) return json::object();
  for (const std::string& violation : traceRuleViolations(*trace)) ADD_FAILURE() << violation;
  return *trace;
}

// True once process `pid` is stopped (state T in /proc).
bool stopped(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// The demo's exit status once it has run to its end; for a run that did not end well, what its
// two sides printed (a broken rule names itself there).
std::optional<int> demoEnd(ChildProcess& demo) {
  const auto status = demo.wait(kDemoRunAllowance);
  if (status != 0) {
    std::string printed;
    while (auto line = demo.readLine(std::chrono::milliseconds(0))) printed += *line + "\n";
    ADD_FAILURE() << "the demo ended with " << (status ? std::to_string(*status) : "no exit")
                  << "; it printed:\n"
                  << printed;
  }
  return status;
}

// Ends a demo companion left over by a run, by its process id, and only when that process is
// still the demo's companion (not another process that got the id since).
void endLeftOverCompanion(int pid) {
  // std::getline, unlike a stream buffer read through iterators, turns the read's ESRCH of a
  // process that ends meanwhile into a failed read instead of an exception.
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string arguments;
  std::getline(cmdline, arguments, '\n');
  if (arguments.find("tools/demo/tarvex.exe") != std::string::npos) ::kill(pid, SIGKILL);
}

class TraceProcessTest : public JournalLeaseTest {
 protected:
  void SetUp() override {
    JournalLeaseTest::SetUp();
    tracePath_ = testDir() + "/trace.json";
    // The demo's timing rules are not what these tests are about (sim_timing.h).
    setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", kCompanionTimingAsTheLibrarys);
  }
  void TearDown() override {
    for (const int pid : companions_) endLeftOverCompanion(pid);  // left over by a failed run
    setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", "");
    JournalLeaseTest::TearDown();
  }

  // The demo's host with these arguments, under the library's own time limits.
  static ChildProcess startDemo(std::vector<std::string> arguments) {
    const auto timing = hostTimingAsTheLibrarys();
    arguments.insert(arguments.end(), timing.begin(), timing.end());
    return ChildProcess::start(ZEMCOM_DEMO_HOST, arguments);
  }

  // A trace inspector that follows the journal: it has made its file. From the oldest record
  // still in the journal, or only from its start on.
  ChildProcess startTrace(std::vector<std::string> more = {}, bool fromOldest = true) {
    std::vector<std::string> arguments = {"--events", "--trace", tracePath_};
    if (fromOldest) arguments.insert(arguments.end(), {"--since", "600"});
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::remove(tracePath_.c_str());
    auto trace = ChildProcess::start(ZEMCOM_INSPECT_PATH, arguments);
    const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
    while (!std::ifstream(tracePath_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return trace;
  }

  // Reads the capture until `done` says so (or the deadline); each line, in order.
  template <typename Done>
  std::vector<json> readCapture(ChildProcess& capture, Done done) {
    std::vector<json> lines;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!done(lines) && std::chrono::steady_clock::now() < deadline) {
      lease_->want();
      auto line = capture.readLine(5s);
      if (!line) continue;
      std::string error;
      auto parsed = parseTrace(*line, error);
      EXPECT_TRUE(parsed) << *line;
      if (!parsed) continue;
      const int pid = parsed->value("pid", 0);
      if (parsed->value("side", "") == "companion" &&
          std::find(companions_.begin(), companions_.end(), pid) == companions_.end()) {
        companions_.push_back(pid);
      }
      lines.push_back(std::move(*parsed));
    }
    EXPECT_TRUE(done(lines)) << "the capture got there within its deadline";
    return lines;
  }
  static bool bothUnloaded(const std::vector<json>& lines) {
    int unloaded = 0;
    for (const json& line : lines) unloaded += line.value("event", "") == "libraryUnloaded";
    return unloaded == 2;
  }

  std::string tracePath_;
  std::vector<int> companions_;
};

std::vector<json> ofPhase(const json& trace, const std::string& phase) {
  std::vector<json> found;
  for (const json& event : traceEvents(trace)) {
    if (event.value("ph", "") == phase) found.push_back(event);
  }
  return found;
}
std::vector<json> named(const json& trace, const std::string& phase, const std::string& name) {
  std::vector<json> found;
  for (const json& event : ofPhase(trace, phase)) {
    if (event.value("name", "") == name) found.push_back(event);
  }
  return found;
}
std::vector<json> recordsOf(const std::vector<json>& capture, const std::string& event) {
  std::vector<json> found;
  for (const json& line : capture) {
    if (line.value("event", "") == event) found.push_back(line);
  }
  return found;
}
long long endNs(const json& slice) {
  return traceNanoseconds(slice["ts"]) + traceNanoseconds(slice["dur"]);
}

TEST_F(TraceProcessTest, TheDemosTraceHoldsEveryExchangeInOrder) {
  auto capture = ChildProcess::start(ZEMCOM_INSPECT_PATH, {"--events", "--json", "--since", "600"});
  auto trace = startTrace();
  auto demo = startDemo({"--frames", "60"});
  const auto records = readCapture(capture, bothUnloaded);
  EXPECT_EQ(demoEnd(demo), 0);
  trace.kill(SIGINT);
  ASSERT_EQ(trace.wait(kStartAllowance), 0);
  const json timeline = validTrace(tracePath_);

  // The host and the companion, each a process track with its process id.
  const long long host = recordsOf(records, "hostStarted").at(0)["pid"];
  long long companion = 0;
  for (const json& loaded : recordsOf(records, "libraryLoaded")) {
    if (loaded["pid"] != host) companion = loaded["pid"];
  }
  std::map<long long, std::string> processes;
  for (const json& name : named(timeline, "M", "process_name")) {
    processes[name["pid"]] = name["args"]["name"];
  }
  EXPECT_EQ(processes[host], "host");
  EXPECT_EQ(processes[companion], "companion");

  // Each slice ends at the record that closes it, in microseconds of the records' clock, and
  // the slices of a kind come in the order of their records.
  struct Kind {
    const char* closing;
    std::string slice;  // a name, or a prefix ending in '*'
  };
  for (const Kind& kind :
       {Kind{"frameFinished", "paint turn"}, Kind{"turnTaken", "waiting for a turn"},
        Kind{"turnFinished", "companion turn"}, Kind{"commandReceived", "waiting for a command"},
        Kind{"commandReplied", "serving *"}, Kind{"commandAnswered", "PLUGIN_*"}}) {
    SCOPED_TRACE(kind.slice);
    std::vector<long long> ends;
    for (const json& slice : ofPhase(timeline, "X")) {
      const std::string name = slice["name"];
      const bool prefix = kind.slice.back() == '*';
      if (prefix ? name.rfind(kind.slice.substr(0, kind.slice.size() - 1), 0) == 0
                 : name == kind.slice) {
        ends.push_back(endNs(slice));
      }
    }
    std::sort(ends.begin(), ends.end());
    std::vector<long long> closings;
    for (const json& record : recordsOf(records, kind.closing))
      closings.push_back(record["time_ns"]);
    EXPECT_EQ(ends.size(), closings.size());
    EXPECT_EQ(ends, closings);
  }
  EXPECT_EQ(recordsOf(records, "framePublished").size(), 60U);

  // The requests by name, in the order the companion made them.
  std::vector<std::pair<long long, std::string>> requests;
  for (const json& slice : ofPhase(timeline, "X")) {
    const std::string name = slice["name"];
    if (name.rfind("PLUGIN_", 0) == 0) requests.emplace_back(endNs(slice), name);
  }
  std::sort(requests.begin(), requests.end());
  const auto answered = recordsOf(records, "commandAnswered");
  ASSERT_EQ(requests.size(), answered.size());
  for (std::size_t i = 0; i < answered.size(); ++i) {
    const std::string what = answered[i]["what"];
    EXPECT_EQ(what.substr(0, what.find(' ')), requests[i].second) << i;
  }

  // The instants, each at its record's time.
  for (const char* event :
       {"noticeSent", "noticeSeen", "positionStored", "hostStarted", "hostEnded", "searchRun",
        "companionStarted", "libraryLoaded", "libraryUnloaded"}) {
    SCOPED_TRACE(event);
    const auto instants = named(timeline, "i", event);
    const auto recorded = recordsOf(records, event);
    ASSERT_EQ(instants.size(), recorded.size());
    EXPECT_FALSE(instants.empty());
    for (std::size_t i = 0; i < instants.size(); ++i) {
      EXPECT_EQ(traceNanoseconds(instants[i]["ts"]), recorded[i]["time_ns"].get<long long>());
      EXPECT_EQ(instants[i]["args"]["what"], recorded[i]["what"]);
    }
  }
  EXPECT_EQ(named(timeline, "i", "noticeSent").size(), 4U);

  // An arrow for every frame the companion took a turn for, and for every request served.
  std::map<std::string, int> arrows;
  for (const json& start : ofPhase(timeline, "s")) ++arrows[start["name"]];
  EXPECT_EQ(arrows["frame"], 60);
  EXPECT_EQ(arrows["request"], static_cast<int>(recordsOf(records, "commandReceived").size()));
  EXPECT_TRUE(named(timeline, "i", "records missed").empty());

  // The change counter of the host, ending with the value host end raised it to.
  const auto counter = named(timeline, "C", "changeCounter");
  ASSERT_FALSE(counter.empty());
  EXPECT_EQ(counter.back()["args"]["changeCounter"],
            recordsOf(records, "hostEnded").at(0)["counter"]);

  // The saved capture of the same run makes the same trace.
  std::ofstream saved(testDir() + "/capture.jsonl");
  for (const json& record : records) saved << record.dump() << "\n";
  saved.close();
  const std::string again = testDir() + "/again.json";
  auto convert = ChildProcess::start(
      ZEMCOM_INSPECT_PATH, {"--events", "--from", testDir() + "/capture.jsonl", "--trace", again});
  EXPECT_EQ(convert.wait(kStartAllowance), 0);
  EXPECT_TRUE(readTraceFile(again) == readTraceFile(tracePath_))
      << "the same trace from the saved capture";
}

// Cut short while the demo runs at full speed: by each of the stop requests, or by the host's
// sudden end. The inspector ends with 0 and the file is a valid trace of what it read.
TEST_F(TraceProcessTest, ACaptureCutShortIsAValidTrace) {
  struct Case {
    const char* how;
    int signal;
    bool killHost;
  };
  for (const Case& cut :
       {Case{"Ctrl-C", SIGINT, false}, Case{"terminate", SIGTERM, false},
        Case{"terminal closed", SIGHUP, false}, Case{"host killed, then Ctrl-C", SIGINT, true}}) {
    SCOPED_TRACE(cut.how);
    // Both inspectors show only this run: the capture what comes after its start, the trace
    // what comes after it made its file (once it follows the journal).
    auto trace = startTrace({}, false);
    auto capture = ChildProcess::start(ZEMCOM_INSPECT_PATH, {"--events", "--json", "--since", "0"});
    // A host that is to be killed runs until it is: a busy machine may let the whole short run
    // end before the capture has read its first hundred frames.
    auto demo = startDemo({"--frames", cut.killHost ? "1000000" : "2000", "--fps", "1000"});
    const auto frames = [](const std::vector<json>& lines) {
      int published = 0;
      for (const json& line : lines) published += line.value("event", "") == "framePublished";
      return published >= 100;
    };
    const auto records = readCapture(capture, frames);
    if (cut.killHost) {
      demo.terminate();
      EXPECT_EQ(demo.wait(kStartAllowance), 128 + SIGKILL);
    }
    trace.kill(cut.signal);
    ASSERT_EQ(trace.wait(kStartAllowance), 0);
    const json timeline = validTrace(tracePath_);
    EXPECT_GE(named(timeline, "X", "paint turn").size(), 99U);
    if (cut.killHost) {
      // Its companion waits for a host that is gone.
      for (const int pid : companions_) endLeftOverCompanion(pid);
      companions_.clear();
    } else {
      EXPECT_EQ(demoEnd(demo), 0) << "the run goes on to its end";
    }
  }
}

// Stopped at any moment (SIGSTOP lands between two system calls), the file is valid JSON: each
// batch is written over the closing brackets, together with new ones, in one write.
TEST_F(TraceProcessTest, TheFileIsValidWheneverTheInspectorIsStopped) {
  auto trace = startTrace();
  auto demo = startDemo({"--frames", "1500", "--fps", "1000"});
  std::size_t lastCount = 0;
  int looks = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // 40 looks at least, and on until the demo's run has reached the file (on a busy machine the
  // companion may take a second or more to start).
  while ((looks < 40 || lastCount <= 100U) && std::chrono::steady_clock::now() < deadline) {
    lease_->want();
    trace.kill(SIGSTOP);
    while (!stopped(trace.pid()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::string error;
    const auto parsed = parseTrace(readTraceFile(tracePath_), error);
    EXPECT_TRUE(parsed) << "look " << looks << ": " << error;
    if (parsed) {
      EXPECT_GE(traceEvents(*parsed).size(), lastCount);
      lastCount = traceEvents(*parsed).size();
    }
    trace.kill(SIGCONT);
    ++looks;
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + looks % 7));
  }
  EXPECT_GE(looks, 40);
  EXPECT_GT(lastCount, 100U) << "the looks fell while the demo ran";
  EXPECT_EQ(demoEnd(demo), 0);
  // Killed outright between two writes, it leaves the file as it was.
  trace.kill(SIGSTOP);
  while (!stopped(trace.pid()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const std::string before = readTraceFile(tracePath_);
  trace.terminate();
  EXPECT_EQ(trace.wait(kStartAllowance), 128 + SIGKILL);
  EXPECT_EQ(readTraceFile(tracePath_), before);
  validTrace(tracePath_);
}

// A disk that fills up while the trace is written, or that is full from the start: the
// inspector says so and exits with 73, and the file holds, valid, the batches before.
TEST_F(TraceProcessTest, AFullDiskEndsTheTraceWith73AndAValidFile) {
  const std::string capturePath = testDir() + "/capture.jsonl";
  {
    std::ofstream capture(capturePath);
    for (int i = 0; i < 20000; ++i) {
      capture << R"({"time_ns":)" << 1'000'000 + i * 1000 << R"(,"pid":7,"thread":1,"event":)"
              << (i % 2 == 0 ? R"("framePublished")" : R"("frameFinished")") << R"(,"counter":)"
              << i / 2 << R"(,"code":1,"value":500})"
              << "\n";
    }
  }
  const std::string small = testDir() + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  const ForkedOutcome outcome = runForked([&](ForkedReport& report) {
    std::string why;
    if (!enterPrivateMounts(false, why)) report.skip(why);
    if (!mountTmpfs(small, "size=256k,mode=0700")) report.skip("cannot mount a tmpfs");
    const std::string path = small + "/trace.json";
    auto inspector = ChildProcess::start(ZEMCOM_INSPECT_PATH,
                                         {"--events", "--from", capturePath, "--trace", path});
    while (inspector.readLine(kStartAllowance)) {
    }
    report.check(inspector.wait(kStartAllowance) == 73, "the inspector exits with 73");
    std::string error;
    const auto trace = parseTrace(readTraceFile(path), error);
    report.check(trace.has_value(), "the file is valid JSON: " + error);
    report.check(trace && traceEvents(*trace).size() > 100, "it holds the batches before");
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;

  auto full = ChildProcess::start(ZEMCOM_INSPECT_PATH,
                                  {"--events", "--from", capturePath, "--trace", "/dev/full"});
  EXPECT_EQ(full.wait(kStartAllowance), 73);
}

// --count, --duration and --since bound a capture, live or saved.
TEST_F(TraceProcessTest, BoundsEndACapture) {
  auto capture = ChildProcess::start(ZEMCOM_INSPECT_PATH, {"--events", "--json", "--since", "600"});
  auto demo = startDemo({"--frames", "60"});
  const auto records = readCapture(capture, bothUnloaded);
  EXPECT_EQ(demo.wait(30s), 0);
  const std::string saved = testDir() + "/capture.jsonl";
  std::ofstream file(saved);
  for (const json& record : records) file << record.dump() << "\n";
  file.close();
  const long long first = records.front()["time_ns"];
  const long long last = records.back()["time_ns"];

  const auto shown = [&](std::vector<std::string> bounds) {
    std::vector<std::string> arguments = {"--events", "--json", "--from", saved};
    arguments.insert(arguments.end(), bounds.begin(), bounds.end());
    auto inspector = ChildProcess::start(ZEMCOM_INSPECT_PATH, arguments);
    std::vector<long long> times;
    while (auto line = inspector.readLine(kStartAllowance)) {
      std::smatch match;
      if (std::regex_search(*line, match, std::regex("\"time_ns\":([0-9]+)"))) {
        times.push_back(std::stoll(match[1]));
      }
    }
    EXPECT_EQ(inspector.wait(kStartAllowance), 0);
    return times;
  };
  EXPECT_EQ(shown({"--count", "10"}).size(), 10U);
  const auto half = static_cast<double>(last - first) / 2e9;
  for (const long long time : shown({"--duration", std::to_string(half)})) {
    EXPECT_LE(time - first, static_cast<long long>(half * 1e9) + 1);
  }
  const auto lastPart = shown({"--since", std::to_string(half)});
  ASSERT_FALSE(lastPart.empty());
  EXPECT_GE(lastPart.front(), last - static_cast<long long>(half * 1e9) - 1);
  EXPECT_EQ(lastPart.back(), last);
  EXPECT_LT(lastPart.size(), records.size());

  // Live: a duration ends the capture by itself, the trace closed.
  auto live = startTrace({"--duration", "0.5"});
  EXPECT_EQ(live.wait(kStartAllowance), 0);
  validTrace(tracePath_);
}

// A saved capture that is not one: refused with the line, the trace holding what came before;
// a capture whose last line was cut short is read to that line.
TEST_F(TraceProcessTest, AWrongCaptureIsRefusedAndACutOneRead) {
  const std::string good = R"({"time_ns":1000,"pid":2,"event":"hostStarted"})";
  struct Case {
    const char* what;
    std::string text;
    int exit;
  };
  for (const Case& capture :
       {Case{"a wrong line", good + "\n" + good + "\nnot json\n" + good + "\n", 65},
        Case{"a last line cut short", good + "\n" + good + "\n{\"time_ns\":12", 0}}) {
    SCOPED_TRACE(capture.what);
    const std::string path = testDir() + "/capture.jsonl";
    std::ofstream(path) << capture.text;
    auto inspector = ChildProcess::start(ZEMCOM_INSPECT_PATH,
                                         {"--events", "--from", path, "--trace", tracePath_});
    EXPECT_EQ(inspector.wait(kStartAllowance), capture.exit);
    EXPECT_EQ(named(validTrace(tracePath_), "i", "hostStarted").size(), 2U);
  }
  auto missing =
      ChildProcess::start(ZEMCOM_INSPECT_PATH,
                          {"--events", "--from", testDir() + "/none.jsonl", "--trace", tracePath_});
  EXPECT_EQ(missing.wait(kStartAllowance), 66);
}

}  // namespace
}  // namespace zemcom::test
