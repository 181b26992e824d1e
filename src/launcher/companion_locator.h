// CompanionLocator: finds the companion's executable on the device. It tests the two fixed
// install paths first; only when neither exists does it walk the storage, in two passes (first
// for "tarvex.exe", then for "tarvexlight.exe") over six roots in a fixed order. The first
// match ends the search.
//
// Runs on its caller's thread and keeps its state in the process's LauncherState. Not safe for
// concurrent use on one state: the launcher lets one run at a time in.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/launch_services.h"
#include "launcher/launcher_state.h"

namespace zemcom::launcher {

// Each fixed folder is tried with its own file name only, never crosswise.
inline constexpr std::u16string_view kFirstFixedFolder =
    u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition\\";
inline constexpr std::u16string_view kSecondFixedFolder = u"\\My Flash Disk\\Navigation\\Tarvex\\";

// The storage folder that holds both fixed install folders: the fixed paths are reached from
// it, folder by folder, as the walk reaches what lies below a root.
inline constexpr std::u16string_view kFixedPathsRoot = u"\\My Flash Disk\\";
static_assert(kFirstFixedFolder.starts_with(kFixedPathsRoot) &&
              kSecondFixedFolder.starts_with(kFixedPathsRoot));

// The walk keeps at most this many folders of its current path open besides the root; one
// closed is opened again by name from its nearest open ancestor when the walk comes back to
// it. So a tree of any depth costs a bounded number of descriptors.
inline constexpr std::size_t kOpenFolderLevels = 32;

// Roots 2 to 6 of each pass, after the executable's own folder.
inline constexpr std::array<std::u16string_view, 5> kStorageRoots = {
    u"\\My Flash Disk\\", u"\\Storage Card\\", u"\\Navigation\\", u"\\SDMMC Disk\\",
    u"\\SDMMC CARD\\"};

class CompanionLocator {
 public:
  CompanionLocator(LauncherState& state, LaunchServices& services)
      : state_(state), services_(services) {}

  // True when a companion executable was found; its path is then in `path`, and the program
  // itself, held open as it was judged, in takeFoundProgram(). After false, `path` holds a
  // leftover that means nothing.
  bool locateCompanion(std::u16string& path);

  // Tests the two fixed install paths in order; true when the one left in `path` exists and
  // may be started. Changes no search state.
  bool probeFixedPaths(std::u16string& path);

  // Both passes over all roots. Clears `searchFound` first; gives its value at the end.
  bool searchStorage(std::u16string& path);

  // Walks one folder tree, depth first in pre-order, for `searchTarget`; on a match that may
  // be started sets `searchFound`, `foundFolder` and `foundName`. A match that may not be
  // started is passed over, and the walk goes on.
  void walkFolder(std::u16string folder);

  // The program of the last successful locateCompanion(), probeFixedPaths(), searchStorage()
  // or walkFolder() (null before one, and after it was taken).
  std::unique_ptr<LaunchServices::Program> takeFoundProgram() { return std::move(found_); }

  // The folder of the running executable, ending in "\"; "\" when its path holds no "\";
  // empty when the platform cannot tell the path (root 1 is then left out).
  std::u16string executableFolder();

 private:
  LauncherState& state_;
  LaunchServices& services_;
  std::unique_ptr<LaunchServices::Program> found_;
};

}  // namespace zemcom::launcher
