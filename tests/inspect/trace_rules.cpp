/*
 * Turns trace text into JSON and lists the format rules its events break, one message per finding.
 * Text can go from readTraceFile through parseTrace to traceRuleViolations, which picks out the
 * events and gives them to a Checker. The Checker first looks at each event alone and puts slices,
 * begin and end marks and flow events aside by their position in the array. Only then do the
 * passes over whole threads and whole flows run, since they work on those lists. Times are
 * compared there as whole nanoseconds from traceNanoseconds, not as fractions of microseconds.
 */
#include "trace_rules.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace zemcom::test {
namespace {

using nlohmann::json;

// Every phase the format defines.
const std::set<std::string> kPhases = {"B", "E", "X", "i", "I", "C", "b", "n", "e", "s", "t", "f",
                                       "P", "N", "O", "D", "M", "V", "v", "R", "c", "(", ")"};
// The metadata events the format names.
const std::set<std::string> kMetadata = {"process_name", "process_labels", "process_sort_index",
                                         "thread_name", "thread_sort_index"};
// The colour names that chrome://tracing reserves (cname).
const std::set<std::string> kColours = {"thread_state_uninterruptible",
                                        "thread_state_iowait",
                                        "thread_state_running",
                                        "thread_state_runnable",
                                        "thread_state_sleeping",
                                        "thread_state_unknown",
                                        "generic_work",
                                        "good",
                                        "bad",
                                        "terrible",
                                        "black",
                                        "grey",
                                        "white",
                                        "yellow",
                                        "olive",
                                        "rail_response",
                                        "rail_animation",
                                        "rail_idle",
                                        "rail_load",
                                        "startup"};

using ThreadKey = std::pair<long long, long long>;

// A complete event as a span in nanoseconds. `index` is its position in the events array, kept so
// that a message can still name the event after the slices are sorted.
struct Slice {
  long long start = 0;
  long long end = 0;
  std::size_t index = 0;
};

// Meant for one run() per object: the lists it fills are not cleared between runs, and the
// violations are moved out at the end.
class Checker {
 public:
  explicit Checker(const json& events) : events_(events) {}

  std::vector<std::string> run() {
    // An object's traceEvents member can hold any JSON value, so the type is checked here before
    // anything is indexed.
    if (!events_.is_array()) return {"traceEvents is no array"};
    // This loop has to come first, as it fills the lists that the three later passes read; flows()
    // also needs the complete set of slices, because a flow event may stand before its slice in
    // the array.
    for (std::size_t i = 0; i < events_.size(); ++i) event(i);
    nesting();
    beginsAndEnds();
    flows();
    return std::move(violations_);
  }

 private:
  // Past 300 entries further messages are dropped while the checks go on, so a thoroughly broken
  // trace gives a list of bounded length.
  void violation(std::size_t index, const std::string& what) {
    if (violations_.size() < 300) {
      violations_.push_back("event " + std::to_string(index) + ": " + what);
    }
  }

  static bool isInteger(const json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
  }

  // Checks one event by itself. A missing object, phase or timestamp ends the checks, as the later
  // ones depend on it; other faults are noted and the checks go on, so one event can yield several
  // messages.
  void event(std::size_t index) {
    const json& event = events_[index];
    if (!event.is_object()) return violation(index, "no object");
    if (!event.contains("ph") || !event["ph"].is_string()) return violation(index, "no phase");
    const std::string phase = event["ph"];
    if (kPhases.count(phase) == 0) return violation(index, "an unknown phase \"" + phase + "\"");
    if (!event.contains("name") || !event["name"].is_string()) violation(index, "no name");
    if (!event.contains("pid") || !isInteger(event["pid"])) violation(index, "no integer pid");
    if (event.contains("tid") && !isInteger(event["tid"]))
      violation(index, "a tid that is no integer");
    if (event.contains("args") && !event["args"].is_object()) violation(index, "args is no object");
    if (event.contains("cname") &&
        (!event["cname"].is_string() || kColours.count(event["cname"].get<std::string>()) == 0)) {
      violation(index, "a colour the viewers do not know");
    }
    // Metadata leaves before the timestamp check, so an M event needs no ts.
    if (phase == "M") return metadata(index, event);
    if (!event.contains("ts") || !event["ts"].is_number() ||
        !std::isfinite(event["ts"].get<double>())) {
      return violation(index, "no timestamp in microseconds");
    }
    // An instant without "s" counts as thread scoped and so needs a tid; one with "s":"g" does
    // not. Counters are not in this list and may go without a tid as well.
    const bool threadScoped = phase == "B" || phase == "E" || phase == "X" || phase == "s" ||
                              phase == "t" || phase == "f" ||
                              ((phase == "i" || phase == "I") && event.value("s", "t") == "t");
    if (threadScoped && !event.contains("tid")) violation(index, "a thread's event without tid");
    if (phase == "X") {
      if (!event.contains("dur") || !event["dur"].is_number() || event["dur"].get<double>() < 0) {
        violation(index, "a complete event without a duration of 0 or more");
      } else {
        const long long start = traceNanoseconds(event["ts"]);
        const long long length = traceNanoseconds(event["dur"]);
        // The duration is known to be 0 or more here, so max - length cannot overflow, and an end
        // past the range is held at the largest value. With ts 10 and dur 5 the slice runs from
        // 10000 to 15000.
        const long long end = start > std::numeric_limits<long long>::max() - length
                                  ? std::numeric_limits<long long>::max()
                                  : start + length;
        slices_[key(event)].push_back(Slice{start, end, index});
      }
    }
    if (phase == "B" || phase == "E") marks_[key(event)].push_back(index);
    if ((phase == "i" || phase == "I") && event.contains("s")) {
      const json& scope = event["s"];
      if (!scope.is_string() || (scope != "g" && scope != "p" && scope != "t")) {
        violation(index, "an instant of a scope that is not g, p or t");
      }
    }
    if (phase == "C") {
      // The general check above accepts an event without args; a counter needs at least one series
      // in it.
      if (!event.contains("args") || !event["args"].is_object() || event["args"].empty()) {
        violation(index, "a counter without values");
      } else {
        for (const auto& [series, value] : event["args"].items()) {
          if (!value.is_number())
            violation(index, "counter series \"" + series + "\" is no number");
        }
      }
    }
    if (phase == "s" || phase == "t" || phase == "f") flowEvents_.push_back(index);
  }

