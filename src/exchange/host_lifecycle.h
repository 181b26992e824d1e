// Host start and host end.
#pragma once

#include "state/instance.h"

namespace zemcom::host {

// Marks the host as up and starts the companion on a thread of its own; returns at once.
void init(Instance& instance);

// Marks the host as down, makes every snapshot out of date, releases the companion's paint
// wait and this process's command thread, then waits for this process's paint and command
// calls: 100 ms steps while either runs, at most 15 of them, and 200 ms in any case.
void exit(Instance& instance);

}  // namespace zemcom::host
