// zemcom-sim host: a navigation host over the library that a companion developer runs against
// their companion. It calls HX_Init_V01 (which makes the library find and start a companion
// when none runs), draws frames at a steady rate and hands each to the companion, reports taps,
// green-state changes and positions, serves the companion's commands, and ends with HX_Exit_V01,
// as its script says; and it checks the companion against the protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "script.h"

namespace zemcom::sim {

struct HostOptions {
  std::uint32_t frames = 150;
  double framesPerSecond = 30.0;
  HostScript script;             // with frames and fps already merged into the two above
  bool json = false;             // the report on standard output as JSON, the timeline on stderr
  std::string reportPath;        // also write the JSON report there
  double turnLimitMs = 1000.0;   // a paint turn longer than this breaks a rule
  double companionWaitS = 10.0;  // how long to wait for a companion to take part
  // How many commands the companion is known to send (its script's): after the last frame the
  // host serves until it has answered them, so that a companion slowed down by a busy machine
  // is not cut off in the middle of a series. None: until no command came for a while.
  std::optional<std::uint32_t> commandsBeforeEnd;
  // The demo: a companion that the library started and that found a rule broken (exit status
  // 76) makes the host's exit status 76 too.
  bool companionVerdictCounts = false;
  // After host end, how long to wait for the companions that the library started to end and
  // tell their exit status. The sim companion ends within a request's 5000 ms of host end, the
  // demo's waits longer, since its verdict counts; a companion of another make may never end.
  double companionEndWaitS = 15.0;
  std::set<std::string> misbehave;  // test-only faults of the host itself
};

// The host's faults that only tests ask for, to show that the sim companion reports them.
inline constexpr const char* kHostMisbehaviours[] = {
    "paint-from-two-threads", "finish-turns-for-the-companion", "no-command-thread"};

// Runs the host; the exit code (common/tool_exit_codes.h).
int runHost(const HostOptions& options);

}  // namespace zemcom::sim