  void metadata(std::size_t index, const json& event) {
    const std::string name = event.value("name", "");
    if (kMetadata.count(name) == 0) return violation(index, "unknown metadata \"" + name + "\"");
    if (!event.contains("args") || !event["args"].is_object())
      return violation(index, "metadata without args");
    const json& args = event["args"];
    if ((name == "process_name" || name == "thread_name") &&
        (!args.contains("name") || !args["name"].is_string())) {
      violation(index, name + " without a name");
    }
    if ((name == "process_sort_index" || name == "thread_sort_index") &&
        (!args.contains("sort_index") || !isInteger(args["sort_index"]))) {
      violation(index, name + " without an integer sort_index");
    }
    // rfind with position 0 can match only at the start of the string, so this asks whether the
    // name begins with "thread_".
    if (name.rfind("thread_", 0) == 0 && !event.contains("tid"))
      violation(index, name + " without tid");
  }

  // An absent pid or tid counts as 0, so events of one process that name no thread are grouped
  // together.
  static ThreadKey key(const json& event) {
    return {event.value("pid", 0LL), event.value("tid", 0LL)};
  }

  // Complete events of one thread nest: each either holds another or lies apart from it.
  void nesting() {
    for (auto& [thread, slices] : slices_) {
      // By start, and for equal starts the longer slice first, so that a parent is on the stack
      // before its child. Were 10 to 11 placed before 10 to 15, the longer one would seem to run
      // out of the shorter.
      std::sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
      });
      // The stack of slices still running at the current start. Those that end at or before it are
      // popped, so slices that only touch, such as 10 to 15 and 15 to 20, lie apart.
      std::vector<Slice> open;
      for (const Slice& slice : slices) {
        while (!open.empty() && open.back().end <= slice.start) open.pop_back();
        // Only the innermost open slice is compared. With 10 to 15 open, a slice from 12 to 17
        // starts inside it but ends after it, and is reported.
        if (!open.empty() && slice.end > open.back().end) {
          violation(slice.index, "a slice that overlaps event " +
                                     std::to_string(open.back().index) + " without nesting in it");
        }
        open.push_back(slice);
      }
    }
  }

  // B and E of one thread pair up like brackets, by time, each E ending the last open B.
  void beginsAndEnds() {
    for (auto& [thread, indices] : marks_) {
      // Stable, so marks with equal times keep their order in the array: a B and E at the same
      // time pair up if the B is listed first.
      std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return traceNanoseconds(events_[a]["ts"]) < traceNanoseconds(events_[b]["ts"]);
      });
      std::vector<std::size_t> open;
      for (const std::size_t index : indices) {
        // Only the number and order of marks count here; the names of a B and its E are not
        // compared.
        if (events_[index]["ph"] == "B") {
          open.push_back(index);
        } else if (open.empty()) {
          violation(index, "an end without a begin");
        } else {
          open.pop_back();
        }
      }
      for (const std::size_t index : open) violation(index, "a begin without an end");
    }
  }

  // The slice of `thread` that holds `time`, innermost first.
  [[nodiscard]] bool sliceHolds(const ThreadKey& thread, long long time) const {
    const auto found = slices_.find(thread);
    if (found == slices_.end()) return false;
    // Both ends count as inside, so a flow event exactly at a slice's end is still held by it,
    // although nesting() treats a slice starting there as separate.
    return std::any_of(found->second.begin(), found->second.end(), [time](const Slice& slice) {
      return slice.start <= time && time <= slice.end;
    });
  }

  // Each flow id: one start, then any steps, then one finish, all with the same name and
  // category, each bound to a slice of its own thread that holds it.
  void flows() {
    std::map<std::string, std::vector<std::size_t>> byId;
    for (const std::size_t index : flowEvents_) {
      const json& event = events_[index];
      if (!event.contains("id") || !(isInteger(event["id"]) || event["id"].is_string())) {
        violation(index, "a flow event without an id");
        continue;
      }
      if (!event.contains("cat") || !event["cat"].is_string())
        violation(index, "a flow event without a category");
      // dump() keeps the quotes of a string, so the id 4 and the id "4" are two different flows.
      // An event with other faults is still grouped, so that its flow is not reported as
      // incomplete too.
      byId[event["id"].dump()].push_back(index);
      if (!sliceHolds(key(event), traceNanoseconds(event["ts"]))) {
        violation(index, "a flow event that no slice of its thread holds");
      }
      if (event["ph"] == "f" && event.value("bp", "") != "e") {
        violation(index, "a flow finish not bound to its enclosing slice");
      }
    }
    for (auto& flow : byId) {
      const std::string& id = flow.first;
      std::vector<std::size_t>& indices = flow.second;
      // Events at the same time stay in array order, so a start and finish with equal times pass
      // when the start is listed first.
      std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return traceNanoseconds(events_[a]["ts"]) < traceNanoseconds(events_[b]["ts"]);
      });
      const auto phases = [&](const std::string& phase) {
        return std::count_if(indices.begin(), indices.end(),
                             [&](std::size_t i) { return events_[i]["ph"] == phase; });
      };
      // `indices` is never empty, since an id enters the map only together with an event; front()
      // and back() rely on that.
      if (phases("s") != 1 || phases("f") != 1) {
        violation(indices.front(), "flow " + id + " without exactly one start and one finish");
        continue;
      }
      // With one start and one finish certain, checking both ends of the sorted list also catches
      // a step that lies before the start or after the finish.
      if (events_[indices.front()]["ph"] != "s" || events_[indices.back()]["ph"] != "f") {
        violation(indices.front(), "flow " + id + " finishes before it starts");
      }
      // The earliest event sets the name and category that the others are compared with.
      for (const std::size_t index : indices) {
        if (events_[index].value("name", "") != events_[indices.front()].value("name", "") ||
            events_[index].value("cat", "") != events_[indices.front()].value("cat", "")) {
          violation(index, "flow " + id + " changes its name or category");
        }
      }
    }
  }

  // Held by reference, so the JSON must outlive the checker.
  const json& events_;
  std::vector<std::string> violations_;
  std::map<ThreadKey, std::vector<Slice>> slices_;
  std::map<ThreadKey, std::vector<std::size_t>> marks_;
  std::vector<std::size_t> flowEvents_;
};

}  // namespace

