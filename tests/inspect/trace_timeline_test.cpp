// The journal as a trace, over hand-made records: which slices, instants, counters, arrows,
// alerts and tracks a run of records becomes, and that the result keeps the format's rules
// whatever the records hold (durations that overlap or make no sense, records that never find
// their end, records missed).
#include <gtest/gtest.h>
#include <zemcom/zemcom.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "journal/event_codes.h"
#include "trace_rules.h"
#include "trace_timeline.h"

namespace zemcom::inspect {
namespace {

using journal::Entry;
using journal::Event;
using nlohmann::json;

constexpr std::uint32_t kHost = 100;
constexpr std::uint32_t kCompanion = 200;
// Thread keys as the library writes them.
constexpr std::uint32_t kMain = 11;
constexpr std::uint32_t kPainting = 12;
constexpr std::uint32_t kCommands = 13;
constexpr std::uint32_t kDrawing = 21;
constexpr std::uint32_t kRequests = 22;

struct Record {
  Event event;
  std::int64_t microseconds;
  std::uint32_t pid;
  std::uint32_t thread;
  std::int32_t counter = 0;
  std::int32_t code = 0;
  std::int64_t value = 0;  // durations in nanoseconds, as the records carry them
  std::string text = {};
  std::int64_t nanoseconds = 0;  // beyond the microseconds
};

Entry entryOf(const Record& record) {
  Entry entry;
  entry.time = record.microseconds * 1000 + record.nanoseconds;
  entry.processId = record.pid;
  entry.threadKey = record.thread;
  entry.event = static_cast<std::uint16_t>(record.event);
  entry.side = journal::sideOf(record.event);
  entry.counter = record.counter;
  entry.code = record.code;
  entry.value = record.value;
  entry.textLength = static_cast<std::uint8_t>(record.text.size());
  std::copy(record.text.begin(), record.text.end(), entry.text.begin());
  return entry;
}

// A timeline fed with `records` (and `missed` before the record of that index), as parsed
// trace events; every rule of the format is checked on the way.
class Trace {
 public:
  explicit Trace(const std::vector<Record>& records,
                 const std::vector<std::pair<std::size_t, std::uint64_t>>& missed = {}) {
    TraceTimeline timeline;
    TraceTimeline::Events out;
    for (std::size_t i = 0; i <= records.size(); ++i) {
      for (const auto& [at, count] : missed) {
        if (at == i) timeline.addMissed(count, out);
      }
      if (i < records.size()) timeline.add(entryOf(records[i]), out);
    }
    timeline.finish(out);
    std::string text = "[";
    for (std::size_t i = 0; i < out.size(); ++i) text += (i == 0 ? "" : ",") + out[i];
    text += "]";
    std::string error;
    auto parsed = test::parseTrace(text, error);
    EXPECT_TRUE(parsed) << error;
    if (parsed) events = *parsed;
    for (const std::string& violation : test::traceRuleViolations(events)) {
      ADD_FAILURE() << violation;
    }
  }

  [[nodiscard]] std::vector<json> named(const std::string& name, const std::string& phase) const {
    std::vector<json> found;
    for (const json& event : events) {
      if (event.value("name", "") == name && event.value("ph", "") == phase) found.push_back(event);
    }
    return found;
  }
  [[nodiscard]] std::vector<json> phase(const std::string& phase) const {
    std::vector<json> found;
    for (const json& event : events) {
      if (event.value("ph", "") == phase) found.push_back(event);
    }
    return found;
  }
  // The last name given to a process or a thread (viewers keep the last one).
  [[nodiscard]] std::string processName(std::uint32_t pid) const {
    std::string name;
    for (const json& event : named("process_name", "M")) {
      if (event["pid"] == pid) name = event["args"]["name"];
    }
    return name;
  }
  [[nodiscard]] std::string threadName(long long tid) const {
    std::string name;
    for (const json& event : named("thread_name", "M")) {
      if (event["tid"] == tid) name = event["args"]["name"];
    }
    return name;
  }
  [[nodiscard]] json slice(const std::string& name) const {
    const auto found = named(name, "X");
    EXPECT_EQ(found.size(), 1U) << name;
    return found.empty() ? json::object() : found[0];
  }

