// CompanionLauncher: sees to it that the companion runs beside the host. When none of the
// companion's windows exists and no process takes part as a companion, it locates the
// executable and starts it with the command line "Start_Silent_POI". It never waits for the
// companion; it watches the started program for a few seconds on a thread of its own, to tell
// one that takes part from one that ended at once, and then keeps nothing of it.
//
// Runs in the host's process: on a thread of its own at host start, and on the host's thread
// in each tap notice. One run at a time: a request that meets a run in progress returns at
// once and does nothing, so the start-up run and a tap never search or start side by side.
// Every run journals what it did and why, and leaves it in the record of participants, where
// zemcom-inspect shows it.
#pragma once

#include <array>
#include <string_view>

#include "state/instance.h"

namespace zemcom::launcher {

inline constexpr std::u16string_view kCompanionCommandLine = u"Start_Silent_POI";

// A top-level window with any of these titles means the companion runs; tested in this order.
inline constexpr std::array<std::u16string_view, 3> kCompanionWindowTitles = {u"Tarvex", u"Kelvo",
                                                                              u"Sorvane"};

// How long a started program is watched at most: it takes part as a companion (or shows its
// window), ends, or still runs when this is over.
inline constexpr platform::Milliseconds kStartWatch{5000};

// What one launch request did.
enum class LaunchOutcome {
  windowFound,         // a companion window exists: nothing was located or started
  companionAttached,   // a process takes part as a companion: nothing was located or started
  startedOneRuns,      // a program that a host started still runs: nothing was started
  runInProgress,       // another run of this process locates and starts: nothing was done
  searchFailedBefore,  // locating failed before in this process: nothing was located
  notFound,            // locating failed now: it is not tried again in this process
  started,             // the companion began to run (its watch goes on in the background)
  startFailed,         // found, but it did not start; the next request locates it again
  outOfMemory,         // given up for want of memory: nothing was started, nothing latched
};

// One launch request. Blocks for the window look-ups and, when no companion runs and locating
// has not failed before in this process, for the whole locating (which may search the
// storage) and the start.
LaunchOutcome launchCompanion(Instance& instance);

// Runs launchCompanion(instance) on a new detached thread and returns at once. The thread's
// entry has the shape of the launcher's routine on the original platform: it ignores the
// outcome and ends with the exit code 21, whatever the request did. False when no thread could be
// started. `instance` must outlive the thread (the process's instance lives until the process
// ends).
[[nodiscard]] bool launchCompanionInBackground(Instance& instance);

}  // namespace zemcom::launcher
