// The host's side of the paint pair of events, as the paint call, the host notices and host
// end use it.
#pragma once

#include "state/instance.h"

namespace zemcom {

// Wakes the companion waiting in its paint call, or leaves the signal pending for its next wait
// (which drops it). Every field the wake-up announces must be written before this call.
inline void wakeCompanion(Instance& instance) { instance.paintStartEvent().set(); }

// Drops a finish signal of the companion that no host paint call has consumed.
inline void dropCompanionFinish(Instance& instance) { instance.paintFinishEvent().reset(); }

}  // namespace zemcom
