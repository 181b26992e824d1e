// Time in tests that must hold on a loaded 2-core machine, under a sanitizer, with other tests
// running beside them.
//
// A call with a time-out is checked for ending no earlier than its time. How much later it ends
// says only how busy the machine was, so the upper bound a test checks is its time plus an
// allowance for lateness: large enough for a loaded machine (a thread may wait seconds for a
// processor there), small enough to tell the fault a check is for, which always costs more.
#pragma once

#include <chrono>

namespace zemcom::test {

// Where the fault would cost a whole time-out of 5000 or 6000 ms, or a wait without end.
inline constexpr std::chrono::milliseconds kLateAllowance{3000};

// Where the fault would cost 1500 ms or more (the 100 ms steps of host end, a lock's 2000 ms).
inline constexpr std::chrono::milliseconds kShortLateAllowance{1000};

// Where a test waits for a process it started to reach a state (ready, a line it prints, a
// report it writes): it goes on as soon as the state is there, and the bound only ends the wait
// for a process that never gets there. Starting a program under a sanitizer on a loaded 2-core
// machine can take seconds.
inline constexpr std::chrono::milliseconds kStartAllowance{30000};

}  // namespace zemcom::test
