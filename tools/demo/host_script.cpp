/*
 * Scales a fixed, ascending table of run shares to frame numbers, carrying the previous frame
 * along to keep the steps apart.
 */
#include "host_script.h"

#include <cmath>

namespace zemcom::demo {

std::vector<ScriptStep> scriptFor(std::uint32_t frames) {
  struct Share {
    double ofRun;
    HostAction action;
  };
  static constexpr Share kShares[] = {
      {0.10, HostAction::position}, {0.20, HostAction::poiTap},   {0.30, HostAction::position},
      {0.40, HostAction::mapTap},   {0.50, HostAction::greenOn},  {0.55, HostAction::position},
      {0.65, HostAction::greenOff}, {0.75, HostAction::position}, {0.90, HostAction::position},
  };
  std::vector<ScriptStep> steps;
  std::uint32_t previous = 0;
  for (const Share& share : kShares) {
    auto frame = static_cast<std::uint32_t>(std::lround(share.ofRun * frames));
    // With 4 frames the first shares round to 0, 1, 1 and become 1, 2, 3.
    if (frame <= previous) frame = previous + 1;
    steps.push_back(ScriptStep{frame, share.action});
    previous = frame;
  }
  return steps;
}

}  // namespace zemcom::demo
