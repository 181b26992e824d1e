// CompanionLauncher: sees to it that the companion runs beside the host. When none of the
// companion's windows exists, it locates the executable and starts it with the command line
// "Start_Silent_POI". It never waits for the companion and keeps nothing of it.
//
// Runs in the host's process: on a thread of its own at host start, and on the host's thread
// in each tap notice. One run at a time: a request that meets a run in progress returns at
// once and does nothing, so the start-up run and a tap never search or start side by side.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "state/instance.h"

namespace zemcom::launcher {

// What every run returns; as a thread's exit code it tells nothing.
inline constexpr std::uint32_t kLaunchResult = 21;

inline constexpr std::u16string_view kCompanionCommandLine = u"Start_Silent_POI";

// A top-level window with any of these titles means the companion runs; tested in this order.
inline constexpr std::array<std::u16string_view, 3> kCompanionWindowTitles = {u"Tarvex", u"Kelvo",
                                                                              u"Sorvane"};

// One launch request. Blocks for the window look-ups and, when no companion window exists and
// locating has not failed before in this process, for the whole locating (which may search
// the storage) and the start. Returns kLaunchResult on every path.
std::uint32_t launchCompanion(Instance& instance);

// Runs launchCompanion(instance) on a new detached thread and returns at once. False when no
// thread could be started. `instance` must outlive the thread (the process's instance lives
// until the process ends).
[[nodiscard]] bool launchCompanionInBackground(Instance& instance);

}  // namespace zemcom::launcher
