// Fuzzes the inspector's reading of a saved capture and the trace it makes of it. The input is
// the capture: lines of any bytes. Each line is read or refused; whatever was read becomes a
// trace, which must be valid JSON and keep every rule of the Trace Event Format (nesting,
// paired arrows, timestamps), whatever the records hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture_reader.h"
#include "trace_rules.h"
#include "trace_timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view capture(reinterpret_cast<const char*>(data), size);
  zemcom::inspect::TraceTimeline timeline;
  zemcom::inspect::TraceTimeline::Events events;
  for (std::size_t start = 0; start < capture.size();) {
    std::size_t end = capture.find('\n', start);
    if (end == std::string_view::npos) end = capture.size();
    std::string error;
    const auto item = zemcom::inspect::parseCaptureLine(capture.substr(start, end - start), error);
    if (!item && error.empty()) std::abort();  // a refusal always says why
    if (item && item->entry) timeline.add(*item->entry, events);
    if (item) timeline.addMissed(item->missed, events);
    start = end + 1;
  }
  timeline.finish(events);

  std::string trace = "[";
  for (std::size_t i = 0; i < events.size(); ++i) trace += (i == 0 ? "" : ",") + events[i];
  trace += "]";
  std::string error;
  const auto parsed = zemcom::test::parseTrace(trace, error);
  if (!parsed) {
    std::fprintf(stderr, "no JSON: %s\n", error.c_str());
    std::abort();
  }
  const auto violations = zemcom::test::traceRuleViolations(*parsed);
  if (!violations.empty()) {
    std::fprintf(stderr, "%s\n", violations.front().c_str());
    std::abort();
  }
  return 0;
}
