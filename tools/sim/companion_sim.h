// zemcom-sim companion: a companion over the library that a host developer runs (or that their
// host's library starts as tarvex.exe). It announces its window, takes every turn, counts
// frames and notices, sends the script's requests, and checks the host against the protocol.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

#include "script.h"

namespace zemcom::sim {

struct CompanionOptions {
  CompanionScript script;
  bool json = false;                // the report on standard output as JSON, the timeline on stderr
  std::string reportPath;           // also write the JSON report there
  double drawMs = 0.0;              // how long each frame's turn draws
  double replyLimitMs = 1000.0;     // a reply later than this breaks a rule
  double positionsEveryMs = 0.0;    // the host promises a position this often (0: no promise)
  bool frameNumbers = false;        // the host numbers its frames one by one in hostPaintValue1
  bool simHost = false;             // the host is zemcom-sim host (frame numbers, the sim's map)
  pid_t hostPid = 0;                // the host's process, when known
  double idleLimitS = 20.0;         // ends after this long without a turn
  std::string startedAs;            // the program's name and arguments, for the timeline
  std::set<std::string> misbehave;  // test-only faults of the companion itself
};

// The companion's faults that only tests ask for, to show that the sim host reports them.
inline constexpr const char* kCompanionMisbehaviours[] = {"request-from-drawing-thread",
                                                          "wrong-access-word", "no-window"};

// Runs the companion; the exit code (common/tool_exit_codes.h).
int runCompanion(const CompanionOptions& options);

}  // namespace zemcom::sim
