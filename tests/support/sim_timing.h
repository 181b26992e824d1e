// zemcom-sim's own timing rules judge a peer that is slow: a turn longer than 1000 ms, a reply
// later than 1000 ms, a companion that has not come after 10 s. On a loaded 2-core machine a
// sound peer is that slow too, so tests that are not about one of those rules run the sim with
// the library's own bounds instead (a turn's 6000 ms, a request's 5000 ms) and wait for the
// companion as long as for any process they start.
#pragma once

#include <string>
#include <vector>

#include "support/timing.h"

namespace zemcom::test {

// For zemcom-sim host and the demo host.
inline std::vector<std::string> hostTimingAsTheLibrarys() {
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(kStartAllowance).count();
  return {"--turn-limit-ms", "6000", "--companion-wait", std::to_string(wait)};
}

// The sim companion's requests with its own script, for a host script with one POI tap (the
// demo's, the sim's own): a target, a coordinate query and a route, then 200 coordinate
// queries. A host given `--commands` with it serves until all are answered, however slowly a
// busy machine lets the companion send them.
inline constexpr int kCompanionRequestsPerPoiTap = 203;

// For zemcom-sim companion (ZEMCOM_SIM_COMPANION_OPTIONS, when the host's library starts it).
inline constexpr const char* kCompanionTimingAsTheLibrarys = "--reply-limit-ms 5000";

}  // namespace zemcom::test
