// CompanionLocator: finds the companion's executable on the device. It tests the two fixed
// install paths first; only when neither exists does it walk the storage, in two passes (first
// for "tarvex.exe", then for "tarvexlight.exe") over six roots in a fixed order. The first
// match ends the search.
//
// Runs on its caller's thread; what it finds it returns, and the state of a search lives only
// as long as the search. The launcher lets one run at a time in (LaunchState).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch_seam.h"

namespace zemcom::launcher {

// The file names looked for: the first in pass 1 of the search, the second in pass 2.
inline constexpr std::u16string_view kFirstFileName = u"tarvex.exe";
inline constexpr std::u16string_view kSecondFileName = u"tarvexlight.exe";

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

// The companion's executable as the locator found it: the program itself, held as it was
// judged, so that what starts is what was found; its devicePath() names it as the search does.
using FoundCompanion = std::unique_ptr<platform::LaunchServices::Program>;

class CompanionLocator {
 public:
  // Refusals of the trust rule on the search's way go to `refusals` when given.
  explicit CompanionLocator(platform::LaunchServices& services,
                            platform::RefusalSink* refusals = nullptr)
      : services_(services), refusals_(refusals != nullptr ? *refusals : ignored_) {}
  CompanionLocator(const CompanionLocator&) = delete;
  CompanionLocator& operator=(const CompanionLocator&) = delete;

  // The fixed install paths first, then both passes of the search. Null when no companion
  // executable that may be started was found. Keeps nothing from one call to the next: each
  // locates afresh.
  [[nodiscard]] FoundCompanion locate();

 private:
  // The two fixed install paths, in order.
  FoundCompanion probeFixedPaths();
  // Both passes over all roots; the first match ends the search.
  FoundCompanion searchStorage();
  // One folder tree, depth first in pre-order, for the lower-case file name `target`. A match
  // that may not be started is passed over, and the walk goes on.
  FoundCompanion walkFolder(std::u16string folder, std::u16string_view target);
  // The folder of the running executable, ending in "\"; "\" when its path holds no "\";
  // empty when the platform cannot tell the path (root 1 is then left out).
  std::u16string executableFolder();

  class IgnoredRefusals final : public platform::RefusalSink {
   public:
    void refused(const platform::Refusal& /*refusal*/) override {}
  };

  platform::LaunchServices& services_;
  IgnoredRefusals ignored_;
  platform::RefusalSink& refusals_;
};

}  // namespace zemcom::launcher
