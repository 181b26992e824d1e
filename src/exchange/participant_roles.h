// The roles a process takes by the entry points it calls (state/participation.h): the host's from
// HX_Init_V01 to HX_Exit_V01, the companion's from its first paint call or request. Taking a role
// that another running process holds already, a second host or a second companion, is journalled
// (roleTaken, with the number of the others) and printed under ZEMCOM_DEBUG=1. Once taken, a role
// costs each later call one load.
#pragma once

#include <cstdint>

#include "state/instance.h"

namespace zemcom::roles {

// Takes `role` for this process, telling of the others that hold it.
void take(Instance& instance, std::uint32_t role);

inline void takeCompanionRole(Instance& instance) {
  if (!instance.participation().askedFor(participants::kCompanionRole)) {
    take(instance, participants::kCompanionRole);
  }
}

inline void takeHostRole(Instance& instance) { take(instance, participants::kHostRole); }

inline void dropHostRole(Instance& instance) {
  instance.participation().dropRole(participants::kHostRole);
}

// The companion's drawing thread counts as waiting for its turn while it is in its paint call,
// so that host end releases every companion that waits.
class PaintCallScope {
 public:
  explicit PaintCallScope(Instance& instance) : participation_(instance.participation()) {
    participation_.paintCallBegins();
  }
  PaintCallScope(const PaintCallScope&) = delete;
  PaintCallScope& operator=(const PaintCallScope&) = delete;
  ~PaintCallScope() { participation_.paintCallEnds(); }

 private:
  Participation& participation_;
};

// Host end: wakes every other companion that waits in its paint call (at least one wake-up, as
// there always was, when none is known to wait); a wake-up that nobody takes stays pending and
// the next paint call drops it.
void releaseWaitingCompanions(Instance& instance);

}  // namespace zemcom::roles