  json events = json::array();
};

long long startOf(const json& slice) { return test::traceNanoseconds(slice["ts"]) / 1000; }
long long endOf(const json& slice) {
  return (test::traceNanoseconds(slice["ts"]) + test::traceNanoseconds(slice["dur"])) / 1000;
}
bool holds(const json& slice, const json& point) {
  const long long at = test::traceNanoseconds(point["ts"]);
  return slice["pid"] == point["pid"] && slice["tid"] == point["tid"] &&
         test::traceNanoseconds(slice["ts"]) <= at &&
         at <= test::traceNanoseconds(slice["ts"]) + test::traceNanoseconds(slice["dur"]);
}

constexpr std::int64_t us(std::int64_t microseconds) { return microseconds * 1000; }

// A paint turn, the companion's wait and turn, a notice, a request and its service, a
// position and host end: each becomes what a viewer shows it as.
TEST(TraceTimelineTest, AnExchangeBecomesSlicesInstantsCountersAndArrows) {
  const Trace trace({
      {Event::libraryLoaded, 0, kHost, kMain, 0, 10110012},
      {Event::hostStarted, 10, kHost, kMain},
      {Event::libraryLoaded, 20, kCompanion, kDrawing, 0, 10110012},
      {Event::framePublished, 100, kHost, kPainting, 1},
      {Event::turnTaken, 105, kCompanion, kDrawing, 1, 0, us(50)},
      {Event::turnFinished, 130, kCompanion, kDrawing, 1, 0, us(20)},
      {Event::frameFinished, 140, kHost, kPainting, 1, journal::codes::kFinished, us(35)},
      {Event::noticeSent, 200, kHost, kPainting, 2, static_cast<std::int32_t>(ZEM_CLICK_GREEN_ON)},
      {Event::commandSent, 300, kCompanion, kRequests, 0, ZEM_CMD_ROUTE_SHOW},
      {Event::commandReceived, 310, kHost, kCommands, 0, ZEM_CMD_ROUTE_SHOW, us(300)},
      {Event::commandReplied, 330, kHost, kCommands, 0, ZEM_CMD_ROUTE_SHOW, 1},
      {Event::commandAnswered, 340, kCompanion, kRequests, 0, ZEM_CMD_ROUTE_SHOW, us(39)},
      {Event::positionStored, 400, kHost, kPainting, 2},
      {Event::hostEnded, 500, kHost, kMain, 3},
  });

  // One process track per side, named by it, and a thread track per thread, by what it did.
  EXPECT_EQ(trace.processName(kHost), "host");
  EXPECT_EQ(trace.processName(kCompanion), "companion");
  const json paint = trace.slice("paint turn");
  const json wait = trace.slice("waiting for a turn");
  const json turn = trace.slice("companion turn");
  const json commandWait = trace.slice("waiting for a command");
  const json service = trace.slice("serving PLUGIN_Route_Show");
  const json request = trace.slice("PLUGIN_Route_Show");
  EXPECT_EQ(trace.threadName(paint["tid"]), "painting, notices, positions");
  EXPECT_EQ(trace.threadName(turn["tid"]), "load and unload, drawing");
  EXPECT_EQ(trace.threadName(service["tid"]), "serving commands");
  EXPECT_EQ(trace.threadName(request["tid"]), "requests");
  std::set<long long> tids;
  for (const json* slice : {&paint, &turn, &service, &request})
    tids.insert((*slice)["tid"].get<long long>());
  EXPECT_EQ(tids.size(), 4U) << "a track for each thread";
  EXPECT_EQ(paint["pid"], kHost);
  EXPECT_EQ(turn["pid"], kCompanion);

  // Each slice from its start to its end, as the records say, in microseconds.
  EXPECT_EQ(startOf(paint), 100) << "from the frame handed over";
  EXPECT_EQ(endOf(paint), 140);
  EXPECT_EQ(startOf(wait), 55);
  EXPECT_EQ(endOf(wait), 105);
  EXPECT_EQ(startOf(turn), 110);
  EXPECT_EQ(endOf(turn), 130);
  EXPECT_EQ(startOf(commandWait), 10);
  EXPECT_EQ(endOf(commandWait), 310);
  EXPECT_GE(startOf(service), 310);
  EXPECT_EQ(endOf(service), 330);
  EXPECT_EQ(startOf(request), 300);
  EXPECT_EQ(endOf(request), 340);
  EXPECT_EQ(paint["args"]["what"], "companion finished after 0.035 ms");
  EXPECT_EQ(paint["args"]["counter"], 1);
  EXPECT_EQ(service["args"]["value"], 1) << "the reply's result";

  // Arrows: the frame to the companion's turn for it, the request to the host's service.
  const auto starts = trace.phase("s");
  const auto finishes = trace.phase("f");
  ASSERT_EQ(starts.size(), 2U);
  ASSERT_EQ(finishes.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    const json& from = starts[i];
    const json& to = finishes[i];
    EXPECT_EQ(from["id"], to["id"]);
    if (from["name"] == "frame") {
      EXPECT_TRUE(holds(paint, from)) << from;
      EXPECT_TRUE(holds(turn, to)) << to;
    } else {
      EXPECT_EQ(from["name"], "request");
      EXPECT_TRUE(holds(request, from)) << from;
      EXPECT_TRUE(holds(service, to)) << to;
    }
  }
  EXPECT_NE(starts[0]["id"], starts[1]["id"]);

  // Instants for what has no duration, with the record's fields.
  for (const char* name : {"hostStarted", "noticeSent", "positionStored", "hostEnded"}) {
    ASSERT_EQ(trace.named(name, "i").size(), 1U) << name;
  }
  EXPECT_EQ(trace.named("libraryLoaded", "i").size(), 2U);
  const json notice = trace.named("noticeSent", "i")[0];
  EXPECT_EQ(notice["args"]["what"], "green state on");
  EXPECT_EQ(notice["args"]["code"], ZEM_CLICK_GREEN_ON);
  EXPECT_EQ(notice["s"], "t");

  // The change counter as a counter track of the host, once per change.
  std::vector<std::pair<long long, long long>> counter;
  for (const json& sample : trace.named("changeCounter", "C")) {
    EXPECT_EQ(sample["pid"], kHost);
    counter.emplace_back(test::traceNanoseconds(sample["ts"]) / 1000,
                         sample["args"]["changeCounter"].get<long long>());
  }
  const std::vector<std::pair<long long, long long>> expected = {
      {10, 0}, {100, 1}, {200, 2}, {500, 3}};
  EXPECT_EQ(counter, expected);
  EXPECT_TRUE(trace.named("records missed", "i").empty());
}

// What went wrong stands out: on the global track, in the alarm colour.
TEST(TraceTimelineTest, TimeOutsAnInertLibraryAndACutOffAreMarkedOnTheGlobalTrack) {
  const Trace trace({
      {Event::libraryInert, 0, kHost, kMain, 0, 0, 0, "the mutex cannot be opened"},
      {Event::framePublished, 100, kHost, kPainting, 1},
      {Event::frameFinished, 6'000'200, kHost, kPainting, 1, journal::codes::kTimedOut,
       us(6'000'000)},
      {Event::commandSent, 7'000'000, kCompanion, kRequests, 0, ZEM_CMD_TARGET_ADD},
      {Event::commandTimedOut, 12'000'000, kCompanion, kRequests, 0, ZEM_CMD_TARGET_ADD,
       us(5'000'000)},
      {Event::companionCutOff, 13'000'000, kCompanion, kDrawing, 4, 7},
  });
  const json paint = trace.slice("paint turn timed out");
  EXPECT_EQ(paint["cname"], "terrible");
  EXPECT_EQ(endOf(paint) - startOf(paint), 6'000'100);
  const json request = trace.slice("PLUGIN_Target_Add timed out");
  EXPECT_EQ(request["cname"], "terrible");
  EXPECT_EQ(startOf(request), 7'000'000);

  std::map<std::string, json> alerts;
  for (const json& event : trace.phase("i")) {
    if (event.value("s", "") == "g") alerts[event["name"]] = event;
  }
  ASSERT_EQ(alerts.size(), 4U);
  for (const auto& [name, alert] : alerts) EXPECT_EQ(alert["cname"], "terrible") << name;
  EXPECT_EQ(alerts["library inert"]["args"]["text"], "the mutex cannot be opened");
  EXPECT_EQ(test::traceNanoseconds(alerts["paint turn timed out"]["ts"]), 6'000'200'000);
  EXPECT_EQ(alerts["PLUGIN_Target_Add timed out"]["args"]["what"],
            "PLUGIN_Target_Add not answered after 5000.000 ms");
  EXPECT_EQ(alerts.count("companion cut off"), 1U);
}

// Records the journal missed are a slice of their own over the time they went by in, and an
// alert: never hidden, wherever they fall.
TEST(TraceTimelineTest, MissedRecordsAreAMarkedGap) {
  const std::vector<Record> records = {
      {Event::hostStarted, 100, kHost, kMain},
      {Event::positionStored, 300, kHost, kPainting},
      {Event::hostEnded, 400, kHost, kMain},
  };
  struct Case {
    const char* where;
    std::size_t before;
    long long start;
    long long end;
  };
  for (const Case& gap : {Case{"in the middle", 1, 100, 300}, Case{"at the start", 0, 100, 100},
                          Case{"at the end", 3, 400, 400}}) {
    SCOPED_TRACE(gap.where);
    const Trace trace(records, {{gap.before, 57}});
    const auto slices = trace.named("records missed", "X");
    ASSERT_EQ(slices.size(), 1U);
    EXPECT_EQ(slices[0]["args"]["missed"], 57);
    EXPECT_EQ(slices[0]["cname"], "terrible");
    EXPECT_GE(startOf(slices[0]), gap.start);
    EXPECT_LE(startOf(slices[0]), gap.start + 1);
    EXPECT_EQ(endOf(slices[0]), gap.end);
    EXPECT_EQ(slices[0]["pid"], kHost);
    EXPECT_EQ(trace.threadName(slices[0]["tid"]), "records the journal missed");
    const auto alerts = trace.named("records missed", "i");
    ASSERT_EQ(alerts.size(), 1U);
    EXPECT_EQ(alerts[0]["s"], "g");
  }
}

// Records whose end never came (the capture was cut short, or the end was missed) come out as
// instants; an arrow with one end only is left out.
TEST(TraceTimelineTest, WhatIsStillOpenAtTheEndComesOutAsInstants) {
  const Trace trace({
      {Event::framePublished, 100, kHost, kPainting, 1},
      {Event::turnTaken, 105, kCompanion, kDrawing, 1, 0, us(50)},
      {Event::commandSent, 200, kCompanion, kRequests, 0, ZEM_CMD_ROUTE_SHOW},
      {Event::commandReceived, 210, kHost, kCommands, 0, ZEM_CMD_ROUTE_SHOW, us(10)},
      {Event::framePublished, 300, kHost, kMain, 2},
      {Event::framePublished, 400, kHost, kMain, 3},  // the one before it never finished
  });
  EXPECT_EQ(trace.named("framePublished", "i").size(), 3U);
  EXPECT_EQ(trace.named("commandSent", "i").size(), 1U);
  EXPECT_EQ(trace.named("commandReceived", "i").size(), 1U);
  EXPECT_TRUE(trace.phase("s").empty());
  EXPECT_TRUE(trace.phase("f").empty());
  EXPECT_EQ(trace.named("waiting for a turn", "X").size(), 1U);
}

// The last turn of a companion has no end in the journal: the frame's arrow goes to the wait
// that it ended.
TEST(TraceTimelineTest, AFramesArrowGoesToTheWaitItEndedWhenTheTurnHasNoEnd) {
  const Trace trace({
      {Event::framePublished, 100, kHost, kPainting, 1},
      {Event::turnTaken, 105, kCompanion, kDrawing, 1, 0, us(50)},
      {Event::frameFinished, 140, kHost, kPainting, 1, journal::codes::kFinished, us(35)},
  });
  ASSERT_EQ(trace.phase("f").size(), 1U);
  EXPECT_TRUE(holds(trace.slice("waiting for a turn"), trace.phase("f")[0]));
  EXPECT_TRUE(holds(trace.slice("paint turn"), trace.phase("s")[0]));
}

// Whatever the durations say, the slices of a thread nest: a request sent from inside the
// companion's turn is a child of the turn, and durations that overlap, are negative or beyond
// any clock neither break the nesting nor overflow.
TEST(TraceTimelineTest, TheSlicesOfAThreadNestWhateverTheDurations) {
  {
    SCOPED_TRACE("a request from the drawing thread");
    const Trace trace({
        {Event::turnTaken, 100, kCompanion, kDrawing, 1, 0, us(10)},
        {Event::commandSent, 110, kCompanion, kDrawing, 0, ZEM_CMD_ROUTE_SHOW},
        {Event::commandAnswered, 120, kCompanion, kDrawing, 0, ZEM_CMD_ROUTE_SHOW, us(10)},
        {Event::turnFinished, 150, kCompanion, kDrawing, 1, 0, us(50)},
    });
    const json request = trace.slice("PLUGIN_Route_Show");
    const json turn = trace.slice("companion turn");
    EXPECT_LE(startOf(turn), startOf(request));
    EXPECT_GT(endOf(turn), endOf(request)) << "the turn holds the request";
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* what;
    std::vector<Record> records;
  };
  const std::vector<Case> cases = {
      {"a wait longer than the time since the turn before",
       {{Event::turnTaken, 100, kCompanion, kDrawing, 1, 0, us(10)},
        {Event::turnFinished, 200, kCompanion, kDrawing, 1, 0, us(50)},
        {Event::turnTaken, 300, kCompanion, kDrawing, 2, 0, us(250)},
        {Event::turnFinished, 310, kCompanion, kDrawing, 2, 0, us(5)}}},
      {"negative and endless durations",
       {{Event::turnTaken, 100, kCompanion, kDrawing, 1, 0, -5},
        {Event::turnFinished, 200, kCompanion, kDrawing, 1, 0, kMax},
        {Event::commandReceived, 300, kHost, kCommands, 0, 3, kMax},
        {Event::commandReplied, 250, kHost, kCommands, 0, 3, 1}}},
      {"times at the ends of the clock",
       {{Event::turnTaken, kMin / 1000, kCompanion, kDrawing, 1, 0, kMax},
        {Event::turnFinished, kMax / 1000, kCompanion, kDrawing, 1, 0, kMax},
        {Event::framePublished, kMin / 1000, kHost, kPainting, 5},
        {Event::frameFinished, kMax / 1000, kHost, kPainting, 5, 1, kMax}}},
      {"a service that starts before its request (the arrow still runs forward, or is left out)",
       {{Event::commandSent, 300, kCompanion, kRequests, 0, 3},
        {Event::commandReceived, 299, kHost, kCommands, 0, 3, us(10)},
        {Event::commandReplied, 310, kHost, kCommands, 0, 3, 1},
        {Event::commandAnswered, 340, kCompanion, kRequests, 0, 3, us(40)},
        {Event::commandSent, 400, kCompanion, kRequests, 0, 3},
        {Event::commandReceived, 390, kHost, kCommands, 0, 3, us(10)},
        {Event::commandReplied, 395, kHost, kCommands, 0, 3, 1},
        {Event::commandAnswered, 440, kCompanion, kRequests, 0, 3, us(40)}}},
      {"a paint turn that ends long before the one before it (a capture mixed up)",
       {{Event::frameFinished, 21737037836744, kHost, kPainting, 0, 0, 136, "", 131},
        {Event::frameFinished, 0, kHost, kPainting, 0, 0, 0, "", 3}}},
      {"records of one thread out of time order",
       {{Event::turnTaken, 500, kCompanion, kDrawing, 1, 0, us(10)},
        {Event::turnFinished, 400, kCompanion, kDrawing, 1, 0, us(50)},
        {Event::turnTaken, 450, kCompanion, kDrawing, 2, 0, us(300)},
        {Event::turnFinished, 460, kCompanion, kDrawing, 2, 0, us(5)}}},
  };
  for (const Case& odd : cases) {
    SCOPED_TRACE(odd.what);
    const Trace trace(odd.records);  // checks every rule, nesting included
    EXPECT_FALSE(trace.phase("X").empty());
  }
}

// Each thread is a track of its own; the thread that HX_Init_V01 starts for the launch ends
// with it, so a later thread with the same identity gets a track of its own; records of a
// library that does not name its threads share one track per process.
TEST(TraceTimelineTest, ThreadsAreTracksOfTheirOwn) {
  const Trace trace({
      {Event::searchRun, 10, kHost, 77, 0, journal::codes::kFound, us(3)},
      {Event::companionStarted, 20, kHost, 77},
      {Event::framePublished, 100, kHost, 77, 1},
      {Event::frameFinished, 110, kHost, 77, 1, journal::codes::kNobodyWaiting},
      {Event::commandReceived, 200, kHost, 0, 0, 3, us(10)},
      {Event::turnTaken, 300, kCompanion, 0, 1, 0, us(10)},
  });
  const auto search = trace.named("searchRun", "i");
  ASSERT_EQ(search.size(), 1U);
  EXPECT_EQ(trace.threadName(search[0]["tid"]), "companion search and start");
  const json paint = trace.slice("paint turn");
  EXPECT_NE(paint["tid"], search[0]["tid"]);
  EXPECT_EQ(trace.threadName(paint["tid"]), "painting");
  EXPECT_NE(trace.slice("waiting for a command")["tid"], trace.slice("waiting for a turn")["tid"])
      << "threads of two processes never share a track";
}

// However many records wait for a match that never comes, what is kept for them is bounded;
// events this build does not know come out as instants.
TEST(TraceTimelineTest, WaitingRecordsAreBoundedAndUnknownEventsShown) {
  TraceTimeline timeline;
  TraceTimeline::Events out;
  for (std::int32_t i = 0; i < 20000; ++i) {
    timeline.add(entryOf({Event::framePublished, i, kHost, kPainting, i}), out);
    timeline.add(entryOf({Event::commandSent, i, kCompanion, static_cast<std::uint32_t>(1000 + i),
                          0, ZEM_CMD_ROUTE_SHOW}),
                 out);
    out.clear();
  }
  EXPECT_LE(timeline.pendingCount(), 2 * TraceTimeline::kPendingLimit);

  Entry unknown = entryOf({Event::hostStarted, 5, kHost, kMain});
  unknown.event = 99;
  TraceTimeline fresh;
  fresh.add(unknown, out);
  const std::string text = out.back();
  EXPECT_NE(text.find(R"("name":"event 99","cat":"zemcom","ph":"i")"), std::string::npos) << text;
}

}  // namespace
}  // namespace zemcom::inspect
