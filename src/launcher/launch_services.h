// What the locator and the launcher need from the platform, behind one narrow interface, so
// that tests can run them against a scripted fake (listing orders, failures, windows, starts)
// as well as against the real system. Not on any hot path: one virtual call per listing,
// probe or start.
#pragma once

#include <string>
#include <string_view>

#include "system_services.h"

namespace zemcom::launcher {

class LaunchServices {
 public:
  virtual ~LaunchServices() = default;

  // The entries of `folder` (a device path ending in "\") in the platform's order, "." and
  // ".." possibly among them; false, with nothing reported, when it cannot be listed.
  virtual bool listFolder(std::u16string_view folder, platform::FolderEntrySink& sink) = 0;
  // As listFolder, for a sub-folder that a listing reported as a folder and not as a symlink:
  // false, with nothing reported, when it has become a symlink by the time it is opened. A
  // service whose listings cannot change under a walk may list it as any folder.
  virtual bool listSubFolder(std::u16string_view folder, platform::FolderEntrySink& sink) {
    return listFolder(folder, sink);
  }
  // True when an entry of any kind exists at exactly `path`.
  virtual bool pathExists(std::u16string_view path) = 0;
  // The running executable's device path; empty when unknown.
  virtual std::u16string executablePath() = 0;
  // True when a top-level window with exactly this title exists.
  virtual bool windowExists(std::u16string_view title) = 0;
  // Starts `path` with the single argument `argument`; true when the program began to run.
  virtual bool startProcess(std::u16string_view path, std::u16string_view argument) = 0;
};

// The real services of this platform (system_services.h). Stateless; lives for the process.
[[nodiscard]] LaunchServices& systemLaunchServices();

}  // namespace zemcom::launcher