// Read in binary mode, so line endings reach the parser unchanged.
std::string readTraceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `error` is written only on failure; after a success it keeps what it held before.
std::optional<nlohmann::json> parseTrace(const std::string& text, std::string& error) {
  try {
    return json::parse(text);
  } catch (const json::exception& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

// The result refers into `trace`, which must outlive it. The empty fallback is static so that a
// reference to it stays valid, and contains() comes first because operator[] on a const object
// requires the key to exist.
const nlohmann::json& traceEvents(const nlohmann::json& trace) {
  static const json kNone = json::array();
  if (trace.is_array()) return trace;
  if (trace.is_object() && trace.contains("traceEvents")) return trace["traceEvents"];
  return kNone;
}

// Rounds rather than truncates: 1.005 times 1000 is slightly below 1005 as a double, and cutting
// it off would lose a nanosecond. Anything but a number gives 0.
long long traceNanoseconds(const nlohmann::json& microseconds) {
  if (!microseconds.is_number()) return 0;
  // Read as a double, as the viewers read it; beyond the range of nanoseconds, at its ends.
  const double nanoseconds = microseconds.get<double>() * 1000.0;
  // A little below the largest long long, about 9.223e18, so that llround never gets a value it
  // cannot represent.
  constexpr double kLimit = 9.2e18;
  if (nanoseconds >= kLimit) return std::numeric_limits<long long>::max();
  if (nanoseconds <= -kLimit) return std::numeric_limits<long long>::min();
  return std::llround(nanoseconds);
}

std::vector<std::string> traceRuleViolations(const nlohmann::json& trace) {
  // Without this check traceEvents would supply an empty array, and a trace of the wrong shape
  // would pass with no violations.
  if (!trace.is_array() && !(trace.is_object() && trace.contains("traceEvents"))) {
    return {"neither an array of events nor an object with traceEvents"};
  }
  return Checker(traceEvents(trace)).run();
}

}  // namespace zemcom::test
