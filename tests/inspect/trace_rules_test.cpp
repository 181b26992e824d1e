// The rule checker of the trace tests finds what it is there to find: one trace for each rule,
// broken in that one place, and a trace that keeps them all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_rules.h"

namespace zemcom::test {
namespace {

// Wraps a comma separated list of events in the object form and checks it. If the text does not
// parse, EXPECT_TRUE records the failure but goes on, so the returned list holds a message instead
// of being empty, which a caller could take for a trace that keeps the rules.
std::vector<std::string> violationsOf(const std::string& events) {
  std::string error;
  const auto trace = parseTrace(R"({"traceEvents":[)" + events + "]}", error);
  EXPECT_TRUE(trace) << error;
  return trace ? traceRuleViolations(*trace) : std::vector<std::string>{"no JSON"};
}

// Runs from 10 to 15 microseconds on thread 1 of process 1. Cases that need an enclosing slice put
// this one first and choose their times against that span.
const std::string kSlice = R"({"name":"a","ph":"X","ts":10.000,"dur":5.000,"pid":1,"tid":1})";

// Touches the passes over threads and flows as well as the single-event checks: b (11 to 12) nests
// in a (10 to 15), d begins and ends, and flow 4 starts at 10.5 inside a and finishes at 21 inside
// c (20 to 22) in another process. The counter and process_name carry no tid, which is allowed for
// them.
TEST(TraceRulesTest, ATraceThatKeepsEveryRulePasses) {
  const std::string events =
      kSlice + "," + R"({"name":"b","ph":"X","ts":11.000,"dur":1.000,"pid":1,"tid":1},)" +
      R"({"name":"c","ph":"X","ts":20.000,"dur":2.000,"pid":2,"tid":2},)" +
      R"({"name":"d","ph":"B","ts":30,"pid":1,"tid":1},{"name":"d","ph":"E","ts":31,"pid":1,"tid":1},)" +
      R"({"name":"e","ph":"i","s":"g","ts":12.5,"pid":1,"tid":1,"cname":"terrible"},)" +
      R"({"name":"n","ph":"C","ts":12,"pid":1,"args":{"v":3}},)" +
      R"({"name":"f","cat":"x","ph":"s","id":4,"ts":10.5,"pid":1,"tid":1},)" +
      R"({"name":"f","cat":"x","ph":"f","bp":"e","id":4,"ts":21,"pid":2,"tid":2},)" +
      R"({"name":"process_name","ph":"M","pid":1,"args":{"name":"host"}},)" +
      R"({"name":"thread_name","ph":"M","pid":1,"tid":1,"args":{"name":"painting"}})";
  const auto violations = violationsOf(events);
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(violations.empty()) << violations.front();
}

TEST(TraceRulesTest, EachBrokenRuleIsFound) {
  // `rule` labels the case in failure output; `found` is a part of the message that has to turn
  // up, so changing a message in the checker can require a change here.
  struct Case {
    const char* rule;
    std::string events;
    std::string found;
  };
  // Times are picked so that the intended rule is the one that breaks. For nesting, 12 plus 5 ends
  // at 17, past the 15 of the first slice. For the order of a flow, the start at 14 and finish at
  // 11 both lie within 10 to 15, so the slice check stays quiet. For the unbound flow, 40 lies
  // beyond 15.
  const std::vector<Case> cases = {
      {"a known phase", R"({"name":"a","ph":"Q","ts":1,"pid":1,"tid":1})", "unknown phase"},
      {"a name", R"({"ph":"i","ts":1,"pid":1,"tid":1})", "no name"},
      {"a pid", R"({"name":"a","ph":"i","ts":1,"tid":1})", "no integer pid"},
      {"a timestamp", R"({"name":"a","ph":"i","ts":"1","pid":1,"tid":1})", "no timestamp"},
      {"a tid for a thread's event", R"({"name":"a","ph":"X","ts":1,"dur":1,"pid":1})",
       "without tid"},
      {"a duration", R"({"name":"a","ph":"X","ts":1,"dur":-1,"pid":1,"tid":1})",
       "without a duration"},
      {"nesting", kSlice + R"(,{"name":"b","ph":"X","ts":12,"dur":5,"pid":1,"tid":1})",
       "without nesting"},
      {"begin and end", R"({"name":"a","ph":"B","ts":1,"pid":1,"tid":1})", "begin without an end"},
      {"end after begin", R"({"name":"a","ph":"E","ts":1,"pid":1,"tid":1})", "end without a begin"},
      {"an instant's scope", R"({"name":"a","ph":"i","s":"x","ts":1,"pid":1,"tid":1})", "scope"},
      {"a counter's values", R"({"name":"a","ph":"C","ts":1,"pid":1,"args":{"v":"x"}})",
       "is no number"},
      {"known metadata", R"({"name":"thread_colour","ph":"M","pid":1,"args":{}})",
       "unknown metadata"},
      {"a thread's name", R"({"name":"thread_name","ph":"M","pid":1,"tid":1,"args":{}})",
       "without a name"},
      {"a known colour", R"({"name":"a","ph":"i","ts":1,"pid":1,"tid":1,"cname":"pink"})",
       "colour"},
      {"a flow's id", kSlice + R"(,{"name":"f","cat":"x","ph":"s","ts":11,"pid":1,"tid":1})",
       "without an id"},
      {"one start and one finish",
       kSlice + R"(,{"name":"f","cat":"x","ph":"s","id":1,"ts":11,"pid":1,"tid":1})",
       "exactly one start and one finish"},
      {"a start before the finish",
       kSlice + R"(,{"name":"f","cat":"x","ph":"s","id":1,"ts":14,"pid":1,"tid":1})" +
           R"(,{"name":"f","cat":"x","ph":"f","bp":"e","id":1,"ts":11,"pid":1,"tid":1})",
       "finishes before it starts"},
      {"a flow bound to a slice",
       kSlice + R"(,{"name":"f","cat":"x","ph":"s","id":1,"ts":11,"pid":1,"tid":1})" +
           R"(,{"name":"f","cat":"x","ph":"f","bp":"e","id":1,"ts":40,"pid":1,"tid":1})",
       "no slice of its thread holds"},
      {"one name per flow",
       kSlice + R"(,{"name":"f","cat":"x","ph":"s","id":1,"ts":11,"pid":1,"tid":1})" +
           R"(,{"name":"g","cat":"x","ph":"f","bp":"e","id":1,"ts":12,"pid":1,"tid":1})",
       "changes its name"},
      {"a finish bound to its slice",
       kSlice + R"(,{"name":"f","cat":"x","ph":"s","id":1,"ts":11,"pid":1,"tid":1})" +
           R"(,{"name":"f","cat":"x","ph":"f","id":1,"ts":12,"pid":1,"tid":1})",
       "not bound"},
  };
  for (const Case& broken : cases) {
    // Adds the rule's name to failures reported in this round of the loop, those inside
    // violationsOf included.
    SCOPED_TRACE(broken.rule);
    const auto violations = violationsOf(broken.events);
    // A fatal check, which leaves the test at the first case without violations; the front() below
    // relies on the list having an entry.
    ASSERT_FALSE(violations.empty());
    bool named = false;
    for (const std::string& violation : violations) {
      // One matching message is enough, so further violations in the same trace do not fail the
      // case.
      named = named || violation.find(broken.found) != std::string::npos;
    }
    EXPECT_TRUE(named) << violations.front();
  }
}

}  // namespace
}  // namespace zemcom::test
