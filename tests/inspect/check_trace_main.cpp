// zemcom_check_trace FILE: checks a trace file against the rules of the Trace Event Format
// (trace_rules.h), as the test of the demo's trace does; prints each rule broken and exits 1
// when there is any, 0 when there is none.
#include <iostream>

#include "trace_rules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zemcom_check_trace FILE\n";
    return 64;
  }
  std::string error;
  const auto trace = zemcom::test::parseTrace(zemcom::test::readTraceFile(argv[1]), error);
  if (!trace) {
    std::cerr << argv[1] << ": no JSON: " << error << "\n";
    return 1;
  }
  const auto violations = zemcom::test::traceRuleViolations(*trace);
  for (const std::string& violation : violations) std::cerr << argv[1] << ": " << violation << "\n";
  const auto& events = zemcom::test::traceEvents(*trace);
  std::cout << argv[1] << ": " << events.size() << " events, " << violations.size()
            << " rules broken\n";
  return violations.empty() && !events.empty() ? 0 : 1;
}
