// The demo host's script: what it reports to the companion, and after which frame.
#pragma once

#include <cstdint>
#include <vector>

namespace zemcom::demo {

enum class HostAction { position, poiTap, mapTap, greenOn, greenOff };

struct ScriptStep {
  std::uint32_t afterFrame;  // from 1
  HostAction action;
};

// The fewest frames a script needs: every step gets a frame of its own.
inline constexpr std::uint32_t kMinimumFrames = 30;

// The steps for a run of `frames` frames (at least kMinimumFrames), in frame order, no two
// after the same frame. A position never follows a notice without a frame in between: the
// library holds positions back from a notice until the next frame.
std::vector<ScriptStep> scriptFor(std::uint32_t frames);

}  // namespace zemcom::demo
