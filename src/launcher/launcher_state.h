// The per-process state of locating and starting the companion. It lives in the process's
// library instance and is seen by no other process.
#pragma once

#include <atomic>
#include <string>

#include "launcher/launch_services.h"

namespace zemcom::launcher {

struct LauncherState {
  // The file names looked for, set up at load.
  std::u16string firstFileName = u"tarvex.exe";
  std::u16string secondFileName = u"tarvexlight.exe";
  // Search state, touched only by the one run that holds `runInProgress`.
  std::u16string foundFolder;
  std::u16string searchTarget;
  bool searchFound = false;
  // The file name of the last match as the result path names it: as listed where letter case
  // matters, else the lower-case target (see CompanionLocator::walkFolder).
  std::u16string foundName;
  // Set for good once locating has failed in this process.
  std::atomic<bool> searchFailed{false};
  // One run at a time locates and starts; a request that meets a run returns at once.
  std::atomic<bool> runInProgress{false};
  // Runs on threads of their own that have not ended yet; an instance is not torn down under
  // them.
  std::atomic<int> backgroundRuns{0};
  // Where listings, probes, window look-ups and starts go: the real system unless a test
  // puts a fake in its place (Instance::setLaunchServices) before any run.
  LaunchServices* services = &systemLaunchServices();
};

}  // namespace zemcom::launcher
