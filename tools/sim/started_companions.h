// The companions that the host's library starts. The library starts a companion as a detached
// process (a child of a child that exits at once), which the system hands to init, or to the
// nearest "child subreaper". The sim host makes itself one, so every companion its library
// starts becomes its child, and a look at its children tells which the library started (by the
// single argument "Start_Silent_POI" it gives them) and when.
//
// That shows a companion that announced no window: the library looks for the window before it
// starts one, so a tap that starts a companion while another takes part means the one taking
// part has no window the library could find.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>

namespace zemcom::sim {

class StartedCompanions {
 public:
  // Becomes the child subreaper of this process; false when the system refuses.
  bool watch();
  // The companions started so far (still running, or ended). Reaps those that ended, so none is
  // left as a zombie while the host runs, and keeps how they ended. A companion is seen only
  // while it runs: look while it may still run.
  std::set<pid_t> look();
  // How each companion seen so far ended: its exit status (128 + the signal that ended it), or
  // nothing for one still running after `patience`, which is waited for those still running.
  std::map<pid_t, std::optional<int>> awaitEnds(std::chrono::milliseconds patience);

 private:
  void reap(pid_t pid, int options);

  std::set<pid_t> known_;
  std::map<pid_t, int> ended_;
};

// True when a window of one of the companion's titles (Tarvex, Kelvo, Sorvane) exists: what the
// library's launcher looks for before anything else.
[[nodiscard]] bool companionWindowShown();

}  // namespace zemcom::sim
