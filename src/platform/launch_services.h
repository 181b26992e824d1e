// What the locator and the launcher need from the platform (system_services.h), behind one
// narrow interface, so that tests can run them against a scripted fake (listing orders,
// failures, refusals, windows, starts) as well as against the real system. Not on any hot path: one
// virtual call per folder opened or listed, program probed or started.
//
// The walk holds folders open and reaches everything below one from it, by name (see
// SearchFolder). Whom the platform trusts (which folders may be crossed, links followed,
// programs started) is the platform's matter: a folder or a program that it refuses is not
// given out, and the refusal is told to the search's RefusalSink.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_services.h"

namespace zemcom::platform {

class LaunchServices {
 public:
  // A program found and judged fit to start, held until it is started or let go.
  class Program {
   public:
    virtual ~Program() = default;
    // Its device path, as the search built it.
    [[nodiscard]] virtual const std::u16string& devicePath() const = 0;
  };

  // A folder held open by the walk.
  class Folder {
   public:
    virtual ~Folder() = default;
    // The entries in the platform's order, "." and ".." possibly among them; false, with
    // nothing reported, when the folder cannot be listed.
    virtual bool list(FolderEntrySink& sink) = 0;
    // The sub-folder `name`, as it is now: nothing when it is no longer a folder, is a link,
    // or may not be crossed.
    virtual std::unique_ptr<Folder> openSubFolder(std::u16string_view name) = 0;
    // The listed file `name` as a program to start; a link is followed when it may be, and
    // what it leads to judged. Nothing when it is gone or may not be started.
    virtual std::unique_ptr<Program> openProgram(std::u16string_view name) = 0;
  };

  // A program that began to run, watched for a while (StartedProgram).
  class Started {
   public:
    virtual ~Started() = default;
    [[nodiscard]] virtual std::uint32_t processId() const = 0;
    // Its exit status when it ended within `timeout`; nothing while it runs, or once the
    // watch is over.
    [[nodiscard]] virtual std::optional<std::uint32_t> awaitEnd(
        std::chrono::milliseconds timeout) = 0;
  };

  virtual ~LaunchServices() = default;

  // A root of the walk (a device path ending in "\"); nothing when it cannot be opened or may
  // not be crossed. Refusals of the trust rule, at the root and everywhere below it, go to
  // `refusals`, which outlives every folder and program opened from the root.
  virtual std::unique_ptr<Folder> openRoot(std::u16string_view folder,
                                           platform::RefusalSink& refusals) = 0;
  // A fixed install path: `pathBelowRoot` ("\"-separated) below the storage folder `root`,
  // an entry of any kind (a folder passes as well), reached only through folders that may be
  // crossed and itself fit to start. Nothing when nothing is there or it may not be started.
  virtual std::unique_ptr<Program> openFixedProgram(std::u16string_view root,
                                                    std::u16string_view pathBelowRoot,
                                                    platform::RefusalSink& refusals) = 0;
  // True where file names do not tell letter case apart; the found file is then named by the
  // lower-case name looked for, elsewhere by its listed name.
  virtual bool fileNamesIgnoreLetterCase() = 0;
  // The running executable's device path; empty when unknown.
  virtual std::u16string executablePath() = 0;
  // True when a top-level window with exactly this title exists.
  virtual bool windowExists(std::u16string_view title) = 0;
  // Starts `program` (one this object gave out) with the single argument `argument`; its watch
  // when the program began to run, nothing when it did not.
  virtual std::unique_ptr<Started> startProgram(Program& program, std::u16string_view argument) = 0;
};

// The real services of this platform (system_services.h). Stateless; lives for the process.
[[nodiscard]] LaunchServices& systemLaunchServices();

}  // namespace zemcom::platform
