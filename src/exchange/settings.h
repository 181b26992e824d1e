// Values that host and companion leave for each other in the block: volume, speech state,
// versions, the host's target window and a path text. None of these waits, signals or locks.
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>

#include "state/instance.h"

namespace zemcom::settings {

void setVolume(Instance& instance, std::int32_t volume);
void setSpeaking(Instance& instance, bool speaking);
[[nodiscard]] std::int32_t isSpeaking(Instance& instance);
void setHostVersion(Instance& instance, std::uint32_t version);
void setCompanionVersion(Instance& instance, std::uint32_t version);
[[nodiscard]] VersionTriple versions(Instance& instance);
void setTargetWindow(Instance& instance, std::uint32_t window);
[[nodiscard]] std::uint32_t targetWindow(Instance& instance);
// Copies the text up to its terminator; a longer text keeps its first 499 units.
void setExecutablePath(Instance& instance, const ZemUnit* path);
[[nodiscard]] ZemString executablePath(Instance& instance);

}  // namespace zemcom::settings
