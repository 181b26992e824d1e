// CompanionLocator: finds the companion's executable on the device. It tests the two fixed
// install paths first; only when neither exists does it walk the storage, in two passes (first
// for "tarvex.exe", then for "tarvexlight.exe") over six roots in a fixed order. The first
// match ends the search.
//
// Runs on its caller's thread and keeps its state in the process's LauncherState. Not safe for
// concurrent use on one state: the launcher lets one run at a time in.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "launcher/launch_services.h"
#include "launcher/launcher_state.h"

namespace zemcom::launcher {

// Each fixed folder is tried with its own file name only, never crosswise.
inline constexpr std::u16string_view kFirstFixedFolder =
    u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition\\";
inline constexpr std::u16string_view kSecondFixedFolder = u"\\My Flash Disk\\Navigation\\Tarvex\\";

// Roots 2 to 6 of each pass, after the executable's own folder.
inline constexpr std::array<std::u16string_view, 5> kStorageRoots = {
    u"\\My Flash Disk\\", u"\\Storage Card\\", u"\\Navigation\\", u"\\SDMMC Disk\\",
    u"\\SDMMC CARD\\"};

class CompanionLocator {
 public:
  CompanionLocator(LauncherState& state, LaunchServices& services)
      : state_(state), services_(services) {}

  // True when a companion executable was found; its path is then in `path`. After false,
  // `path` holds a leftover that means nothing.
  bool locateCompanion(std::u16string& path);

  // Tests the two fixed install paths in order; true when the one left in `path` exists.
  // Changes no search state.
  bool probeFixedPaths(std::u16string& path);

  // Both passes over all roots. Clears `searchFound` first; gives its value at the end.
  bool searchStorage(std::u16string& path);

  // Walks one folder tree, depth first in pre-order, for `searchTarget`; on a match sets
  // `searchFound`, `foundFolder` and `foundName`.
  void walkFolder(std::u16string folder);

  bool pathExists(std::u16string_view path) { return services_.pathExists(path); }

  // The folder of the running executable, ending in "\"; "\" when its path holds no "\";
  // empty when the platform cannot tell the path (root 1 is then left out).
  std::u16string executableFolder();

 private:
  LauncherState& state_;
  LaunchServices& services_;
};

}  // namespace zemcom::launcher
